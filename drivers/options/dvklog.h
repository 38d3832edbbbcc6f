// dvklog's command line: the option words. Kept apart from the program so
// that a fuzz harness can parse many command lines in one process. The texts
// in a Command are the command-line words.
#pragma once

#include "lib/program_info.h"

namespace dvk::dvklog {

struct Command {
    const char* revision = nullptr;
    bool header_only = false;
};

extern const char* const usage_text;
// What --help prints, and where --help and --version may stand.
extern const CommandHelp help;

// Reads the option words, sets quiet mode and the version option, and
// returns the index of the first file word. A bad command line is fatal.
// --help and --version are answered before this.
int parse_command_line(Command& command, int argc, char** argv);

}  // namespace dvk::dvklog
