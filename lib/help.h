// --help and --version: the two words that every program answers before its
// own option grammar sees the command line. The texts are the program's own
// constants, read in place; nothing here allocates.
#pragma once

namespace dvk {

// The project's version, as set in the build.
extern const char* const project_version;

// What a program's --help prints, and where its option words stand.
struct CommandHelp {
    // The usage text as the program's messages show it; a leading newline
    // is not printed.
    const char* usage;
    // What the program does, then one line per option, each line ending in
    // a newline.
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
// (not as an option's value, nor after a word "--"), prints the help or the
// version to standard output and ends the program with status 0; the first
// such word counts. Returns when there is none, and the grammar answers the
// command line as it would without this check.
void answer_help_words(int argc, char** argv, const CommandHelp& help);

}  // namespace dvk
