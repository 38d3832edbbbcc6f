// dvkmerge's option words.
#include "drivers/options/dvkmerge.h"

#include "lib/diagnostics.h"
#include "lib/records.h"

namespace dvk::dvkmerge {

namespace {

constexpr const char* usage_text = "\ndvkmerge usage: dvkmerge -rrev1 [-rrev2] [-p] [-Vn] file";

// Only the second character of an option word decides what it is.
void parse_option_word(Command& command, const char* word)
{
    switch (word[1]) {
    case 'p':
        command.to_standard_output = true;
        take_revision(command.shared, word + 2);
        break;
    case 'q':
        quiet_mode = true;
        take_revision(command.shared, word + 2);
        break;
    case 'r':
        take_revision(command.shared, word + 2);
        break;
    case 'k':
        take_expand_mode(command.shared, word, usage_text);
        break;
    case 'V':
        take_version(command.shared, word);
        break;
    default:
        report_fatal("unknown option: %s%s", word, usage_text);
    }
}

}  // namespace

void parse_command_line(Command& command, int argc, char** argv)
{
    int index = 1;
    while (index < argc && argv[index][0] == '-') parse_option_word(command, argv[index++]);
    if (index >= argc) report_fatal("no input file%s", usage_text);
    if (command.shared.revision_count == 0) report_fatal("no base revision number given");
    command.files.assign(argv + index, argv + argc);
}

}  // namespace dvk::dvkmerge
