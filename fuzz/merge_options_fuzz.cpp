// Feeds arbitrary command lines (words cut at NUL bytes) to merge's option
// parser: three file names or a fatal message, nothing else.
#include <cstdint>

#include "drivers/options/merge.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace dvk;
    static fuzz::CommandLine line;
    static merge::Command command;
    fuzz::make_command_line(line, "merge", data, size);
    fuzz::reset_command_state();
    command = merge::Command{};
    if (setjmp(fuzz::fatal_exit) == 0) {
        merge::parse_command_line(command, line.argc, line.argv.data());
        for (const char* file : command.files)
            if (file == nullptr) __builtin_trap();
    }
    return 0;
}
