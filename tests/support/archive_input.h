// Test helpers for the archive reader: open an inline archive text as the
// archive being read, and put the reader's state back afterwards.
#pragma once

#include <string>

#include "tests/support/process.h"

namespace dvk::test {

// Writes `text` into the folder and opens it as archive_input under the name
// `name` (the name the diagnostics print). The token reader is not started.
void open_archive_text(const ScratchDir& dir, const std::string& text, const char* name = "DVK/f.c%v");
// The same, then reset_lexer: the reader stands on the first token.
void start_archive_text(const ScratchDir& dir, const std::string& text, const char* name = "DVK/f.c%v");
// Closes archive_input, releases the file's tracked memory and clears the
// settings that tests change (quiet mode, the error count).
void close_archive();

}  // namespace dvk::test
