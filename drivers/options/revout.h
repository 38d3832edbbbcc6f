// revout's command line: the option words. Kept apart from the program so
// that a fuzz harness can parse many command lines in one process. The texts
// in a Command are the command-line words.
#pragma once

#include <vector>

#include "lib/program_info.h"
#include "lib/revision_options.h"

namespace dvk::revout {

struct Command {
    RevisionOptions shared = revision_options(1);
    bool output_to_stdout = false;
    std::vector<const char*> files;
};

// What --help prints, and where --help and --version may stand.
extern const CommandHelp help;

// Reads the option words, sets quiet mode and the version option, and takes
// the file words. A bad command line is fatal.
void parse_command_line(Command& command, int argc, char** argv);

}  // namespace dvk::revout
