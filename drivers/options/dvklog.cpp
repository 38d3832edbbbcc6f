// dvklog's option words.
#include "drivers/options/dvklog.h"

#include "lib/diagnostics.h"
#include "lib/memory.h"
#include "lib/option_words.h"
#include "lib/programs.h"
#include "lib/records.h"
#include "lib/signals.h"
#include "lib/tokens.h"
#include "lib/version.h"

namespace dvk::dvklog {

const char* const usage_text = "\ndvklog usage: dvklog [-h] [-q] [-rrev] [-Vn] file ...";

namespace {

// Whether the word's letters end in "r", which then takes the next word.
bool takes_value_word(const char* word)
{
    if (word[0] != '-') return false;
    for (const char* p = word + 1; *p != '\0'; ++p) {
        if (*p == 'r') return p[1] == '\0';
        if (*p != 'h' && *p != 'q') return false;
    }
    return false;
}

}  // namespace

const CommandHelp help = {
    usage_text,
    "Lists what an archive holds: its header and description, then each revision\n"
    "with its date, author, state, changed lines and log. Status 0: listed, 2: trouble.\n",
    "  -h          the archive's header and description only\n"
    "  -q          quiet: no warning about unknown phrases in the archive\n"
    "  -rrev       only revision rev: a number, a branch or a symbolic name\n"
    "  -Vn         archive format version n (3, 4 or 5) for the dates shown\n"
    "  --          the end of the options\n",
    false,
    takes_value_word,
};

// Letters may be clustered; "r" takes the rest of its word or the next
// word, "V" only the rest of its word (alone it means the newest format).
void parse_command_line(Command& command, int argc, char** argv)
{
    int index = 1;
    for (; index < argc && argv[index][0] == '-'; ++index) {
        const char* word = argv[index];
        if (ends_options(word)) {
            ++index;
            break;
        }
        for (const char* p = word + 1; *p != '\0'; ++p) {
            if (*p == 'h') {
                command.header_only = true;
            } else if (*p == 'q') {
                quiet_mode = true;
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
