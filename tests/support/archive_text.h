// Test helpers for the archive reader: open an inline archive text as the
// archive being read (from memory, or from a file where the test needs one),
// close it again, and build small archives.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace dvk::test {

// Opens a copy of `text` as the open archive under the name `name` (the name
// the diagnostics print), held in memory: the token reader stands on the
// first token. The copy lives until the next call.
void start_archive_text(const std::string& text, const char* name = "DVK/f.c%v");
// The same through a file written into the folder and mapped, as the
// programs read archives.
void start_archive_file(const ScratchDir& dir, const std::string& text,
                        const char* name = "DVK/f.c%v");
// Closes the open archive, unsets the echo and releases the file's tracked
// memory; the globals are SavedGlobals' business (saved_globals.h).
void close_archive();

// A trunk archive of revisions 1.n down to 1.1 (author ann, state Exp, log
// "change") with the given texts as they stand between the "@" delimiters:
// the first is the head's whole text, the others edit scripts.
std::string trunk_archive(const std::vector<std::string>& texts);

}  // namespace dvk::test
