// Shared by the fuzz harnesses: a fatal error jumps back to the harness
// instead of ending the process, so one run can try many inputs.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace dvk::fuzz {

extern std::jmp_buf fatal_exit;

// Sends the library's diagnostics to a sink; the fuzzer's own reports still
// reach descriptor 2.
void silence_diagnostics();

// Silences diagnostics and opens the bytes as a read stream.
std::FILE* open_bytes(const unsigned char* data, std::size_t size);

// Words from fuzzed bytes, as a program gets them: the program name, then
// the bytes cut at each NUL. argv ends with a null entry; the words live as
// long as the record.
struct CommandLine {
    std::vector<std::string> words;
    std::vector<char*> argv;
    int argc = 0;
};
void make_command_line(CommandLine& line, const char* program, const unsigned char* data,
                       std::size_t size);

// The state that a command line sets, back to how a program starts: quiet
// mode off, no -V option, no error counted.
void reset_command_state();

}  // namespace dvk::fuzz
