// Feeds arbitrary bytes to the edit-script reader, both as a whole script
// and as a script inside an archive string (stopping at "@").
#include <cstdint>
#include <initializer_list>

#include "fuzz/fuzz_support.h"
#include "lib/edit_script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace dvk;
    for (int stop : {end_of_input, static_cast<int>('@')}) {
        std::FILE* input = fuzz::open_bytes(data, size);
        if (setjmp(fuzz::fatal_exit) == 0) {
            EditCommand command;
            start_edit_script(command);
            int kind;
            while ((kind = read_edit_command(input, stop, nullptr, command)) >= 0) {
                // Skip the inserted lines, as a caller would.
                for (std::uint64_t line = 0; kind == 1 && line < command.line_count; ++line) {
                    int c;
                    while ((c = std::getc(input)) != EOF && c != '\n') {}
                    if (c == EOF) break;
                }
                if (std::feof(input)) break;
            }
        }
        std::fclose(input);
    }
    return 0;
}
