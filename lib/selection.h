// Revision numbers and revision selection. Number texts are digits and "."
// fields; a DeltaPath's elements live in the per-file tracked memory.
#pragma once

#include "lib/records.h"

namespace dvk {

// --- revision numbers ------------------------------------------------------------
// Field values are exact, whatever their number of digits; leading zeros do
// not count. A null number reads as the empty text. None of these reports.

int count_fields(const char* number);
// Leaves the branch of `number` in `buffer`; the field count when it was odd.
int take_branch_number(const char* number, GrowBuffer& buffer);
// Negative, 0 or positive; a leading part of a number is the greater.
int compare_numbers(const char* a, const char* b);
// Exactly -1, 0 or +1 for field n (from 1); a missing field reads as 0.
int compare_field(const char* a, const char* b, int n);
int compare_leading_fields(const char* a, const char* b, int n);
// The first n fields of `number`, held in `buffer`.
const char* make_partial_number(GrowBuffer& buffer, const char* number, int n);
// `last` designates the path's last link and moves to the new element's.
void append_to_path(DeltaPathElement**& last, Delta* delta);

// --- revision selection ----------------------------------------------------------
// Failures are reported through report_error and give 0 or null.

const char* resolve_symbol(const char* name);
// 1 with the expanded number in `buffer`; 0 after a report.
int expand_revision(const char* argument, GrowBuffer& buffer);
// `path` is the caller's head link; on success it lists the revisions passed.
Delta* select_revision(const char* number, const char* date, const char* author, const char* state,
                       DeltaPathElement*& path);
Delta* select_on_branches(Delta* sprout, const char* number, int fields, const char* date, const char* author,
                          const char* state, DeltaPathElement** last);

}  // namespace dvk
