// dvkexport's command line: the option words. Kept apart from the program so
// that a fuzz harness can parse many command lines in one process. The texts
// in a Command are the command-line words.
#pragma once

#include <cstdint>

#include "lib/program_info.h"
#include "lib/revision_options.h"

namespace dvk::dvkexport {

// How far apart, in seconds, the revisions of one check-in of several files
// may be dated: a few minutes.
constexpr std::int64_t default_window = 300;

struct Command {
    RevisionOptions shared = revision_options(0);  // -k and -V; no revisions
    bool strict = false;
    std::int64_t window = default_window;
    const char* folder = ".";
    const char* authors_file = nullptr;  // -A: the authors map
    bool list_authors = false;           // --authors: the map to fill in, no stream
    const char* marks_file = nullptr;    // --marks: refused, --into keeps the record
    const char* into = nullptr;          // --into: the repository to import into
    const char* check = nullptr;         // --check: the repository to compare with
};

// What --help prints, and where --help and --version may stand.
extern const CommandHelp help;

// Reads the option words, sets quiet mode and the version option, and takes
// the folder. A bad command line is fatal. --help and --version are answered
// before this.
void parse_command_line(Command& command, int argc, char** argv);

}  // namespace dvk::dvkexport
