// Running other programs.
#include "lib/programs.h"

#include <cstring>

#include "lib/diagnostics.h"
#include "lib/records.h"
#include "lib/signals.h"
#include "lib/temp_files.h"
#include "platform/platform.h"

namespace dvk {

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
        int fd = -1;
        if (platform::open_descriptor(name, mode, fd, 0600) == 0) {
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
    int input = vector[0] == nullptr
                    ? -1
                    : open_redirection(vector[0], platform::OpenMode::Read, input_opened);
    int output =
        vector[1] == nullptr
            ? -1
            : open_redirection(vector[1], platform::OpenMode::WriteCreateTruncate, output_opened);
    int status = platform::spawn_and_wait(vector + 2, input, output);
    if (input_opened) platform::close_descriptor(input);
    if (output_opened) platform::close_descriptor(output);
    release_signals();
    return status;
}

void end_if_output_reader_gone(int status)
{
    // Whatever the child or the program would say goes the way of the output
    // that nobody reads: a pager quit early, or head that has read enough.
    if (status == platform::killed_by_signal + platform::pipe_signal || platform::is_closed_pipe(1))
        exit_on_error();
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
