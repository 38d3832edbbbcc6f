// dvklog's command line: the option words. Kept apart from the program so
// that a fuzz harness can parse many command lines in one process. The texts
// in a Command are the command-line words.
#pragma once

#include <vector>

#include "lib/program_info.h"
#include "lib/revision_options.h"

namespace dvk::dvklog {

struct Command {
    RevisionOptions shared = revision_options(1);  // -r and -V; dvklog takes no -k
    bool header_only = false;
    bool one_line = false;      // -1, --oneline
    bool show_changes = false;  // -p
    long count = -1;            // -n: how many revisions to list; -1 for all
    std::vector<const char*> files;
};

extern const char* const usage_text;
// What --help prints, and where --help and --version may stand.
extern const CommandHelp help;

// Reads the option words, sets quiet mode and the version option, and takes
// the file words. A bad command line is fatal. --help and --version are
// answered before this.
void parse_command_line(Command& command, int argc, char** argv);

}  // namespace dvk::dvklog
