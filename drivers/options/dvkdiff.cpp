// dvkdiff's option words.
#include "drivers/options/dvkdiff.h"

#include <cstring>

#include "lib/archive_reader.h"
#include "lib/diagnostics.h"
#include "lib/memory.h"
#include "lib/records.h"
#include "lib/version.h"

namespace dvk::dvkdiff {

namespace {

constexpr const char* usage_text = "\ndvkdiff usage: dvkdiff [-q] [-rrev1 [-rrev2]] [-Vn] [diff options] file ...";
// Letters that are diff options taking a value, and those that take none.
constexpr const char* diff_value_letters = "CDFI";
constexpr const char* diff_plain_letters = "0123456789BHTabcdefhinptuw";
// Letters after which the rest of the word is their value.
constexpr const char* word_ending_letters = "rkV";

void add_revision(Command& command, const char* text)
{
    if (*text == '\0') return;
    if (command.revision_count == 2) report_fatal("too many revision numbers");
    command.revisions[command.revision_count++] = text;
}

void add_diff_entry(Command& command, const char* entry) { command.diff_vector[command.diff_entries++] = entry; }

bool letter_in(char c, const char* letters) { return c != '\0' && std::strchr(letters, c) != nullptr; }

// Scans one option word; returns the number of command-line words used.
int parse_option_word(Command& command, int argc, char** argv, int index)
{
    const char* word = argv[index];
    std::size_t length = std::strlen(word);
    char* entry = static_cast<char*>(allocate_checked(length + 1));
    std::size_t entry_length = 0;
    entry[entry_length++] = '-';
    const char* value_word = nullptr;
    for (const char* p = word + 1; *p != '\0'; ++p) {
        char c = *p;
        if (c == 'q') {
            quiet_mode = true;
        } else if (c == 'r') {
            add_revision(command, p + 1);
            break;
        } else if (c == 'k') {
            command.expansion_argument = word;
            if (lookup_expand_mode(word + 2) < 0) report_fatal("unknown option: %s%s", word, usage_text);
            break;
        } else if (c == 'V') {
            command.version_argument = word;
            set_version_option(word);
            break;
        } else if (letter_in(c, diff_value_letters)) {
            entry[entry_length++] = c;
            if (p[1] != '\0') {
                std::strcpy(entry + entry_length, p + 1);
                entry_length += std::strlen(p + 1);
                break;
            }
            if (index + 1 >= argc) report_fatal("-%c needs following argument%s", c, usage_text);
            value_word = argv[index + 1];
        } else if (letter_in(c, diff_plain_letters)) {
            entry[entry_length++] = c;
        } else {
            report_fatal("unknown option: %s%s", word, usage_text);
        }
    }
    entry[entry_length] = '\0';
    if (entry_length > 1)
        add_diff_entry(command, entry);
    else
        free_checked(entry);
    if (value_word == nullptr) return 1;
    add_diff_entry(command, value_word);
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
    command.diff_vector =
        static_cast<const char**>(allocate_checked(sizeof(const char*) * (argc + diff_vector_extra)));
    command.diff_vector[0] = nullptr;
    command.diff_vector[1] = nullptr;
    command.diff_vector[2] = "diff.exe";
    command.diff_entries = 3;

    int index = 1;
    while (index < argc && argv[index][0] == '-') index += parse_option_word(command, argc, argv, index);
    if (index >= argc) report_fatal("no input file%s", usage_text);
    command.first_file = index;

    std::size_t size = 1;
    for (int i = 3; i < command.diff_entries; ++i) size += std::strlen(command.diff_vector[i]) + 1;
    command.diff_option_text = static_cast<char*>(allocate_checked(size));
    char* out = command.diff_option_text;
    for (int i = 3; i < command.diff_entries; ++i) {
        *out++ = ' ';
        std::size_t n = std::strlen(command.diff_vector[i]);
        std::memcpy(out, command.diff_vector[i], n);
        out += n;
    }
    *out = '\0';
}

}  // namespace dvk::dvkdiff
