// The fuzz harnesses' program name and fatal-exit hook.
#include "fuzz/fuzz_support.h"

#include "lib/diagnostics.h"
#include "lib/records.h"
#include "lib/temp_files.h"
#include "lib/version.h"

namespace dvk {

const char* const command_name = "dvkfuzz";

// Removes temporary files, then jumps back to the harness's setjmp on fatal_exit; a harness must
// have called setjmp before any fatal error.
void exit_on_error()
{
    remove_temps();
    std::longjmp(fuzz::fatal_exit, 1);
}

}  // namespace dvk

namespace dvk::fuzz {

std::jmp_buf fatal_exit;

void silence_diagnostics()
{
    // The static initialiser runs once, on the first call, pointing stderr at /dev/null; later
    // calls change nothing.
    static std::FILE* sink = stderr = std::fopen("/dev/null", "w");
    (void)sink;
}

std::FILE* open_bytes(const unsigned char* data, std::size_t size)
{
    silence_diagnostics();
    std::FILE* f = std::tmpfile();
    std::fwrite(data, 1, size, f);
    // Rewinds so that the reader starts at the first byte written.
    std::rewind(f);
    return f;
}

void make_command_line(CommandLine& line, const char* program, const unsigned char* data,
                       std::size_t size)
{
    line.words.assign(1, program);
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\0') {
            line.words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    // A final word is added even when it is empty: "a\0" gives the program name, "a" and "". Empty
    // input gives the name alone.
    if (size > 0) line.words.push_back(word);
    line.argv.clear();
    // Pointers are taken only after every word is pushed, so no reallocation of words moves them.
    for (std::string& w : line.words) line.argv.push_back(w.data());
    line.argv.push_back(nullptr);
    line.argc = static_cast<int>(line.words.size());
}

void reset_command_state()
{
    silence_diagnostics();
    settings.quiet_mode = false;
    clear_version_option();
    diagnostics.error_count = 0;
}

}  // namespace dvk::fuzz
