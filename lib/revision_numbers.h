// Revision numbers: how one is written and read, and texts of digits and
// "." fields counted and compared. Field values are exact, whatever their
// number of digits; leading zeros do not count. A null number reads as the
// empty text. None of these reports; a result made in a buffer belongs to
// the caller's buffer, a field read from a text points into that text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/buffers.h"
#include "lib/decimal.h"

namespace dvk {

// --- reading a number ---------------------------------------------------------
// A revision number is written as fields of digits, each but the first after
// a single dot ("1.12", "1.2.1.3"). A field's value is its digits without
// their leading zeros: "01.002" is the number 1.2, and "1.00" is 1.0.
// Numbers that users write are read with these; an archive's numbers are
// kept as its own bytes, and compared by the same field values.

// The value of a field of `digits`: the digits without their leading zeros,
// empty for a field of zeros.
constexpr std::string_view field_value(std::string_view digits)
{
    while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
    return digits;
}

// The value of the field of digits at `text` (empty for none), with `text`
// moved past them.
inline std::string_view take_field_value(const char*& text)
{
    const char* digits = text;
    while (is_decimal_digit(*text)) ++text;
    return field_value({digits, static_cast<std::size_t>(text - digits)});
}

// A field's value as a number writes it: "0" for the value 0.
constexpr std::string_view written_field(std::string_view value)
{
    return value.empty() ? "0" : value;
}

// Reads `text` whole as a revision number: each field's digits as written,
// leading zeros and all, in `fields`. False for any other text: empty, a
// field without digits ("1..2", "1.", ".1"), or a character other than a
// digit or a dot (a NUL too); `fields` then holds nothing that counts.
bool read_revision_number(const std::string& text, std::vector<std::string_view>& fields);

// --- numbers already read -------------------------------------------------------

int count_fields(const char* number);
// Leaves the branch of `number` in `buffer`; the field count when it was odd.
int take_branch_number(const char* number, GrowBuffer& buffer);
// Negative, 0 or positive; a leading part of a number is the greater.
int compare_numbers(const char* a, const char* b);
// Exactly -1, 0 or +1 for field n (from 1); a missing field reads as 0.
int compare_field(const char* a, const char* b, int n);
// Not called by any program yet.
int compare_leading_fields(const char* a, const char* b, int n);
// The first n fields of `number`, held in `buffer`.
const char* make_partial_number(GrowBuffer& buffer, const char* number, int n);

}  // namespace dvk
