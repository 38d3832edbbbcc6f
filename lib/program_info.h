// The project's version and the --help and --version words that every
// program answers before its own option grammar sees the command line. The
// texts are the program's constants, read in place; nothing here allocates.
#pragma once

namespace dvk {

const char* project_version();

// What a program's --help prints, and where its option words stand.
struct CommandHelp {
    // The usage text as the program's messages show it; a leading newline
    // is not printed.
    const char* usage;
    // What the program does, then one line per option (--help and --version
    // are added), each line ending in a newline.
    const char* summary;
    const char* options;
    // Whether option words may follow other words; when false they end at
    // the first word that does not begin with "-".
    bool options_anywhere;
    // Whether an option word takes the next word as its value, which is then
    // never an option word; null when no option takes one.
    bool (*takes_value_word)(const char* word);
};

// When a word exactly "--help" or "--version" stands where an option word can
// (not as an option's value, nor after a word "--"), the first such is
// answered on standard output (--help: the usage, the summary and the
// options; --version: the program's name and the project's version) and true
// is returned: the program then ends with status 0. Otherwise false, and the
// grammar answers the command line as it would without this check.
bool answer_help_or_version(int argc, char** argv, const CommandHelp& help);

}  // namespace dvk
