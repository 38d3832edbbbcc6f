// revout's option words.
#include "drivers/options/revout.h"

#include "lib/diagnostics.h"
#include "lib/records.h"

namespace dvk::revout {

namespace {

constexpr const char* usage_text = "\nrevout usage: revout [-q] [-p[rev]] [-rrev] [-kmode] [-Vn] file ...";

}  // namespace

void parse_command_line(Command& command, int argc, char** argv)
{
    int index = 1;
    for (; index < argc && argv[index][0] == '-'; ++index) {
        const char* word = argv[index];
        switch (word[1]) {
        case 'p':
            command.output_to_stdout = true;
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
    if (index >= argc) report_fatal("no input file%s", usage_text);
    command.files.assign(argv + index, argv + argc);
}

}  // namespace dvk::revout
