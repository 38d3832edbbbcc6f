// Feeds arbitrary command lines (words cut at NUL bytes) to dvklog's option
// parser: a parsed command or a fatal message, nothing else.
#include <cstdint>

#include "drivers/options/dvklog.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace dvk;
    static fuzz::CommandLine line;
    static dvklog::Command command;
    fuzz::make_command_line(line, "dvklog", data, size);
    fuzz::reset_command_state();
    command = dvklog::Command{};
    if (setjmp(fuzz::fatal_exit) == 0) {
        dvklog::parse_command_line(command, line.argc, line.argv.data());
        if (command.files.empty() || command.files.size() >= static_cast<std::size_t>(line.argc))
            __builtin_trap();
    }
    return 0;
}
