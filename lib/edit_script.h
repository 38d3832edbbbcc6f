// The reader of diff edit scripts ("a" and "d" commands), from a file or from
// inside an archive string. The caller owns the EditCommand, which carries
// the state of one script from start_edit_script to its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace dvk {

// The numbers are kept as written, never cut to fewer bits: a command that
// names a line beyond its text is out of range, not taken for one within.
// A number too large for 64 bits is kept as the largest, beyond every text.
struct EditCommand {
    std::uint64_t line_number = 0;
    std::uint64_t line_count = 0;
    std::uint64_t lowest_line = 0;
    std::uint64_t deleted_end = 0;
};

constexpr int end_of_input = -1;
constexpr std::size_t edit_line_limit = 510;

void start_edit_script(EditCommand& command);
// -1 at the end of the script, 0 after a deletion, 1 after an insertion.
int read_edit_command(std::FILE* input, int stop_char, std::FILE* echo, EditCommand& command);
// The same from inside an archive string held in memory, from `next` up to
// `end`: an "@" at the start of a line ends the script (-1). `next` moves
// past what was read, and `line` counts the command line read before it is
// checked; nothing is echoed.
int read_edit_command(const char*& next, const char* end, EditCommand& command,
                      std::uint32_t& line);
// The same for a command line of the usual form, a letter, a number, a
// blank and a count, then the newline ("d12 3"), which it reads in place when
// it passes the checks; returns not_usual, and reads nothing, for any other
// line (the end of the script too), which is left to read_edit_command.
constexpr int not_usual = -2;
int read_usual_edit_command(const char*& next, const char* end, EditCommand& command,
                            std::uint32_t& line);

// --- one edit script of the open archive -----------------------------------------
// The commands of one revision's script, read from the archive string whose
// opening "@" is the token reader's lookahead, each checked as it is read:
// start_script_walk, then next_script_command until it returns -1, reading
// an insertion's lines with next_inserted_line (lines not read are stepped
// over by the next command). Every fault is a fatal error that names the
// revision; at the end the character after the string is the lookahead.

struct ScriptWalk {
    const char* number = nullptr;  // the revision whose script it is
    std::uint64_t lines = 0;       // of the text that the script changes
    EditCommand command;           // the command read last
    std::uint64_t lines_left = 0;  // of the current insertion, not read yet
    // False once the string has ended inside an insertion: its last line
    // then has no newline.
    bool string_open = true;
};

// Starts the walk of revision `number`'s script over a text of `lines`
// lines (text_line_limit when the text is not known: then only the faults
// that show without it are found).
void start_script_walk(ScriptWalk& walk, const char* number, std::uint64_t lines);
// Returns -1 at the end of the script, 0 after a deletion and 1 after an
// insertion (the command is walk.command). On failure: a command out of
// order or out of range, or a script that does not end with the string's
// closing "@", is fatal.
int next_script_command(ScriptWalk& walk);
// Returns the next line of the current insertion, in place in the archive's
// bytes or decoded (`decoded`: valid until the next call; see
// decode_string_lines_into); false when the insertion has no more. On
// failure: a string that ends before the insertion's last line is fatal.
bool next_inserted_line(ScriptWalk& walk, const char*& text, std::size_t& length, bool& decoded);

// The most lines that a text can have (the line table counts them in 32
// bits): a command beyond them is out of range whatever its text.
constexpr std::uint64_t text_line_limit = UINT32_MAX;
// Whether a command of `kind` (0 a deletion, 1 an insertion) fits a text of
// `lines` lines: a deletion takes lines from 1 to `lines`, an insertion goes
// after a line from 0 to `lines`.
bool command_in_range(int kind, const EditCommand& command, std::uint64_t lines);
// The fatal error for a command of revision `number` that does not fit its
// text, at the command's own line (the token reader has moved past it).
[[noreturn]] void report_out_of_range(int kind, const EditCommand& command, const char* number);

}  // namespace dvk
