// dvkmerge's option words.
#include "drivers/options/dvkmerge.h"

#include "lib/diagnostics.h"

namespace dvk::dvkmerge {

namespace {

constexpr const char* usage_text = "\ndvkmerge usage: dvkmerge -rrev1 [-rrev2] [-p] [-Vn] file";

// Only the second character of an option word decides what it is.
void parse_option_word(Command& command, const char* word)
{
    // Only the second character is tested, so "-p1.4" sets output to standard output and hands
    // "1.4" to take_revision, while a bare "-p" hands it the empty rest of the word.
    if (word[1] == 'p') {
        command.to_standard_output = true;
        take_revision(command.shared, word + 2);
    } else if (!take_revision_option_word(command.shared, word, usage_text)) {
        report_fatal("unknown option: %s%s", word, usage_text);
    }
}

}  // namespace

const CommandHelp help = {
    usage_text,
    "Merges the changes between two revisions of an archived file into its working\n"
    "file, or prints the merged text. Status 0: clean merge, 1: conflicts, 2: trouble.\n",
    "  -rrev       the base revision rev1, then the second rev2 (default: the\n"
    "              latest one): number, branch number or symbolic name\n"
    "  -p[rev]     the merged text to standard output; the working file stays\n"
    "  -q[rev]     no progress lines\n"
    "  -kmode      keyword expansion of the fetched revisions: kv, kvl, k, v, o\n"
    "  -Vn         archive format version 3, 4 or 5\n",
    false,
    nullptr,
};

void parse_command_line(Command& command, int argc, char** argv)
{
    int index = 1;
    while (index < argc && argv[index][0] == '-') parse_option_word(command, argv[index++]);
    if (index >= argc) report_fatal("no input file%s", usage_text);
    // Without a base revision the run is fatal, even when files were named.
    if (command.shared.revision_count == 0) report_fatal("no base revision number given");
    command.files.assign(argv + index, argv + argc);
}

}  // namespace dvk::dvkmerge
