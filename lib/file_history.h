// One walked archive as the export takes it: its revisions with dates in
// seconds, its lines of development named as git branches, and its symbolic
// names as tags and further names of branches. Reads the open archive's
// header (open_archive.header, open_archive.name, open_archive.status); the record it fills
// belongs to the caller.
//
// A branch is named after the first symbolic name bound to its branch number
// that git can take as a branch name, else "dvk-" and its number (which the
// plan shortens when it is too long for git); the trunk is "main". Names
// that git cannot take, "main", "HEAD", names with "/" and names starting
// with "dvk-" are not used for branches; a name that cannot be
// kept at all is left out with a warning.
#pragma once

#include <string>

#include "lib/export_plan.h"
#include "lib/history_walk.h"

namespace dvk {

constexpr const char* trunk_branch = "main";
constexpr const char* numbered_branch_prefix = "dvk-";

// Fills `file` (path and executable bit first set by the caller are kept)
// from the walked history; false after an error is reported (a date that is
// none).
bool describe_history(const History& history, ExportFile& file);

// Whether a symbolic name can be a git branch's name, or a tag's.
bool usable_branch_name(const std::string& name);
bool usable_tag_name(const std::string& name);

}  // namespace dvk
