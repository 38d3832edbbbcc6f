// Archive syntax: reader, writer and edit-script reader.
#include "lib/archive_writer.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "lib/file_names.h"
#include "lib/tokens.h"
#include "lib/selection.h"
#include "lib/signals.h"

namespace dvk {

// --- reader -------------------------------------------------------------------

const char* const expand_mode_names[5] = {"kv", "kvl", "k", "v", "o"};

int lookup_expand_mode(const char* name, std::size_t length)
{
    for (int i = 0; i < 5; ++i) {
        if (std::strlen(expand_mode_names[i]) == length && std::memcmp(expand_mode_names[i], name, length) == 0)
            return i;
    }
    return -1;
}

int lookup_expand_mode(const char* name) { return lookup_expand_mode(name, std::strlen(name)); }

// --- reading the header and the revision records ---------------------------------

namespace {

// Appends list elements in archive order: `last` is the link to fill next.
template <typename Element>
Element* append_element(Element**& last)
{
    Element* element = allocate_tracked_record<Element>();
    *last = element;
    last = &element->next;
    return element;
}

}  // namespace

void expect_semicolon(const char* keyword)
{
    if (!accept_token(TokenSemicolon)) report_archive_fatal("missing ';' after '%s'", keyword);
}

Delta* take_delta_number()
{
    Delta* delta = take_number();
    if (delta != nullptr && count_fields(delta->number) % 2 != 0)
        report_archive_fatal("%s isn't a delta number", delta->number);
    return delta;
}

void read_admin_header()
{
    AdminHeader& header = admin_header;
    header.delta_count = 0;

    expect_keyword("head");
    header.head_delta = take_delta_number();
    expect_semicolon("head");

    // The default branch may name any number; its field count is not checked.
    header.default_branch = nullptr;
    if (accept_keyword("branch")) {
        if (Delta* branch = take_number()) header.default_branch = branch->number;
        expect_semicolon("branch");
    }

    expect_keyword("access");
    AccessEntry** last_access = &header.access_entries;
    *last_access = nullptr;
    while (char* login = take_identifier()) append_element(last_access)->login = login;
    expect_semicolon("access");

    expect_keyword("symbols");
    SymbolBinding** last_symbol = &header.symbol_bindings;
    *last_symbol = nullptr;
    while (char* name = take_identifier()) {
        if (!accept_token(TokenColon)) report_archive_fatal("missing ':' in symbolic name definition");
        Delta* delta = take_number();
        if (delta == nullptr) report_archive_fatal("missing number in symbolic name definition");
        SymbolBinding* binding = append_element(last_symbol);
        binding->name = name;
        binding->number = delta->number;
    }
    expect_semicolon("symbols");

    expect_keyword("locks");
    LockEntry** last_lock = &header.lock_entries;
    *last_lock = nullptr;
    while (char* login = take_identifier()) {
        if (!accept_token(TokenColon)) report_archive_fatal("missing ':' in lock");
        Delta* delta = take_delta_number();
        if (delta == nullptr) report_archive_fatal("missing number in lock");
        LockEntry* lock = append_element(last_lock);
        lock->login = login;
        lock->delta = delta;
    }
    expect_semicolon("locks");

    header.strict_flag = accept_keyword("strict");
    if (header.strict_flag) expect_semicolon("strict");

    header.comment_leader = CountedText{};
    if (accept_keyword("comment")) {
        if (current_token == TokenString) {
            header.comment_leader = store_string(header.comment_buffer);
            next_token();
        }
        expect_semicolon("comment");
    }

    header.expand_mode = 0;
    if (accept_keyword("expand")) {
        if (current_token == TokenString) {
            GrowBuffer name;
            CountedText mode = store_string(name);
            int index = lookup_expand_mode(mode.text, mode.length);
            if (index < 0) {
                // The message needs the name as a text; it ends at a NUL in it.
                reserve_keep(name, mode.length + 1);
                name.data[mode.length] = '\0';
                report_archive_fatal("unknown expand mode %s", name.data);
            }
            header.expand_mode = index;
            free_buffer(name);
            next_token();
        }
        expect_semicolon("expand");
    }

    header.header_phrases = collect_unknown_phrases("desc");
}

char* read_field(const char* keyword, LexKind kind, bool optional)
{
    expect_keyword(keyword);
    char* value = nullptr;
    if (current_token == kind) {
        value = token_text;
        next_token();
    } else if (!optional) {
        report_archive_fatal("missing %s", keyword);
    }
    expect_semicolon(keyword);
    return value;
}

int read_delta()
{
    Delta* delta = take_delta_number();
    if (delta == nullptr) return 0;

    // A date looks like a number but is no revision: keep it out of the table.
    intern_numbers = false;
    delta->date = read_field("date", TokenNumber, false);
    intern_numbers = true;
    delta->author = read_field("author", TokenIdentifier, false);
    delta->state = read_field("state", TokenIdentifier, true);

    // A second record for the same number replaces the first one's fields.
    expect_keyword("branches");
    BranchLink** last_branch = &delta->branches;
    *last_branch = nullptr;
    while (Delta* branch = take_delta_number()) append_element(last_branch)->delta = branch;
    expect_semicolon("branches");

    expect_keyword("next");
    delta->next = take_delta_number();
    expect_semicolon("next");

    delta->locker = nullptr;
    delta->selected = 1;
    delta->phrases = collect_unknown_phrases("desc");
    ++admin_header.delta_count;
    return 1;
}

void read_delta_tree()
{
    while (read_delta()) {
    }
    // Locks are read before the records they name; a later lock on the same
    // revision wins.
    for (LockEntry* lock = admin_header.lock_entries; lock != nullptr; lock = lock->next)
        lock->delta->locker = lock->login;
}

void skip_unknown_phrase()
{
    warn_unknown_phrases();
    // Numbers in a phrase are no revisions.
    intern_numbers = false;
    for (;;) {
        switch (current_token) {
        case TokenSemicolon:
            intern_numbers = true;
            next_token();
            return;
        case TokenString:
            skip_string();
            break;
        case TokenIdentifier:
        case TokenNumber:
            // An interned number's text belongs to its Delta and stays.
            if (current_token == TokenIdentifier || token_delta == nullptr || token_text != token_delta->number) {
                free_tracked_block(token_text);
                token_text = nullptr;
            }
            break;
        default:
            break;
        }
        next_token();
    }
}

void read_description(bool copy)
{
    expect_keyword_string("desc");
    if (copy)
        copy_string_to_output();
    else
        skip_string();
}

// --- writer -------------------------------------------------------------------

namespace {

constexpr char string_mark = '@';
constexpr std::size_t copy_block_size = 4096;

// Writes bytes as the inside of an archive string: every "@" twice.
void put_string_bytes(const char* bytes, std::size_t count, std::FILE* output)
{
    while (count > 0) {
        const char* mark = static_cast<const char*>(std::memchr(bytes, string_mark, count));
        std::size_t run = mark == nullptr ? count : static_cast<std::size_t>(mark - bytes) + 1;
        checked_write_block(bytes, run, output);
        if (mark != nullptr) checked_put_char(string_mark, output);
        bytes += run;
        count -= run;
    }
}

void put_block(CountedText text, std::FILE* output)
{
    if (text.length != 0) checked_write_block(text.text, text.length, output);
}

const char* text_or_empty(const char* text) { return text == nullptr ? "" : text; }

// The Deltas that the tree walk has reached, so that a record named twice
// (or a next chain that loops back) is written once and the walk ends.
// Open addressing over a power-of-two table, at most half full.
struct VisitedSet {
    const Delta** slots = nullptr;
    std::size_t capacity = 0;
    std::size_t count = 0;
};

std::size_t slot_of(const Delta* delta, std::size_t capacity)
{
    auto key = reinterpret_cast<std::uintptr_t>(delta);
    key ^= key >> 17;
    key *= 0x9E3779B97F4A7C15u;
    return static_cast<std::size_t>(key >> 20) & (capacity - 1);
}

void place_visited(const Delta** slots, std::size_t capacity, const Delta* delta)
{
    std::size_t i = slot_of(delta, capacity);
    while (slots[i] != nullptr) i = (i + 1) & (capacity - 1);
    slots[i] = delta;
}

// Adds the Delta and returns true, or returns false when it was there.
bool add_visited(VisitedSet& set, const Delta* delta)
{
    if (set.capacity != 0) {
        for (std::size_t i = slot_of(delta, set.capacity); set.slots[i] != nullptr; i = (i + 1) & (set.capacity - 1)) {
            if (set.slots[i] == delta) return false;
        }
    }
    if (2 * (set.count + 1) > set.capacity) {
        std::size_t capacity = set.capacity == 0 ? 64 : 2 * set.capacity;
        auto** slots = static_cast<const Delta**>(allocate_checked(capacity * sizeof(const Delta*)));
        for (std::size_t i = 0; i < capacity; ++i) slots[i] = nullptr;
        for (std::size_t i = 0; i < set.capacity; ++i) {
            if (set.slots[i] != nullptr) place_visited(slots, capacity, set.slots[i]);
        }
        free_checked(set.slots);
        set.slots = slots;
        set.capacity = capacity;
    }
    place_visited(set.slots, set.capacity, delta);
    ++set.count;
    return true;
}

// A stack of Deltas still to walk, grown by doubling.
struct PendingStack {
    const Delta** items = nullptr;
    std::size_t capacity = 0;
    std::size_t count = 0;
};

void push_pending(PendingStack& stack, const Delta* delta)
{
    if (stack.count == stack.capacity) {
        stack.capacity = stack.capacity == 0 ? 64 : 2 * stack.capacity;
        stack.items = static_cast<const Delta**>(reallocate_checked(stack.items, stack.capacity * sizeof(const Delta*)));
    }
    stack.items[stack.count++] = delta;
}

// Copies the lines that an insertion adds. Returns 1 when they were all
// there, 0 when the input ended in the last of them (the text is then
// complete); the input ending in an earlier line is fatal.
int copy_inserted_lines(std::FILE* input, std::uint32_t lines, std::FILE* output)
{
    char chunk[copy_block_size];
    std::size_t used = 0;
    for (std::uint32_t line = 1; line <= lines; ++line) {
        int c;
        do {
            c = std::getc(input);
            if (c == EOF) {
                put_string_bytes(chunk, used, output);
                if (line < lines) report_fatal("unexpected EOF in diff output");
                return 0;
            }
            if (used == copy_block_size) {
                put_string_bytes(chunk, used, output);
                used = 0;
            }
            chunk[used++] = static_cast<char>(c);
        } while (c != '\n');
    }
    put_string_bytes(chunk, used, output);
    return 1;
}

void copy_whole_text(std::FILE* input, std::FILE* output)
{
    char chunk[copy_block_size];
    std::size_t got;
    while ((got = std::fread(chunk, 1, copy_block_size, input)) != 0) put_string_bytes(chunk, got, output);
}

void copy_edit_script(std::FILE* input, std::FILE* output)
{
    EditCommand command;
    start_edit_script(command);
    for (;;) {
        int kind = read_edit_command(input, end_of_input, output, command);
        if (kind < 0) return;
        if (kind == 1 && copy_inserted_lines(input, command.line_count, output) == 0) return;
    }
}

}  // namespace

void write_admin_header(std::FILE* output)
{
    const AdminHeader& h = admin_header;
    checked_print(output, "%s\t%s;\n", "head", h.head_delta == nullptr ? "" : text_or_empty(h.head_delta->number));
    // Format version 3 has no default branch.
    if (h.default_branch != nullptr && version_offset >= -1)
        checked_print(output, "%s\t%s;\n", "branch", h.default_branch);
    checked_put_text("access", output);
    for (const AccessEntry* e = h.access_entries; e != nullptr; e = e->next) checked_print(output, "\n\t%s", e->login);
    checked_print(output, ";\n%s", "symbols");
    for (const SymbolBinding* b = h.symbol_bindings; b != nullptr; b = b->next)
        checked_print(output, "\n\t%s:%s", b->name, b->number);
    checked_print(output, ";\n%s", "locks");
    for (const LockEntry* l = h.lock_entries; l != nullptr; l = l->next)
        checked_print(output, "\n\t%s:%s", l->login, l->delta->number);
    if (h.strict_flag != 0) checked_print(output, "; %s", "strict");
    checked_put_text(";\n", output);
    if (h.comment_leader.length != 0) {
        checked_print(output, "%s\t%c", "comment", string_mark);
        put_string_bytes(h.comment_leader.text, h.comment_leader.length, output);
        checked_print(output, "%c;\n", string_mark);
    }
    if (h.expand_mode > 0 && h.expand_mode < static_cast<int>(std::size(expand_mode_names)))
        checked_print(output, "%s\t%c%s%c;\n", "expand", string_mark, expand_mode_names[h.expand_mode], string_mark);
    put_block(h.header_phrases, output);
    checked_put_char('\n', output);
}

void write_delta_record(const Delta* delta, std::FILE* output)
{
    if (delta == nullptr) return;
    checked_print(output, "\n%s\n%s\t%s;\t%s %s;\t%s %s;\nbranches", delta->number, "date", text_or_empty(delta->date),
                  "author", text_or_empty(delta->author), "state", text_or_empty(delta->state));
    for (const BranchLink* b = delta->branches; b != nullptr; b = b->next)
        checked_print(output, "\n\t%s", b->delta->number);
    checked_print(output, ";\n%s\t%s;\n", "next", delta->next == nullptr ? "" : delta->next->number);
    put_block(delta->phrases, output);
}

void write_delta_tree(const Delta* delta, std::FILE* output)
{
    // Depth first: a record, then everything along its next link, then each
    // of its branches in list order. An explicit stack keeps a trunk of tens
    // of thousands of revisions off the call stack.
    PendingStack pending;
    VisitedSet visited;
    if (delta != nullptr) push_pending(pending, delta);
    while (pending.count != 0) {
        const Delta* d = pending.items[--pending.count];
        if (!add_visited(visited, d)) continue;
        if (d->selected != 0) write_delta_record(d, output);
        // Pushed in reverse, so that the next link comes off first and the
        // branches follow in their list order.
        std::size_t first = pending.count;
        if (d->next != nullptr) push_pending(pending, d->next);
        for (const BranchLink* b = d->branches; b != nullptr; b = b->next) {
            if (b->delta != nullptr) push_pending(pending, b->delta);
        }
        for (std::size_t i = first, j = pending.count; i + 1 < j; ++i, --j) std::swap(pending.items[i], pending.items[j - 1]);
    }
    free_checked(pending.items);
    free_checked(visited.slots);
}

int write_delta_text(const char* number, CountedText log, std::FILE* input, std::FILE* output, bool edit_script)
{
    checked_print(output, "\n\n%s\n%s\n", number, "log");
    checked_put_char(string_mark, output);
    put_string_bytes(log.text, log.length, output);
    checked_print(output, "\n%c\n%s\n%c", string_mark, "text", string_mark);
    if (edit_script)
        copy_edit_script(input, output);
    else
        copy_whole_text(input, output);
    checked_print(output, "%c\n", string_mark);
    return 1;
}

int write_delta_text_from_file(const char* number, CountedText log, const char* input_name, std::FILE* output,
                               bool edit_script)
{
    std::FILE* input = std::fopen(input_name, "r");
    if (input == nullptr) {
        report_system_error(input_name);
        return 0;
    }
    write_delta_text(number, log, input, output, edit_script);
    close_checked(input);
    return 1;
}

// --- edit-script reader ----------------------------------------------------------

void start_edit_script(EditCommand& command)
{
    command.lowest_line = 0;
    command.deleted_end = 0;
}

namespace {

// Skips the blanks of a command line; only spaces count.
const char* skip_spaces(const char* p)
{
    while (*p == ' ') ++p;
    return p;
}

// Reads a run of digits into 32 bits, wrapping as the counters do.
const char* read_decimal(const char* p, std::uint32_t& value)
{
    value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<std::uint32_t>(*p - '0');
    return p;
}

}  // namespace

int read_edit_command(std::FILE* input, int stop_char, std::FILE* echo, EditCommand& command)
{
    int c = std::getc(input);
    if (c == stop_char) {
        if (c != end_of_input && echo != nullptr) checked_put_char(c, echo);
        return -1;
    }

    // The line and its NUL; the newline is not kept.
    char line[edit_line_limit + 1];
    std::size_t length = 0;
    while (c != '\n') {
        if (c == EOF) report_fatal("unexpected EOF in diff output");
        if (length == edit_line_limit) report_fatal("diff output command line too long");
        line[length++] = static_cast<char>(c);
        c = std::getc(input);
    }
    line[length] = '\0';
    // A script inside an archive string spans archive lines.
    if (stop_char != end_of_input) ++archive_line;

    char letter = line[0];
    const char* p = skip_spaces(line + (length > 0 ? 1 : 0));
    if ((letter != 'a' && letter != 'd') || *p < '0' || *p > '9') report_fatal("bad diff output: %s", line);
    std::uint32_t number = 0;
    std::uint32_t count = 0;
    p = read_decimal(p, number);
    read_decimal(skip_spaces(p), count);
    if (count == 0) report_fatal("incorrect range %lu in diff output: %s", static_cast<unsigned long>(count), line);

    if (letter == 'a') {
        if (number < command.lowest_line) report_fatal("backward insertion in diff output: %s", line);
        command.lowest_line = number + 1;
    } else {
        if (number < command.lowest_line || number < command.deleted_end)
            report_fatal("backward deletion in diff output: %s", line);
        command.lowest_line = number;
        command.deleted_end = number + count;
    }
    if (echo != nullptr) checked_print(echo, "%s\n", line);
    command.line_number = number;
    command.line_count = count;
    return letter == 'a' ? 1 : 0;
}

}  // namespace dvk
