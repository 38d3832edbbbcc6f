// dvklog's option words.
#include "drivers/options/dvklog.h"

#include <cstring>

#include "lib/decimal.h"
#include "lib/diagnostics.h"
#include "lib/option_words.h"
#include "lib/records.h"

namespace dvk::dvklog {

const char* const usage_text = "\ndvklog usage: dvklog [-1hpq] [-n count] [-rrev] [-Vn] file ...";

namespace {

// Whether the word's letters end in "r" or "n", which then take the next word.
bool takes_value_word(const char* word)
{
    if (word[0] != '-') return false;
    for (const char* p = word + 1; *p != '\0'; ++p) {
        if (*p == 'r' || *p == 'n') return p[1] == '\0';
        if (*p != 'h' && *p != 'q' && *p != '1' && *p != 'p') return false;
    }
    return false;
}

}  // namespace

const CommandHelp help = {
    usage_text,
    "Lists what an archive holds: its header and description, then each revision\n"
    "with its date, author, state, changed lines and log. Status 0: listed, 2: trouble.\n",
    "  -1, --oneline\n"
    "              one line per revision: number, date, author, first line of the log\n"
    "  -h          the archive's header and description only\n"
    "  -n count    only the first count revisions listed\n"
    "  -p          each revision's change, as a unified diff against the revision\n"
    "              it was made from\n"
    "  -q          quiet: no warning about unknown phrases in the archive\n"
    "  -rrev       only revision rev: a number, a branch or a symbolic name\n"
    "  -Vn         archive format version n (3, 4 or 5) for the dates shown\n"
    "  --          the end of the options\n",
    false,
    takes_value_word,
};

namespace {

// Nine digits: more revisions than any archive holds, far from overflow.
constexpr int count_digit_limit = 9;

// The count after -n, in the rest of its word or the next word.
long take_count(int argc, char** argv, int& index, const char* letter)
{
    const char* value = take_option_value(argc, argv, index, letter, usage_text);
    DecimalRead read = read_decimal(value);
    auto digits = read.end - value;
    if (digits == 0 || digits > count_digit_limit || *read.end != '\0')
        report_fatal("-n %s isn't a count of revisions%s", value, usage_text);
    return static_cast<long>(read.value);
}

}  // namespace

// Letters may be clustered; "r" and "n" take the rest of their word or the
// next word, "V" only the rest of its word (alone it means the newest format).
void parse_command_line(Command& command, int argc, char** argv)
{
    int index = 1;
    for (; index < argc && argv[index][0] == '-'; ++index) {
        const char* word = argv[index];
        if (ends_options(word)) {
            ++index;
            break;
        }
        if (std::strcmp(word, "--oneline") == 0) {
            command.one_line = true;
            continue;
        }
        for (const char* p = word + 1; *p != '\0'; ++p) {
            if (*p == 'h') {
                command.header_only = true;
            } else if (*p == '1') {
                command.one_line = true;
            } else if (*p == 'p') {
                command.show_changes = true;
            } else if (*p == 'n') {
                command.count = take_count(argc, argv, index, p);
                break;
            } else if (*p == 'q') {
                settings.quiet_mode = true;
            } else if (*p == 'r') {
                take_revision(command.shared, take_option_value(argc, argv, index, p, usage_text));
                break;
            } else if (*p == 'V') {
                take_version(command.shared, word);
                break;
            } else {
                report_fatal("unknown option: %s%s", word, usage_text);
            }
        }
    }
    if (index >= argc) report_fatal("no input file%s", usage_text);
    command.files.assign(argv + index, argv + argc);
}

}  // namespace dvk::dvklog
