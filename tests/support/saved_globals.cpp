// Saving the run's globals around a test.
#include "tests/support/saved_globals.h"

#include <utility>

#include "lib/version.h"
#include "tests/support/archive_text.h"

namespace dvk::test {

SavedGlobals::SavedGlobals()
    : open_archive_(std::exchange(open_archive, OpenArchive{})),
      settings_(std::exchange(settings, Settings{})),
      diagnostics_(std::exchange(diagnostics, Diagnostics{}))
{}

SavedGlobals::~SavedGlobals()
{
    close_archive();
    clear_version_option();
    // The header's records went with the per-file memory; its comment
    // buffer is given back by the move.
    open_archive = std::move(open_archive_);
    settings = settings_;
    diagnostics = diagnostics_;
}

}  // namespace dvk::test
