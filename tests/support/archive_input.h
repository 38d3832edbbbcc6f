// Test helpers for the archive reader: open an inline archive text as the
// archive being read, put the reader's state back afterwards, and build
// small archives.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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
// The numbers in the token reader's table of revision numbers.
std::size_t number_table_entries();

// A trunk archive of revisions 1.n down to 1.1 (author ann, state Exp, log
// "change") with the given texts as they stand between the "@" delimiters:
// the first is the head's whole text, the others edit scripts.
std::string trunk_archive(const std::vector<std::string>& texts);

}  // namespace dvk::test
