// Option values in the rest of the word or the next word, and "--".
#include "lib/option_words.h"

#include <cstring>

#include "lib/diagnostics.h"

namespace dvk {

bool ends_options(const char* word) { return std::strcmp(word, "--") == 0; }

const char* take_option_value(int argc, char** argv, int& index, const char* letter,
                              const char* usage_text)
{
    if (letter[1] != '\0') return letter + 1;
    if (index + 1 >= argc) report_fatal("-%c needs following argument%s", *letter, usage_text);
    return argv[++index];
}

}  // namespace dvk
