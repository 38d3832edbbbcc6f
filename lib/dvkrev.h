// Revision numbers and revision selection. Number texts are digits and "."
// fields; a DeltaPath's elements live in the per-file tracked memory.
#pragma once

#include "lib/dvkbase.h"

namespace dvk {

// --- revision numbers ------------------------------------------------------------

int count_fields(const char* number);
int take_branch_number(const char* number, GrowBuffer& buffer);
int compare_numbers(const char* a, const char* b);
int compare_field(const char* a, const char* b, int n);
int compare_leading_fields(const char* a, const char* b, int n);
const char* make_partial_number(GrowBuffer& buffer, const char* number, int n);
void append_to_path(DeltaPathElement**& last, Delta* delta);

// --- revision selection ----------------------------------------------------------

const char* resolve_symbol(const char* name);
int expand_revision(const char* argument, GrowBuffer& buffer);
// `path` is the caller's head link; on success it lists the revisions passed.
Delta* select_revision(const char* number, const char* date, const char* author, const char* state,
                       DeltaPathElement*& path);
Delta* select_on_branches(Delta* sprout, const char* number, int fields, const char* date, const char* author,
                          const char* state, DeltaPathElement** last);

}  // namespace dvk
