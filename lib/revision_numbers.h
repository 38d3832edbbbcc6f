// Revision numbers: texts of digits and "." fields, counted and compared.
// Field values are exact, whatever their number of digits; leading zeros do
// not count. A null number reads as the empty text. None of these reports;
// a result made in a buffer belongs to the caller's buffer.
#pragma once

#include "lib/buffers.h"

namespace dvk {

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

}  // namespace dvk
