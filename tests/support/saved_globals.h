// The run's globals that the library's tests change: the open archive, the
// settings and the diagnostics. A test starts from their first values and
// leaves them as it found them, without restoring any of them itself.
//
// Calling sequence: make a SavedGlobals (or derive the fixture from
// GlobalsTest) before the test opens an archive or sets a global; when it
// goes, the archive that the test left open is closed (start_archive_text's
// or start_archive_file's, with the echo unset and the per-file memory
// swept), a -V option taken is forgotten, and the globals are put back.
#pragma once

#include <gtest/gtest.h>

#include "lib/diagnostics.h"
#include "lib/records.h"

namespace dvk::test {

class SavedGlobals {
public:
    SavedGlobals();
    ~SavedGlobals();
    SavedGlobals(const SavedGlobals&) = delete;
    SavedGlobals& operator=(const SavedGlobals&) = delete;

private:
    OpenArchive open_archive_;
    Settings settings_;
    Diagnostics diagnostics_;
};

// A fixture whose every test runs with the globals saved.
class GlobalsTest : public testing::Test {
private:
    SavedGlobals saved_globals_;
};

}  // namespace dvk::test
