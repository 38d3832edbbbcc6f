// The project's version and the --help and --version words that every
// program answers before its own option grammar. Texts are constants that
// live for the run.
#pragma once

namespace dvk {

const char* project_version();

// When one of the leading option words (those before the first word that
// does not begin with "-") is exactly "--help" or "--version", the first such
// is answered on standard output (--help: `usage`, without its leading
// newline, then `options`; --version: the program's name and the project's
// version) and true is returned: the program then ends with status 0.
bool answer_help_or_version(int argc, char** argv, const char* usage, const char* options);

}  // namespace dvk
