// The version comes from the build, set once in the project's CMake file.
#include "lib/program_info.h"

#include <cstdio>
#include <cstring>

#include "lib/diagnostics.h"
#include "lib/records.h"
#include "lib/tokens.h"

namespace dvk {

const char* project_version() { return DVK_VERSION; }

bool answer_help_or_version(int argc, char** argv, const char* usage, const char* options)
{
    for (int i = 1; i < argc && argv[i][0] == '-'; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            checked_print(stdout, "%s\n%s", usage[0] == '\n' ? usage + 1 : usage, options);
            flush_output();
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            checked_print(stdout, "%s %s\n", command_name, project_version());
            flush_output();
            return true;
        }
    }
    return false;
}

}  // namespace dvk
