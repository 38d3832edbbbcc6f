// --help and --version.
#include "lib/help.h"

#include <cstring>

#include "lib/dvkbase.h"
#include "lib/dvklex.h"

namespace dvk {

// The build passes the version that it sets once for the whole project.
const char* const project_version = DVK_VERSION;

namespace {

constexpr const char* help_word = "--help";
constexpr const char* version_word = "--version";
constexpr const char* end_of_options = "--";
constexpr const char* common_options =
    "  --help      print this help and exit\n"
    "  --version   print the version and exit\n";

[[noreturn]] void print_help(const CommandHelp& help)
{
    const char* usage = help.usage[0] == '\n' ? help.usage + 1 : help.usage;
    checked_print(stdout, "%s\n\n%s\n%s%s", usage, help.summary, help.options, common_options);
    // Checked, so that help that cannot be written ends in the output
    // failure and status 2.
    flush_output();
    platform::exit_now(0);
}

[[noreturn]] void print_version()
{
    checked_print(stdout, "%s (dvk) %s\n", command_name, project_version);
    flush_output();
    platform::exit_now(0);
}

}  // namespace

void answer_help_words(int argc, char** argv, const CommandHelp& help)
{
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (word[0] != '-') {
            if (help.options_anywhere) continue;
            return;
        }
        // By custom "--" ends the options: no help word follows it.
        if (std::strcmp(word, end_of_options) == 0) return;
        if (std::strcmp(word, help_word) == 0) print_help(help);
        if (std::strcmp(word, version_word) == 0) print_version();
        if (help.takes_value_word != nullptr && help.takes_value_word(word)) ++i;
    }
}

}  // namespace dvk
