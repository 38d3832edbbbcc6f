// revout's command line: the option words. Kept apart from the program so
// that a fuzz harness can parse many command lines in one process. The texts
// in a Command are the command-line words.
#pragma once

#include <optional>

#include "lib/records.h"

namespace dvk::revout {

struct Command {
    const char* revision = nullptr;
    bool output_to_stdout = false;
    std::optional<ExpandMode> expand_option;  // none when no -k was given
};

// Reads the option words, sets quiet mode and the version option, and
// returns the index of the first file word. A bad command line is fatal.
int parse_command_line(Command& command, int argc, char** argv);

}  // namespace dvk::revout
