// Revision selection: from a revision argument (number, branch or symbolic
// name) and the date, author and state filters to a revision of the open
// archive and the path to it. A DeltaPath's elements live in the per-file
// tracked memory. Failures are reported through report_error and give 0 or null.
#pragma once

#include "lib/buffers.h"
#include "lib/records.h"

namespace dvk {

// `last` designates the path's last link and moves to the new element's.
void append_to_path(DeltaPathElement**& last, Delta* delta);

const char* resolve_symbol(const char* name);
// 1 with the expanded number in `buffer`; 0 after a report.
int expand_revision(const char* argument, GrowBuffer& buffer);
// `path` is the caller's head link; on success it lists the revisions passed.
Delta* select_revision(const char* number, const char* date, const char* author, const char* state,
                       DeltaPathElement*& path);
// The steps every program takes to a revision:
// The revision taken when none is named: the default branch, or else the
// head's number. The open archive must have a head.
const char* default_revision();
// Expands a revision argument and selects the revision that it names, with
// no date, author or state filter. The expanded number is left in `buffer`
// and the path to the revision in `path`; null after a report.
Delta* find_revision(const char* argument, GrowBuffer& buffer, DeltaPathElement*& path);

Delta* select_on_branches(Delta* sprout, const char* number, int fields, const char* date,
                          const char* author, const char* state, DeltaPathElement** last);

}  // namespace dvk
