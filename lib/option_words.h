// Option words in the getopt style that users of command-line tools expect:
// a letter's value in the rest of its word (-w60) or in the next word
// (-w 60), and a word "--" that ends the options, so that a folder or file
// named "-x" can follow. The values returned are the command-line words
// themselves.
#pragma once

namespace dvk {

// Whether `word` is exactly "--".
bool ends_options(const char* word);

// The value of the option letter at `letter` in argv[index]: the rest of
// the word after it, or when that is empty the next word, and `index` then
// moves onto that word. Without a value the command line is bad: the fatal
// "-%c needs following argument" with `usage_text` after it.
const char* take_option_value(int argc, char** argv, int& index, const char* letter,
                              const char* usage_text);

}  // namespace dvk
