// dvkexport's option words.
#include "drivers/options/dvkexport.h"

#include "lib/diagnostics.h"
#include "lib/records.h"

namespace dvk::dvkexport {

namespace {

constexpr const char* usage_text = "\ndvkexport usage: dvkexport [-q] [-s] [-wseconds] [-kmode] [-Vn] [folder]";
// Nine digits: windows of up to 31 years, far from any overflow.
constexpr int window_digit_limit = 9;

void take_window(Command& command, const char* word)
{
    const char* p = word + 2;
    std::int64_t value = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9' && digits < window_digit_limit; ++p, ++digits) value = value * 10 + (*p - '0');
    if (digits == 0 || *p != '\0') report_fatal("%s isn't a number of seconds%s", word, usage_text);
    command.window = value;
}

}  // namespace

const CommandHelp help = {
    usage_text,
    "Writes the history of every archive under the folder (default: the current one)\n"
    "as a stream for git fast-import on standard output: every revision, with its\n"
    "author, date and log, the trunk on the branch main, each branch and symbolic\n"
    "name as a git branch or tag. Status 0: all exported, 1: damaged archives\n"
    "skipped, 2: trouble (the stream is then incomplete, and git refuses it).\n",
    "  -kmode      keyword expansion: kv, kvl, k, v, o (default: texts as stored)\n"
    "  -q          quiet: no progress line, no warning about unknown phrases\n"
    "  -s          strict: stop at the first damaged archive (status 2)\n"
    "  -wseconds   revisions of several files with one author and log, at most\n"
    "              this far apart, are one commit (default: 300)\n"
    "  -Vn         archive format version 3, 4 or 5 for dates in keywords\n",
    false,
    nullptr,
};

// One letter per word; "k", "V" and "w" take the rest of their word.
void parse_command_line(Command& command, int argc, char** argv)
{
    int index = 1;
    for (; index < argc && argv[index][0] == '-' && argv[index][1] != '\0'; ++index) {
        const char* word = argv[index];
        switch (word[1]) {
        case 'k': take_expand_mode(command.shared, word, usage_text); break;
        case 'V': take_version(command.shared, word); break;
        case 'w': take_window(command, word); break;
        case 'q':
        case 's':
            if (word[2] != '\0') report_fatal("unknown option: %s%s", word, usage_text);
            if (word[1] == 'q') quiet_mode = true;
            else command.strict = true;
            break;
        default: report_fatal("unknown option: %s%s", word, usage_text);
        }
    }
    if (index < argc) command.folder = argv[index++];
    if (index < argc) report_fatal("more than one folder: %s%s", argv[index], usage_text);
}

}  // namespace dvk::dvkexport
