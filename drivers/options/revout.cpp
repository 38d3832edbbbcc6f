// revout's option words.
#include "drivers/options/revout.h"

#include "lib/archive_reader.h"
#include "lib/diagnostics.h"
#include "lib/records.h"
#include "lib/version.h"

namespace dvk::revout {

namespace {

constexpr const char* usage_text = "\nrevout usage: revout [-q] [-p[rev]] [-rrev] [-kmode] [-Vn] file ...";

void set_revision(Command& command, const char* text)
{
    if (*text == '\0') return;
    if (command.revision != nullptr) report_fatal("too many revision numbers");
    command.revision = text;
}

}  // namespace

const CommandHelp help = {
    usage_text,
    "Prints one revision of an archived file, or writes it to the working file,\n"
    "which must not exist yet. Status 0: done, 2: trouble.\n",
    "  -p[rev]     print to standard output\n"
    "  -rrev       the revision: number, branch number or symbolic name\n"
    "              (default: the latest one)\n"
    "  -q[rev]     no progress lines\n"
    "  -kmode      keyword expansion: kv, kvl, k, v, o (default: the archive's)\n"
    "  -Vn         archive format version 3, 4 or 5\n",
    false,
    nullptr,
};

int parse_command_line(Command& command, int argc, char** argv)
{
    int index = 1;
    for (; index < argc && argv[index][0] == '-'; ++index) {
        const char* word = argv[index];
        switch (word[1]) {
        case 'p':
            command.output_to_stdout = true;
            set_revision(command, word + 2);
            break;
        case 'q':
            quiet_mode = true;
            set_revision(command, word + 2);
            break;
        case 'r':
            set_revision(command, word + 2);
            break;
        case 'k':
            command.expand_option = lookup_expand_mode(word + 2);
            if (command.expand_option < 0) report_fatal("unknown option: %s%s", word, usage_text);
            break;
        case 'V':
            set_version_option(word);
            break;
        default:
            report_fatal("unknown option: %s%s", word, usage_text);
        }
    }
    if (index >= argc) report_fatal("no input file%s", usage_text);
    return index;
}

}  // namespace dvk::revout
