// dvklog's option words.
#include "drivers/options/dvklog.h"

#include "lib/diagnostics.h"
#include "lib/memory.h"
#include "lib/programs.h"
#include "lib/records.h"
#include "lib/signals.h"
#include "lib/tokens.h"
#include "lib/version.h"

namespace dvk::dvklog {

const char* const usage_text = "\ndvklog usage: dvklog [-h] [-q] [-rrev] [-Vn] file ...";
const CommandHelp help = {
    usage_text,
    "Lists what an archive holds: its header and description, then each revision\n"
    "with its date, author, state, changed lines and log. Status 0: listed, 2: trouble.\n",
    "  -h          the archive's header and description only\n"
    "  -q          quiet: no warning about unknown phrases in the archive\n"
    "  -rrev       only revision rev: a number, a branch or a symbolic name\n"
    "  -Vn         archive format version n (3, 4 or 5) for the dates shown\n",
    false,
    nullptr,
};

namespace {

void set_revision(Command& command, const char* text)
{
    if (*text == '\0') return;
    if (command.revision != nullptr) report_fatal("too many revision numbers");
    command.revision = text;
}

}  // namespace

// Letters may be clustered; "r" and "V" take the rest of their word.
int parse_command_line(Command& command, int argc, char** argv)
{
    int index = 1;
    for (; index < argc && argv[index][0] == '-'; ++index) {
        const char* word = argv[index];
        for (const char* p = word + 1; *p != '\0'; ++p) {
            if (*p == 'h') {
                command.header_only = true;
            } else if (*p == 'q') {
                quiet_mode = true;
            } else if (*p == 'r') {
                set_revision(command, p + 1);
                break;
            } else if (*p == 'V') {
                set_version_option(word);
                break;
            } else {
                report_fatal("unknown option: %s%s", word, usage_text);
            }
        }
    }
    if (index >= argc) report_fatal("no input file%s", usage_text);
    return index;
}

}  // namespace dvk::dvklog
