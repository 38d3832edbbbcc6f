// Revision selection.
#include "lib/selection.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "lib/buffers.h"
#include "lib/char_classes.h"
#include "lib/diagnostics.h"
#include "lib/memory.h"
#include "lib/records.h"
#include "lib/revision_numbers.h"

namespace dvk {

namespace {

const char* text_or_empty(const char* text) { return text == nullptr ? "" : text; }

}  // namespace

void append_to_path(DeltaPathElement**& last, Delta* delta)
{
    DeltaPathElement* element = allocate_tracked_record<DeltaPathElement>();
    element->delta = delta;
    *last = element;
    last = &element->next;
}

namespace {

// Reports `format` filled with the first `n` fields of `number`.
void DVK_PRINTF(1, 0) report_with_fields(const char* format, const char* number, int n)
{
    GrowBuffer part;
    report_error(format, make_partial_number(part, number, n));
    free_buffer(part);
}

void report_no_match(const char* branch, const char* date, const char* author, const char* state)
{
    report_error("can't find revision on branch %s with a date before %s, author %s, and state %s",
                 branch, date == nullptr ? "<now>" : date, author == nullptr ? "<any>" : author,
                 state == nullptr ? "<any>" : state);
}

// A revision dated at or before `date`, by `author`, in `state`; an absent
// filter passes everything, and an absent state is the empty text.
bool passes_filters(const Delta* delta, const char* date, const char* author, const char* state)
{
    return (date == nullptr || compare_numbers(date, delta->date) >= 0) &&
           (author == nullptr || std::strcmp(author, text_or_empty(delta->author)) == 0) &&
           (state == nullptr || std::strcmp(state, text_or_empty(delta->state)) == 0);
}

// For a revision named exactly: reports the first filter that it fails.
bool check_filters(const Delta* delta, const char* date, const char* author, const char* state)
{
    if (date != nullptr && compare_numbers(date, delta->date) < 0) {
        report_error("Revision %s has date %s.", delta->number, text_or_empty(delta->date));
        return false;
    }
    if (author != nullptr && std::strcmp(author, text_or_empty(delta->author)) != 0) {
        report_error("Revision %s has author %s.", delta->number, text_or_empty(delta->author));
        return false;
    }
    if (state != nullptr && std::strcmp(state, text_or_empty(delta->state)) != 0) {
        report_error("Revision %s has state %s.", delta->number,
                     delta->state == nullptr ? "<empty>" : delta->state);
        return false;
    }
    return true;
}

// The next revision of a line of development, or none when the next link
// does not lead onward: lower on the trunk, higher on a branch. A damaged
// archive may link its records in a circle; a walk whose numbers only ever
// move one way cannot come back to a record, so every walk below ends.
Delta* next_lower(const Delta* delta)
{
    Delta* next = delta->next;
    return next != nullptr && compare_numbers(next->number, delta->number) < 0 ? next : nullptr;
}

Delta* next_higher(const Delta* delta)
{
    Delta* next = delta->next;
    return next != nullptr && compare_numbers(next->number, delta->number) > 0 ? next : nullptr;
}

// A trunk number of the usual form, two fields of digits ("1.14"), read
// once: its field values as compare_field takes them. For two such numbers,
// compare_numbers is the order of the first values, then of the second.
struct TrunkNumber {
    std::string_view first;
    std::string_view second;
};

// False for a number of any other form, which the general comparisons take.
bool read_trunk_number(const char* text, TrunkNumber& number)
{
    if (text == nullptr || !is_decimal_digit(*text)) return false;
    number.first = take_field_value(text);
    if (*text != '.' || !is_decimal_digit(text[1])) return false;
    ++text;
    number.second = take_field_value(text);
    return *text == '\0';
}

int compare_value(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

// The path's elements, taken from the tracked memory many at a time: a walk
// down a long trunk adds one for each revision it passes.
struct PathElements {
    DeltaPathElement* spare = nullptr;
    std::size_t left = 0;
};

void append_element(PathElements& elements, DeltaPathElement**& last, Delta* delta)
{
    if (elements.left == 0) {
        constexpr std::size_t batch = 64;
        elements.spare = static_cast<DeltaPathElement*>(
            allocate_tracked_aligned(batch * sizeof(DeltaPathElement), alignof(DeltaPathElement)));
        elements.left = batch;
    }
    DeltaPathElement* element = elements.spare++;
    --elements.left;
    element->next = nullptr;
    element->delta = delta;
    *last = element;
    last = &element->next;
}

// From `delta`, on the trunk with the first field of `number`, down to the
// revision with its first two fields, or the next lower one when there is
// none; each revision passed goes on the path. Returns compare_field of the
// second field at the revision reached; `delta` is null when the walk ran
// out of the first field's revisions. The usual numbers are read once each,
// not once for every comparison.
int walk_down_trunk(const char* number, Delta*& delta, DeltaPathElement**& last)
{
    const char* rest = number;
    std::string_view wanted_first = take_field_value(rest);
    rest = number;
    while (*rest != '\0' && *rest != '.') ++rest;
    if (*rest == '.') ++rest;
    std::string_view wanted_second = take_field_value(rest);

    PathElements elements;
    TrunkNumber here;
    bool usual = read_trunk_number(delta->number, here);
    int order =
        usual ? compare_value(wanted_second, here.second) : compare_field(number, delta->number, 2);
    while (order < 0) {
        append_element(elements, last, delta);
        Delta* next = delta->next;
        TrunkNumber there{};
        bool next_usual = next != nullptr && read_trunk_number(next->number, there);
        if (usual && next_usual) {
            int down = compare_value(there.first, here.first);
            if (down == 0) down = compare_value(there.second, here.second);
            if (down >= 0 || compare_value(wanted_first, there.first) != 0) {
                delta = nullptr;
                return order;
            }
            order = compare_value(wanted_second, there.second);
        } else {
            next = next_lower(delta);
            if (next == nullptr || compare_field(number, next->number, 1) != 0) {
                delta = nullptr;
                return order;
            }
            order = compare_field(number, next->number, 2);
        }
        delta = next;
        here = there;
        usual = next_usual;
    }
    return order;
}

}  // namespace

const char* resolve_symbol(const char* name)
{
    for (const SymbolBinding* binding = open_archive.header.symbol_bindings; binding != nullptr;
         binding = binding->next)
        if (std::strcmp(binding->name, name) == 0) return binding->number;
    return nullptr;
}

namespace {

// Appends `piece` to the `length` bytes that `buffer` holds and keeps the
// whole NUL-terminated.
void append_span(GrowBuffer& buffer, std::size_t& length, std::string_view piece)
{
    reserve_keep(buffer, length + piece.size() + 1);
    std::copy(piece.begin(), piece.end(), buffer.data + length);
    length += piece.size();
    buffer.data[length] = '\0';
}

LexKind class_of(char c) { return char_class(static_cast<unsigned char>(c)); }

bool is_name_char(char c)
{
    LexKind kind = class_of(c);
    return kind == ClassUpper || kind == ClassLower || kind == ClassDigit || kind == ClassIdSymbol;
}

}  // namespace

int expand_revision(const char* argument, GrowBuffer& buffer)
{
    reserve_fresh(buffer, 1);
    buffer.data[0] = '\0';
    if (argument == nullptr || *argument == '\0') return 1;
    std::size_t length = 0;
    for (const char* c = argument; *c != '\0'; ++c) {
        LexKind kind = class_of(*c);
        if (kind == ClassDigit) {
            // A field as a number is written: its leading zeros go.
            append_span(buffer, length, written_field(take_field_value(c)));
        } else if (kind == ClassUpper || kind == ClassLower) {
            const char* name = c;
            while (is_name_char(*c)) ++c;
            std::size_t start = length;
            append_span(buffer, length, {name, static_cast<std::size_t>(c - name)});
            const char* bound = resolve_symbol(buffer.data + start);
            if (bound == nullptr) {
                report_error("Symbolic number %s is undefined.", buffer.data + start);
                return 0;
            }
            length = start;
            append_span(buffer, length, bound);
        } else {
            break;
        }
        // A single "." at the very end is dropped.
        if (*c == '\0' || (*c == '.' && c[1] == '\0')) return 1;
        if (*c != '.') break;
        append_span(buffer, length, ".");
    }
    report_error("improper revision number: %s", argument);
    return 0;
}

const char* default_revision()
{
    return open_archive.header.default_branch != nullptr ? open_archive.header.default_branch
                                                         : open_archive.header.head_delta->number;
}

Delta* find_revision(const char* argument, GrowBuffer& buffer, DeltaPathElement*& path)
{
    if (expand_revision(argument, buffer) == 0) return nullptr;
    return select_revision(buffer.data, nullptr, nullptr, nullptr, path);
}

Delta* select_revision(const char* number, const char* date, const char* author, const char* state,
                       DeltaPathElement*& path)
{
    path = nullptr;
    DeltaPathElement** last = &path;
    Delta* delta = open_archive.header.head_delta;
    if (delta == nullptr) {
        report_error("DVK file empty");
        return nullptr;
    }
    number = text_or_empty(number);
    int fields = count_fields(number);

    // Down the trunk to the highest revision with the number's first field.
    if (fields >= 1) {
        for (int order; (order = compare_field(number, delta->number, 1)) != 0;) {
            if (order > 0) {
                report_with_fields("branch number %s absent", number, 1);
                return nullptr;
            }
            append_to_path(last, delta);
            delta = next_lower(delta);
            if (delta == nullptr) {
                report_with_fields("branch number %s too low", number, 1);
                return nullptr;
            }
        }
    }

    // A branch of the trunk, or none: its highest revision that passes.
    if (fields <= 1) {
        const char* top = delta->number;
        for (; delta != nullptr && compare_field(delta->number, top, 1) == 0;
             delta = next_lower(delta)) {
            append_to_path(last, delta);
            if (passes_filters(delta, date, author, state)) {
                *last = nullptr;
                return delta;
            }
        }
        if (fields == 1) {
            report_no_match(number, date, author, state);
        } else {
            GrowBuffer branch;
            report_no_match(make_partial_number(branch, top, 1), date, author, state);
            free_buffer(branch);
        }
        return nullptr;
    }

    // Down the trunk to the revision named by the first two fields, or the
    // next lower one when it does not exist.
    int order = walk_down_trunk(number, delta, last);
    if (delta == nullptr) {
        report_with_fields("revision number %s too low", number, 2);
        return nullptr;
    }
    if (fields > 2 && order != 0) {
        report_with_fields("revision %s absent", number, 2);
        return nullptr;
    }
    append_to_path(last, delta);
    if (fields > 2) return select_on_branches(delta, number, fields, date, author, state, last);
    if (!check_filters(delta, date, author, state)) return nullptr;
    *last = nullptr;
    return delta;
}

Delta* select_on_branches(Delta* sprout, const char* number, int fields, const char* date,
                          const char* author, const char* state, DeltaPathElement** last)
{
    // k is the field count of the branch number matched in this round.
    for (int k = 3;; k += 2) {
        const BranchLink* branch = sprout->branches;
        if (branch == nullptr) {
            report_with_fields("no side branches present for %s", number, k - 1);
            return nullptr;
        }
        int order;
        while ((order = compare_field(number, branch->delta->number, k)) > 0) {
            branch = branch->next;
            if (branch == nullptr) {
                report_with_fields("branch number %s too high", number, k);
                return nullptr;
            }
        }
        if (order < 0) {
            report_with_fields("branch number %s absent", number, k);
            return nullptr;
        }
        Delta* first = branch->delta;

        // A branch number: the branch's highest revision that passes.
        if (fields == k) {
            Delta* found = nullptr;
            for (Delta* delta = first; delta != nullptr; delta = next_higher(delta))
                if (passes_filters(delta, date, author, state)) found = delta;
            if (found == nullptr) {
                report_no_match(number, date, author, state);
                return nullptr;
            }
            for (Delta* delta = first;; delta = next_higher(delta)) {
                append_to_path(last, delta);
                if (delta == found) break;
            }
            *last = nullptr;
            return found;
        }

        // Up the branch to the revision named by the next field, or the next
        // lower one when it does not exist.
        if (compare_field(number, first->number, k + 1) < 0) {
            report_with_fields("revision number %s too low", number, k + 1);
            return nullptr;
        }
        Delta* match = first;
        for (Delta* delta = first;
             delta != nullptr && compare_field(number, delta->number, k + 1) >= 0;
             delta = next_higher(delta)) {
            append_to_path(last, delta);
            match = delta;
        }
        if (k + 1 < fields && compare_field(number, match->number, k + 1) != 0) {
            report_with_fields("revision %s absent", number, k + 1);
            return nullptr;
        }
        if (k + 1 == fields && !check_filters(match, date, author, state)) return nullptr;
        if (k + 2 > fields) {
            *last = nullptr;
            return match;
        }
        sprout = match;
    }
}

}  // namespace dvk
