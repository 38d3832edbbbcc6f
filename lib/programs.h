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

template <typename... Texts>
int run_command(const char* input, const char* output, const char* program, Texts... arguments)
{
    const char* entries[] = {input, output, program, arguments..., nullptr};
    return run_command_list(entries);
}

}  // namespace dvk
