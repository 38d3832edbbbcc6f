// Feeds arbitrary command lines (words cut at NUL bytes) to dvkdiff's option
// parser. Every one must end in a parsed command or a fatal message: no
// crash, no read past a word.
#include <cstdint>

#include "drivers/options/dvkdiff.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace dvk;
    static fuzz::CommandLine line;
    static dvkdiff::Command command;
    fuzz::make_command_line(line, "dvkdiff", data, size);
    fuzz::reset_command_state();
    command = dvkdiff::Command{};
    if (setjmp(fuzz::fatal_exit) == 0) {
        dvkdiff::parse_command_line(command, line.argc, line.argv.data());
        // Every option word gives at most one diff entry and a value word.
        if (command.diff_options.size() + 1 > static_cast<std::size_t>(line.argc)) __builtin_trap();
        if (command.files.empty() || command.files.size() >= static_cast<std::size_t>(line.argc))
            __builtin_trap();
    }
    return 0;
}
