// dvkmerge's command line: the option words and the checks on what is left.
// Kept apart from the program so that a fuzz harness can parse many command
// lines in one process. The texts in a Command are the command-line words.
#pragma once

#include "lib/program_info.h"

namespace dvk::dvkmerge {

// What revout gets when no -k or -V option was given; its quiet option again.
inline constexpr char filler_argument[] = "-q";

struct Command {
    const char* revisions[2] = {nullptr, nullptr};
    int revision_count = 0;
    bool to_standard_output = false;
    const char* expansion_argument = filler_argument;
    const char* version_argument = filler_argument;
};

// What --help prints, and where --help and --version may stand.
extern const CommandHelp help;

// Reads the option words, sets quiet mode and the version option, and
// returns the index of the first file word. A bad command line, or one
// without a file or a base revision, is fatal.
int parse_command_line(Command& command, int argc, char** argv);

}  // namespace dvk::dvkmerge
