// dvkmerge's command line: the option words and the checks on what is left.
// Kept apart from the program so that a fuzz harness can parse many command
// lines in one process. The texts in a Command are the command-line words.
#pragma once

#include <vector>

#include "lib/program_info.h"
#include "lib/revision_options.h"

namespace dvk::dvkmerge {

struct Command {
    RevisionOptions shared;
    bool to_standard_output = false;
    std::vector<const char*> files;
};

// What --help prints, and where --help and --version may stand.
extern const CommandHelp help;

// Reads the option words, sets quiet mode and the version option, and takes
// the file words. A bad command line, or one without a file or a base
// revision, is fatal.
void parse_command_line(Command& command, int argc, char** argv);

}  // namespace dvk::dvkmerge
