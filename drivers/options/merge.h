// merge's command line: the option words and the three file names. Kept
// apart from the program so that a fuzz harness can parse many command lines
// in one process. The texts in a Command are the command-line words.
#pragma once

#include "lib/program_info.h"

namespace dvk::merge {

constexpr int label_limit = 3;
constexpr int file_count = 3;

struct Command {
    bool output_to_stdout = false;
    // In command-line order: file1's label, file3's, file2's.
    const char* labels[label_limit] = {nullptr, nullptr, nullptr};
    int label_count = 0;
    const char* files[file_count] = {nullptr, nullptr, nullptr};
};

// What --help prints, and where --help and --version may stand.
extern const CommandHelp help;

// Reads the option words, sets quiet mode and takes the three file names.
// A bad command line is fatal.
void parse_command_line(Command& command, int argc, char** argv);

}  // namespace dvk::merge
