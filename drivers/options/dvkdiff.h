// dvkdiff's command line: the option words, and the diff command that they
// build. Kept apart from the program so that a fuzz harness can parse many
// command lines in one process. The diff vector and option text are plain
// blocks that the program keeps for the run; the texts in them are the
// command-line words or plain copies.
#pragma once

#include "lib/program_info.h"

namespace dvk::dvkdiff {

// What revout gets when no -k or -V option was given; its quiet option again.
inline constexpr char filler_argument[] = "-q";
// The diff vector's room beyond one entry per command-line word: every
// option word adds at most one entry and a value word one more, and a file
// word remains, so this holds input, output, the program, two labels with
// their options, the second file and the null.
inline constexpr int diff_vector_extra = 8;
// The entries that follow the option entries at most: two labels with their
// options, two files and the null.
inline constexpr int diff_tail_entries = 7;

struct Command {
    const char* revisions[2] = {nullptr, nullptr};
    int revision_count = 0;
    const char* expansion_argument = filler_argument;
    const char* version_argument = filler_argument;
    // The diff RunVector: input, output, "diff.exe", the option entries,
    // then, filled for each file, a label for each revision with its option,
    // the two files and the terminating null.
    const char** diff_vector = nullptr;
    int diff_entries = 0;
    char* diff_option_text = nullptr;
    int first_file = 0;
};

// What --help prints, and where --help and --version may stand.
extern const CommandHelp help;

// Reads the option words, sets quiet mode and the version option, and leaves
// the index of the first file word in first_file. A bad command line is fatal.
void parse_command_line(Command& command, int argc, char** argv);

}  // namespace dvk::dvkdiff
