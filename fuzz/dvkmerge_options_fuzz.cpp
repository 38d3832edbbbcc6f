// Feeds arbitrary command lines (words cut at NUL bytes) to dvkmerge's
// option parser: a parsed command or a fatal message, nothing else.
#include <cstdint>

#include "drivers/options/dvkmerge.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace dvk;
    static fuzz::CommandLine line;
    static dvkmerge::Command command;
    fuzz::make_command_line(line, "dvkmerge", data, size);
    fuzz::reset_command_state();
    command = dvkmerge::Command{};
    if (setjmp(fuzz::fatal_exit) == 0) {
        dvkmerge::parse_command_line(command, line.argc, line.argv.data());
        if (command.files.empty() || command.files.size() >= static_cast<std::size_t>(line.argc) ||
            command.shared.revision_count < 1)
            __builtin_trap();
    }
    return 0;
}
