// Running other programs: a child started with its standard input and output
// redirected to files, waited for, its exit status returned.
//
// Calling sequence: run_command(input, output, program, arguments...), or
// run_vector with a RunVector that the caller builds: a positional array
// {input, output, program, arguments..., null}. Entry 0 names the file that
// becomes the child's standard input and entry 1 the one that becomes its
// standard output (a temporary file is written through what was made under
// that name), null for the program's own; entry 2 is the program, searched
// for through PATH as written and then without ".exe", and the first word
// of the child's argument list; the arguments follow, and a null ends them.
// After a child that shared standard output and failed,
// end_if_output_reader_gone(status) before any report.
//
// Returns: the child's exit code (0 to 255); killed_by_signal (256) plus the
// signal's number when a signal ended it; -1 when it could not be started
// (not found on PATH, or the system refused to start it), which the caller
// reports as the child's failure.
//
// On failure: a redirection file that cannot be opened is named on
// descriptor 2 with ": can't open", and the program ends through
// exit_on_error() with status 2; run_command with more than 17 texts from
// the program on is the fatal "too many command arguments". Stop signals
// are deferred while the child runs and passed on to it (signals.h).
//
// Valid until: the caller's texts are borrowed for the call; nothing here
// hands out storage.
#pragma once

namespace dvk {

constexpr int run_command_entries = 20;

int run_vector(const char* const* vector);
template <typename... Texts>
int run_command(const char* input, const char* output, const char* program, Texts... arguments);
int run_command_list(const char* const* entries);

// For a child that shared the program's standard output and failed with
// `status`: when it ended because the reader of that output went away (a
// closed pipe killed it, or the output is now a pipe that nobody reads),
// ends the program quietly with status 2, as a closed pipe ends the
// program's own writes. Returns otherwise, for the caller to report.
void end_if_output_reader_gone(int status);

template <typename... Texts>
int run_command(const char* input, const char* output, const char* program, Texts... arguments)
{
    const char* entries[] = {input, output, program, arguments..., nullptr};
    return run_command_list(entries);
}

}  // namespace dvk
