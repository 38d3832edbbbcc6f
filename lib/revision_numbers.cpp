// Revision numbers.
#include "lib/revision_numbers.h"

#include <string_view>

#include "lib/buffers.h"

namespace dvk {

namespace {

const char* text_or_empty(const char* text) { return text == nullptr ? "" : text; }

// Field values are compared exactly, whatever their number of digits: with
// the leading zeros gone, more digits is the greater value, and equal
// lengths compare like texts.
int compare_values(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // A field is a few digits: a loop costs less than a call.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

// Steps over the separator after a field. Any character other than a digit
// counts as one, so that a walk over a damaged number still moves on.
void step_over_separator(const char*& text)
{
    if (*text != '\0') ++text;
}

// Moves `text` past its next "." (or onto its end when it has none).
void skip_field(const char*& text)
{
    while (*text != '\0' && *text != '.') ++text;
    if (*text == '.') ++text;
}

}  // namespace

bool read_revision_number(const std::string& text, std::vector<std::string_view>& fields)
{
    fields.clear();
    const char* p = text.c_str();
    for (;;) {
        const char* digits = p;
        while (is_decimal_digit(*p)) ++p;
        if (p == digits) return false;
        fields.emplace_back(digits, static_cast<std::size_t>(p - digits));
        if (*p != '.') break;
        ++p;
    }
    return p == text.c_str() + text.size();
}

int count_fields(const char* number)
{
    if (number == nullptr || *number == '\0') return 0;
    int fields = 1;
    const char* c = number;
    for (; *c != '\0'; ++c)
        if (*c == '.') ++fields;
    if (c[-1] == '.') --fields;
    return fields;
}

int take_branch_number(const char* number, GrowBuffer& buffer)
{
    char* copy = set_buffer(buffer, text_or_empty(number));
    int fields = count_fields(copy);
    if (fields % 2 == 1) return fields;
    if (fields == 0) return 0;
    for (int dots = 0;; ++copy) {
        if (*copy == '.' && ++dots == fields - 1) {
            *copy = '\0';
            return 0;
        }
    }
}

int compare_numbers(const char* a, const char* b)
{
    a = text_or_empty(a);
    b = text_or_empty(b);
    int order;
    do {
        std::string_view value_a = take_field_value(a);
        step_over_separator(a);
        std::string_view value_b = take_field_value(b);
        step_over_separator(b);
        order = compare_values(value_a, value_b);
    } while (order == 0 && *a != '\0' && *b != '\0');
    if (order != 0 || (*a == '\0' && *b == '\0')) return order;
    // Equal so far and one number ended: a leading part is the greater.
    return *a == '\0' ? 1 : -1;
}

int compare_field(const char* a, const char* b, int n)
{
    a = text_or_empty(a);
    b = text_or_empty(b);
    for (int skipped = 1; skipped < n; ++skipped) {
        skip_field(a);
        skip_field(b);
    }
    return compare_values(take_field_value(a), take_field_value(b));
}

int compare_leading_fields(const char* a, const char* b, int n)
{
    if (a == nullptr || *a == '\0') return 1;
    if (b == nullptr || *b == '\0') return -1;
    for (int compared = 1;; ++compared) {
        std::string_view value_a = take_field_value(a);
        step_over_separator(a);
        std::string_view value_b = take_field_value(b);
        step_over_separator(b);
        int order = compare_values(value_a, value_b);
        if (order != 0) return order;
        if (compared == n) return 0;
        if (*a == '\0') return 1;
        if (*b == '\0') return -1;
    }
}

const char* make_partial_number(GrowBuffer& buffer, const char* number, int n)
{
    char* end = set_buffer(buffer, text_or_empty(number));
    if (n < 1) {
        *end = '\0';
        return buffer.data;
    }
    for (int field = 1; field < n && *end != '\0'; ++field) {
        while (*end != '\0' && *end != '.') ++end;
        if (*end == '.') ++end;
    }
    while (*end != '\0' && *end != '.') ++end;
    *end = '\0';
    return buffer.data;
}

}  // namespace dvk
