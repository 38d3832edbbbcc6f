// Running other programs: a child started with its standard input and output
// redirected to files, waited for, its exit status returned. The caller's
// texts are borrowed for the call; nothing here hands out storage.
#pragma once

namespace dvk {

// A RunVector: input file or null, output file or null, program name, the
// arguments, a terminating null.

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
