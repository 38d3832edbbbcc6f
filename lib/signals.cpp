// The stop signals: deferring them, passing them on to a child, acting on them.
#include "lib/signals.h"

#include <csignal>
#include <iterator>

#include "lib/records.h"
#include "platform/platform.h"

namespace dvk {

namespace {

// How deep the main flow has deferred stop signals, and the signal that came
// meanwhile (0: none); one instance. Written by the handler and by the main
// flow: each member is a volatile sig_atomic_t, which keeps each access whole
// when the handler interrupts the main flow.
struct SignalDeferral {
    volatile std::sig_atomic_t depth = 0;
    volatile std::sig_atomic_t pending_signal = 0;
    // The pending signal has been told by the child that it ended.
    volatile std::sig_atomic_t told_by_child = 0;
};

SignalDeferral deferral;

void stop_signal_entry(int signal) { handle_stop_signal(signal); }

struct SignalName {
    int signal;
    const char* name;
};

constexpr SignalName signal_names[] = {
    {platform::hangup_signal, "Hangup"},
    {platform::interrupt_signal, "Interrupt"},
    {platform::quit_signal, "Quit"},
    {platform::termination_signal, "Terminated"},
    {platform::file_size_signal, "File size limit exceeded"},
};

// Appends text at `out` within `end`, without the stdio a handler may not use.
char* append_text(char* out, const char* end, const char* text)
{
    while (*text != '\0' && out < end) *out++ = *text++;
    return out;
}

char* append_decimal(char* out, const char* end, int value)
{
    char digits[12];
    int n = 0;
    unsigned magnitude =
        value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0 && out < end) *out++ = '-';
    while (n > 0 && out < end) *out++ = digits[--n];
    return out;
}

// The message about a stop signal; `after`, when not null, says what was
// done before the signal could take effect.
void write_signal_message(int signal, const char* after)
{
    // A closed pipe ends the program quietly: the message would most likely
    // go the same way as the output that met it.
    if (settings.quiet_mode || signal == platform::pipe_signal || deferral.told_by_child != 0)
        return;
    constexpr std::size_t message_size = 512;
    char message[message_size];
    const char* end = message + message_size;
    char* out = append_text(message, end, "\nDVK: ");
    const char* name = nullptr;
    for (const SignalName& entry : signal_names)
        if (entry.signal == signal) name = entry.name;
    if (name != nullptr) {
        out = append_text(out, end, name);
    } else {
        out = append_text(out, end, "Signal ");
        out = append_decimal(out, end, signal);
    }
    if (after != nullptr) {
        out = append_text(out, end, " after ");
        out = append_text(out, end, after);
    }
    out = append_text(out, end, ".  Cleaning up.\n");
    platform::write_descriptor(2, message, static_cast<std::size_t>(out - message));
}

}  // namespace

void install_signal_handlers()
{
    for (int i = static_cast<int>(std::size(platform::stop_signals)) - 1; i >= 0; --i)
        platform::install_handler_unless_ignored(platform::stop_signals[i], stop_signal_entry);
}

void handle_stop_signal(int signal)
{
    if (deferral.depth != 0) {
        deferral.pending_signal = signal;
        // A child that is running gets the signal too; the program acts on
        // it once the child has ended and the deferred stretch is over.
        platform::signal_running_child(signal);
        return;
    }
    defer_signals();
    // Nothing is removed, and nothing said, while a child may still be
    // changing files: it gets the signal and is waited for.
    platform::signal_running_child(signal);
    platform::wait_for_running_child();
    write_signal_message(signal, nullptr);
    exit_on_error();
}

void defer_signals() { deferral.depth = deferral.depth + 1; }

void release_signals()
{
    deferral.depth = deferral.depth - 1;
    if (deferral.depth == 0 && deferral.pending_signal != 0)
        handle_stop_signal(deferral.pending_signal);
}

void leave_signal_message_to_child(int status)
{
    // The status that the child's own clean-up after a signal ends with.
    constexpr int status_after_signal = 2;
    if (status == status_after_signal && deferral.pending_signal != 0) deferral.told_by_child = 1;
}

void report_late_signal(const char* after)
{
    int signal = deferral.pending_signal;
    if (signal == 0) return;
    deferral.pending_signal = 0;
    write_signal_message(signal, after);
}

}  // namespace dvk
