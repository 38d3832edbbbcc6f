// Run-time support shared by both programs.
#include "lib/dvkutil.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "lib/dvkfnms.h"
#include "lib/dvklex.h"
#include "lib/dvkrev.h"
#include "lib/temp_files.h"

namespace dvk {

// --- memory -----------------------------------------------------------------

namespace {

struct TrackedBlock {
    void* block;
    TrackedBlock* next;
};

// The newest registration first; everything of the current file argument.
TrackedBlock* tracked_blocks = nullptr;

void* checked(void* block)
{
    if (block == nullptr) report_fatal("out of memory");
    return block;
}

}  // namespace

void* allocate_checked(std::size_t size) { return checked(std::malloc(size == 0 ? 1 : size)); }

void* reallocate_checked(void* block, std::size_t size)
{
    return checked(std::realloc(block, size == 0 ? 1 : size));
}

void free_checked(void* block) { std::free(block); }

void* track_block(void* block)
{
    auto* node = static_cast<TrackedBlock*>(allocate_checked(sizeof(TrackedBlock)));
    node->next = tracked_blocks;
    node->block = block;
    tracked_blocks = node;
    return block;
}

void* allocate_tracked(std::size_t size) { return track_block(allocate_checked(size)); }

void release_tracked()
{
    TrackedBlock* node = tracked_blocks;
    while (node != nullptr) {
        TrackedBlock* next = node->next;
        std::free(node->block);
        std::free(node);
        node = next;
    }
    tracked_blocks = nullptr;
}

void free_tracked_block(void* block)
{
    // A block that is not in the list is left alone: the walk ends at the
    // list's end instead of reading past it.
    for (TrackedBlock** place = &tracked_blocks; *place != nullptr; place = &(*place)->next) {
        TrackedBlock* node = *place;
        if (node->block == block) {
            *place = node->next;
            std::free(node->block);
            std::free(node);
            return;
        }
    }
}

char* copy_string(const char* text)
{
    std::size_t size = std::strlen(text) + 1;
    return static_cast<char*>(std::memcpy(allocate_checked(size), text, size));
}

char* copy_string_tracked(const char* text)
{
    std::size_t size = std::strlen(text) + 1;
    return static_cast<char*>(std::memcpy(allocate_tracked(size), text, size));
}

char* copy_environment(const char* name)
{
    const char* value = platform::environment_value(name);
    return value == nullptr ? nullptr : copy_string(value);
}

// --- checked block output -------------------------------------------------------

std::size_t checked_write_block(const void* bytes, std::size_t count, std::FILE* stream)
{
    // Nothing to write is success, with or without a buffer behind it.
    if (count != 0 && std::fwrite(bytes, 1, count, stream) != count) report_io_failure();
    return count;
}

void copy_stream(std::FILE* input, std::FILE* output)
{
    constexpr std::size_t block_size = 512;
    char buffer[block_size];
    while (!std::feof(input)) {
        std::size_t got = std::fread(buffer, 1, block_size, input);
        if (got == 0) break;
        checked_write_block(buffer, got, output);
    }
}

// --- version option and date text ------------------------------------------------

namespace {

const char* version_option_text = nullptr;
constexpr int lowest_version = 3;
constexpr int highest_version = 5;

}  // namespace

void set_version_option(const char* word)
{
    if (version_option_text != nullptr) warn_option_redefined('V');
    version_option_text = word;
    const char* p = word + 2;
    int version = highest_version;
    if (*p != '\0') {
        // Saturate instead of wrapping, so a huge number is out of range.
        long value = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            if (value < 100000) value = value * 10 + (*p - '0');
        }
        if (*p != '\0') report_fatal("%s isn't a number", word);
        if (value < lowest_version || value > highest_version)
            report_fatal("%s out of range %d..%d", word, lowest_version, highest_version);
        version = static_cast<int>(value);
    }
    version_offset = version - highest_version;
}

void clear_version_option()
{
    version_option_text = nullptr;
    version_offset = 0;
}

void write_date_text(std::FILE* stream, const char* date, const char* separator)
{
    // Fields past the end of a short date print as empty rather than reading
    // beyond the text.
    std::size_t length = std::strlen(date);
    const char* dot = std::strchr(date, '.');
    std::size_t year_length = dot == nullptr ? length : static_cast<std::size_t>(dot - date);
    const char* m = dot == nullptr ? date + length : dot + 1;
    std::size_t rest = std::strlen(m);
    auto field = [&](std::size_t offset) { return offset <= rest ? m + offset : m + rest; };
    const char* prefix = (length > 2 && date[2] == '.' && version_offset >= 0) ? "19" : "";
    checked_print(stream, "%s%.*s/%.2s/%.2s%s%.2s:%.2s:%s", prefix, static_cast<int>(year_length), date,
                  field(0), field(3), separator, field(6), field(9), field(12));
}

// --- signals -----------------------------------------------------------------

namespace {

// Written by the handler and by the main flow; sig_atomic_t keeps each
// access whole when the handler interrupts the main flow.
volatile std::sig_atomic_t deferral_depth = 0;
volatile std::sig_atomic_t pending_signal = 0;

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
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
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
    if (quiet_mode || signal == platform::pipe_signal) return;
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
    if (deferral_depth != 0) {
        pending_signal = signal;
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

void defer_signals() { deferral_depth = deferral_depth + 1; }

void release_signals()
{
    deferral_depth = deferral_depth - 1;
    if (deferral_depth == 0 && pending_signal != 0) handle_stop_signal(pending_signal);
}

void report_late_signal(const char* after)
{
    int signal = pending_signal;
    if (signal == 0) return;
    pending_signal = 0;
    write_signal_message(signal, after);
}

// --- caller identity, locks and access ------------------------------------------------

namespace {

// Determined once per run and kept across file arguments.
char* caller_login_name = nullptr;

constexpr const char* superuser_login = DVK_SUPERUSER;

bool is_caller(const char* login) { return std::strcmp(login, caller_login()) == 0; }

}  // namespace

const char* caller_login()
{
    if (caller_login_name != nullptr) return caller_login_name;
    // Locks and the access list rest on this name, so a name from the
    // environment counts only when it is the account of the real user id;
    // anything else gives way to that account's own name.
    char* name = copy_environment("LOGNAME");
    if (name == nullptr) name = copy_environment("USER");
    if (name == nullptr || !platform::names_real_user(name)) {
        free_checked(name);
        const char* account = platform::real_user_login();
        if (account == nullptr) report_fatal("Who are you?  Please set LOGNAME.");
        name = copy_string(account);
    }
    caller_login_name = name;
    validate_whole_identifier(caller_login_name);
    return caller_login_name;
}

int find_caller_lock(bool remove, Delta** place)
{
    LockEntry** found = nullptr;
    for (LockEntry** link = &admin_header.lock_entries; *link != nullptr; link = &(*link)->next) {
        if (!is_caller((*link)->login)) continue;
        if (found != nullptr) {
            report_error("multiple revisions locked by %s; please specify one", caller_login_name);
            return 2;
        }
        found = link;
    }
    if (found == nullptr) return 0;
    LockEntry* entry = *found;
    *place = entry->delta;
    if (remove) {
        entry->delta->locker = nullptr;
        *found = entry->next;
    }
    return 1;
}

int lock_revision(Delta* delta)
{
    for (LockEntry* entry = admin_header.lock_entries; entry != nullptr; entry = entry->next) {
        if (compare_numbers(entry->delta->number, delta->number) != 0) continue;
        if (is_caller(entry->login)) return 0;
        report_error("revision %s already locked by %s", delta->number, entry->login);
        return -1;
    }
    auto* entry = allocate_tracked_record<LockEntry>();
    entry->login = const_cast<char*>(caller_login());
    entry->delta = delta;
    entry->next = admin_header.lock_entries;
    delta->locker = entry->login;
    admin_header.lock_entries = entry;
    return 1;
}

int bind_symbol(char* number, char* name, bool rebind)
{
    for (SymbolBinding* binding = admin_header.symbol_bindings; binding != nullptr; binding = binding->next) {
        if (std::strcmp(binding->name, name) != 0) continue;
        if (!rebind) {
            report_error("symbolic name %s already bound to %s", name, binding->number);
            return 0;
        }
        binding->number = number;
        return 1;
    }
    auto* binding = allocate_tracked_record<SymbolBinding>();
    binding->name = name;
    binding->number = number;
    binding->next = admin_header.symbol_bindings;
    admin_header.symbol_bindings = binding;
    return 1;
}

int check_access()
{
    if (admin_header.access_entries == nullptr) return 1;
    const char* login = caller_login();
    if (std::strcmp(login, superuser_login) == 0) return 1;
    for (AccessEntry* entry = admin_header.access_entries; entry != nullptr; entry = entry->next) {
        if (std::strcmp(entry->login, login) == 0) return 1;
    }
    report_error("user %s not on the access list", login);
    return 0;
}

// --- running other programs ---------------------------------------------------------

namespace {

constexpr const char* cannot_open_text = ": can't open\n";

// Opens a redirection file for the child. A temporary file is the one that
// was made under that name, whatever the name leads to now. A file that
// cannot be opened ends the program with its name on descriptor 2, through
// exit_on_error like every other way out with status 2.
int open_redirection(const char* name, platform::OpenMode mode, bool& opened_here)
{
    opened_here = false;
    int kept = mode == platform::OpenMode::Read ? -1 : temp_descriptor(name);
    if (kept >= 0) {
        if (platform::empty_descriptor(kept) == 0) return kept;
    } else {
        int fd = platform::open_descriptor(name, mode, 0600);
        if (fd >= 0) {
            opened_here = true;
            return fd;
        }
    }
    platform::write_descriptor(2, name, std::strlen(name));
    platform::write_descriptor(2, cannot_open_text, std::strlen(cannot_open_text));
    exit_on_error();
}

}  // namespace

int run_vector(const char* const* vector)
{
    flush_output();
    flush_diagnostics();
    // The files are opened here and handed to the child, so the program's
    // own standard input and output never change. While the child runs, a
    // stop signal is passed on to it and acted on when it has ended, so that
    // clean-up never races a child that is still writing.
    defer_signals();
    bool input_opened = false;
    bool output_opened = false;
    int input = vector[0] == nullptr ? -1 : open_redirection(vector[0], platform::OpenMode::Read, input_opened);
    int output = vector[1] == nullptr ? -1
                                      : open_redirection(vector[1], platform::OpenMode::WriteCreateTruncate,
                                                         output_opened);
    int status = platform::spawn_and_wait(vector + 2, input, output);
    if (input_opened) platform::close_descriptor(input);
    if (output_opened) platform::close_descriptor(output);
    release_signals();
    return status;
}

int run_command_list(const char* const* entries)
{
    const char* vector[run_command_entries];
    vector[0] = entries[0];
    vector[1] = entries[1];
    for (int k = 2;; ++k) {
        vector[k] = entries[k];
        if (vector[k] == nullptr) break;
        // The terminating null needs the entry after the last text.
        if (k + 1 >= run_command_entries) report_fatal("too many command arguments");
    }
    return run_vector(vector);
}

}  // namespace dvk
