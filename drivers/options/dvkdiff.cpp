// dvkdiff's option words.
#include "drivers/options/dvkdiff.h"

#include <cstring>

#include "lib/diagnostics.h"
#include "lib/records.h"

namespace dvk::dvkdiff {

namespace {

constexpr const char* usage_text =
    "\ndvkdiff usage: dvkdiff [-q] [-rrev1 [-rrev2]] [-Vn] [diff options] file ...";
// Letters that are diff options taking a value, and those that take none.
constexpr const char* diff_value_letters = "CDFI";
constexpr const char* diff_plain_letters = "0123456789BHTabcdefhinptuw";
// Letters after which the rest of the word is their value.
constexpr const char* word_ending_letters = "rkV";

bool letter_in(char c, const char* letters)
{
    return c != '\0' && std::strchr(letters, c) != nullptr;
}

// Scans one option word; returns the number of command-line words used.
// The diff entry is built in place in the command, so that a fatal end
// leaves nothing of its own behind.
int parse_option_word(Command& command, int argc, char** argv, int index)
{
    const char* word = argv[index];
    command.diff_options.emplace_back("-");
    std::string& entry = command.diff_options.back();
    const char* value_word = nullptr;
    for (const char* p = word + 1; *p != '\0'; ++p) {
        char c = *p;
        if (c == 'q') {
            settings.quiet_mode = true;
        } else if (c == 'r') {
            take_revision(command.shared, p + 1);
            break;
        } else if (c == 'k') {
            take_expand_mode(command.shared, word, usage_text);
            break;
        } else if (c == 'V') {
            take_version(command.shared, word);
            break;
        } else if (letter_in(c, diff_value_letters)) {
            entry += c;
            if (p[1] != '\0') {
                entry += p + 1;
                break;
            }
            if (index + 1 >= argc) report_fatal("-%c needs following argument%s", c, usage_text);
            value_word = argv[index + 1];
        } else if (letter_in(c, diff_plain_letters)) {
            entry += c;
        } else {
            report_fatal("unknown option: %s%s", word, usage_text);
        }
    }
    if (entry.size() == 1) command.diff_options.pop_back();
    if (value_word == nullptr) return 1;
    command.diff_options.emplace_back(value_word);
    return 2;
}

// A C, D, F or I that ends its word takes the next word, unless a letter
// before it ended the scan of the word.
bool takes_value_word(const char* word)
{
    for (const char* p = word + 1; *p != '\0'; ++p) {
        if (letter_in(*p, word_ending_letters)) return false;
        if (letter_in(*p, diff_value_letters)) return p[1] == '\0';
    }
    return false;
}

}  // namespace

const CommandHelp help = {
    usage_text,
    "Compares two revisions of an archived file, or one revision with the working\n"
    "file, and prints what diff prints. Status 0: no differences, 1: some, 2: trouble.\n",
    "  -q          no banner and no progress lines\n"
    "  -rrev       a revision: number, branch number or symbolic name. None: the\n"
    "              latest one against the working file; one: that one against\n"
    "              the working file; two: the two revisions\n"
    "  -kmode      keyword expansion of the fetched revisions: kv, kvl, k, v, o\n"
    "  -Vn         archive format version 3, 4 or 5\n"
    "  diff options\n"
    "              0-9 B H T a b c d e f h i n p t u w, and C D F I with a value\n"
    "              (-C3 or -C 3): passed to diff unchanged\n",
    false,
    takes_value_word,
};

void parse_command_line(Command& command, int argc, char** argv)
{
    int index = 1;
    while (index < argc && argv[index][0] == '-')
        index += parse_option_word(command, argc, argv, index);
    if (index >= argc) report_fatal("no input file%s", usage_text);
    command.files.assign(argv + index, argv + argc);
    for (const std::string& option : command.diff_options) command.diff_option_text += ' ' + option;
}

}  // namespace dvk::dvkdiff
