// revout's option words.
#include "drivers/options/revout.h"

#include "lib/diagnostics.h"

namespace dvk::revout {

namespace {

constexpr const char* usage_text =
    "\nrevout usage: revout [-q] [-p[rev]] [-rrev] [-kmode] [-Vn] file ...";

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

void parse_command_line(Command& command, int argc, char** argv)
{
    int index = 1;
    // Each option word takes one command-line word, and the options end at the first word without
    // a leading "-"; no "--" ends them here.
    for (; index < argc && argv[index][0] == '-'; ++index) {
        const char* word = argv[index];
        // "-p" may carry a revision in the same word: "-p1.2" prints revision 1.2, and a bare "-p"
        // hands the empty rest to take_revision.
        if (word[1] == 'p') {
            command.output_to_stdout = true;
            take_revision(command.shared, word + 2);
        } else if (!take_revision_option_word(command.shared, word, usage_text)) {
            report_fatal("unknown option: %s%s", word, usage_text);
        }
    }
    // At least one file word must remain, and every word from index on is kept as a file.
    if (index >= argc) report_fatal("no input file%s", usage_text);
    command.files.assign(argv + index, argv + argc);
}

}  // namespace dvk::revout
