// Feeds arbitrary command lines (words cut at NUL bytes) to dvkdiff's option
// parser. Every one must end in a parsed command or a fatal message: no
// crash, no write past the diff vector, no read past a word.
#include <cstdint>
#include <cstring>

#include "drivers/options/dvkdiff.h"
#include "fuzz/fuzz_support.h"
#include "lib/memory.h"

namespace {

using namespace dvk;

// The diff entries that the parser made are plain copies; value words are
// the command line's own.
bool is_word_of(const fuzz::CommandLine& line, const char* text)
{
    for (int i = 0; i < line.argc; ++i)
        if (line.argv[i] == text) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static fuzz::CommandLine line;
    static dvkdiff::Command command;
    fuzz::make_command_line(line, "dvkdiff", data, size);
    fuzz::reset_command_state();
    command = dvkdiff::Command{};
    if (setjmp(fuzz::fatal_exit) == 0) {
        dvkdiff::parse_command_line(command, line.argc, line.argv.data());
        // The entries, the labels, the two files and the null fit the vector.
        if (command.diff_entries + dvkdiff::diff_tail_entries > line.argc + dvkdiff::diff_vector_extra)
            __builtin_trap();
        if (command.first_file < 1 || command.first_file >= line.argc) __builtin_trap();
    }
    if (command.diff_vector != nullptr) {
        for (int i = 3; i < command.diff_entries; ++i)
            if (!is_word_of(line, command.diff_vector[i])) free_checked(const_cast<char*>(command.diff_vector[i]));
        free_checked(command.diff_vector);
    }
    free_checked(command.diff_option_text);
    return 0;
}
