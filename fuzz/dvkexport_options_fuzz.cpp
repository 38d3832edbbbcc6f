// Feeds arbitrary command lines (words cut at NUL bytes) to dvkexport's
// option parser: a parsed command or a fatal message, nothing else.
#include <cstdint>

#include "drivers/options/dvkexport.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace dvk;
    static fuzz::CommandLine line;
    static dvkexport::Command command;
    fuzz::make_command_line(line, "dvkexport", data, size);
    fuzz::reset_command_state();
    command = dvkexport::Command{};
    if (setjmp(fuzz::fatal_exit) == 0) {
        dvkexport::parse_command_line(command, line.argc, line.argv.data());
        if (command.folder == nullptr || command.window < 0) __builtin_trap();
    }
    return 0;
}
