// merge's option words.
#include "drivers/options/merge.h"

#include "lib/diagnostics.h"
#include "lib/records.h"

namespace dvk::merge {

namespace {

constexpr const char* usage_text =
    "\nmerge usage: merge [-p] [-q] [-L label1 [-L label3 [-L label2]]] file1 file2 file3";

void add_label(Command& command, const char* label)
{
    // The check comes before the store, so labels is written only at indices 0 to 2 and a fourth
    // -L is fatal.
    if (command.label_count == label_limit) report_fatal("too many -L options%s", usage_text);
    command.labels[command.label_count++] = label;
}

// Scans one option word; returns the number of command-line words used.
int parse_option_word(Command& command, int argc, char** argv, int index)
{
    const char* word = argv[index];
    // A lone "-" has no letters, so it is refused rather than taken as a file name.
    if (word[1] == '\0') report_fatal("unknown option: %s%s", word, usage_text);
    for (const char* p = word + 1; *p != '\0'; ++p) {
        if (*p == 'p') {
            command.output_to_stdout = true;
        } else if (*p == 'q') {
            settings.quiet_mode = true;
        } else if (*p == 'L') {
            // The rest of the word after L is the label and ends the word: "-pLmine" sets output
            // to standard output and takes "mine".
            if (p[1] != '\0') {
                add_label(command, p + 1);
                return 1;
            }
            // An L that ends its word takes the next word, so "-qL mine" uses two words and the
            // caller moves past both.
            if (index + 1 >= argc) report_fatal("-L needs following argument%s", usage_text);
            add_label(command, argv[index + 1]);
            return 2;
        } else {
            report_fatal("unknown option: %s%s", word, usage_text);
        }
    }
    return 1;
}

// An L that ends its word, after nothing but p and q, takes the next word.
bool takes_value_word(const char* word)
{
    // The scan stops at the first letter other than p, q or L: "-pqL" gives true, while "-Lx" and
    // "-xL" give false.
    for (const char* p = word + 1; *p == 'p' || *p == 'q' || *p == 'L'; ++p)
        if (*p == 'L') return p[1] == '\0';
    return false;
}

}  // namespace

const CommandHelp help = {
    usage_text,
    "Applies to file1 the changes that lead from file2 to file3, with GNU diff3.\n"
    "Status 0: clean merge, 1: conflicts, 2: trouble.\n",
    "  -p          the result to standard output; file1 stays as it is\n"
    "  -q          no warning about conflicts\n"
    "  -L label    the labels of the conflict markers: file1's, file3's, file2's\n",
    false,
    takes_value_word,
};

void parse_command_line(Command& command, int argc, char** argv)
{
    int index = 1;
    while (index < argc && argv[index][0] == '-')
        index += parse_option_word(command, argc, argv, index);
    // Exactly three words must follow the options: with argc 6 and the options ending at index 3,
    // the files are argv[3] to argv[5].
    if (argc - index != file_count) report_fatal("three file names needed%s", usage_text);
    for (int i = 0; i < file_count; ++i) command.files[i] = argv[index + i];
}

}  // namespace dvk::merge
