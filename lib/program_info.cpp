// The version comes from the build, set once in the project's CMake file.
#include "lib/program_info.h"

#include <cstdio>
#include <cstring>

#include "lib/diagnostics.h"
#include "lib/records.h"

namespace dvk {

namespace {

constexpr const char* help_word = "--help";
constexpr const char* version_word = "--version";
constexpr const char* end_of_options = "--";
constexpr const char* common_options =
    "  --help      print this help and exit\n"
    "  --version   print the version and exit\n";

}  // namespace

const char* project_version() { return DVK_VERSION; }

bool answer_help_or_version(int argc, char** argv, const CommandHelp& help)
{
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (word[0] != '-') {
            if (help.options_anywhere) continue;
            return false;
        }
        // By custom "--" ends the options: no help word follows it.
        if (std::strcmp(word, end_of_options) == 0) return false;
        if (std::strcmp(word, help_word) == 0) {
            const char* usage = help.usage[0] == '\n' ? help.usage + 1 : help.usage;
            checked_print(stdout, "%s\n\n%s\n%s%s", usage, help.summary, help.options,
                          common_options);
            // Checked, so that text that cannot be written ends in the
            // output failure and status 2.
            flush_output();
            return true;
        }
        if (std::strcmp(word, version_word) == 0) {
            checked_print(stdout, "%s %s\n", command_name, project_version());
            flush_output();
            return true;
        }
        if (help.takes_value_word != nullptr && help.takes_value_word(word)) ++i;
    }
    return false;
}

}  // namespace dvk
