// revout's command line: the option words. Kept apart from the program so
// that a fuzz harness can parse many command lines in one process. The texts
// in a Command are the command-line words.
#pragma once

#include "lib/program_info.h"

namespace dvk::revout {

struct Command {
    const char* revision = nullptr;
    bool output_to_stdout = false;
    int expand_option = -1;  // -1 when no -k was given
};

// What --help prints, and where --help and --version may stand.
extern const CommandHelp help;

// Reads the option words, sets quiet mode and the version option, and
// returns the index of the first file word. A bad command line is fatal.
int parse_command_line(Command& command, int argc, char** argv);

}  // namespace dvk::revout
