// Feeds arbitrary command lines (words cut at NUL bytes) to revout's option
// parser: a parsed command or a fatal message, nothing else.
#include <cstdint>

#include "drivers/options/revout.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace dvk;
    static fuzz::CommandLine line;
    static revout::Command command;
    fuzz::make_command_line(line, "revout", data, size);
    fuzz::reset_command_state();
    command = revout::Command{};
    if (setjmp(fuzz::fatal_exit) == 0) {
        revout::parse_command_line(command, line.argc, line.argv.data());
        if (command.files.empty() || command.files.size() >= static_cast<std::size_t>(line.argc))
            __builtin_trap();
    }
    return 0;
}
