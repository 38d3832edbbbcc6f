// dvkdiff's command line: the option words, and the diff options that they
// build. Kept apart from the program so that a fuzz harness can parse many
// command lines in one process. The texts in revision options and files are
// the command-line words.
#pragma once

#include <string>
#include <vector>

#include "lib/program_info.h"
#include "lib/revision_options.h"

namespace dvk::dvkdiff {

struct Command {
    RevisionOptions shared;
    // The options for diff, one entry per diff argument in command-line
    // order, and the same joined with a blank before each, for messages.
    std::vector<std::string> diff_options;
    std::string diff_option_text;
    std::vector<const char*> files;
};

// What --help prints, and where --help and --version may stand.
extern const CommandHelp help;

// Reads the option words, sets quiet mode and the version option, and takes
// the file words. A bad command line is fatal.
void parse_command_line(Command& command, int argc, char** argv);

}  // namespace dvk::dvkdiff
