// The reader of diff edit scripts ("a" and "d" commands), from a file or from
// inside an archive string. The caller owns the EditCommand, which carries
// the state of one script from start_edit_script to its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace dvk {

struct EditCommand {
    std::uint32_t line_number = 0;
    std::uint32_t line_count = 0;
    std::uint32_t lowest_line = 0;
    std::uint32_t deleted_end = 0;
};

constexpr int end_of_input = -1;
constexpr std::size_t edit_line_limit = 510;

void start_edit_script(EditCommand& command);
// -1 at the end of the script, 0 after a deletion, 1 after an insertion.
int read_edit_command(std::FILE* input, int stop_char, std::FILE* echo, EditCommand& command);
// The same from inside an archive string held in memory, from `next` up to
// `end`: an "@" at the start of a line ends the script (-1). `next` moves
// past what was read; nothing is echoed.
int read_edit_command(const char*& next, const char* end, EditCommand& command);
// The next command of the revision `number`'s script in the open archive's
// text. A command line holding an "@" means that the archive's string ended
// inside it (or holds a doubled "@"), which the reader above, stopping only
// at the start of a line, does not see: that is a fatal bad edit script.
int read_archive_edit_command(EditCommand& command, const char* number);

}  // namespace dvk
