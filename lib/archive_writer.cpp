// The archive writer.
#include "lib/archive_writer.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "lib/diagnostics.h"
#include "lib/edit_script.h"
#include "lib/memory.h"
#include "lib/records.h"
#include "platform/platform.h"

namespace dvk {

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
        for (std::size_t i = slot_of(delta, set.capacity); set.slots[i] != nullptr;
             i = (i + 1) & (set.capacity - 1)) {
            if (set.slots[i] == delta) return false;
        }
    }
    if (2 * (set.count + 1) > set.capacity) {
        std::size_t capacity = set.capacity == 0 ? 64 : 2 * set.capacity;
        auto** slots =
            static_cast<const Delta**>(allocate_checked(capacity * sizeof(const Delta*)));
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
        stack.items = static_cast<const Delta**>(
            reallocate_checked(stack.items, stack.capacity * sizeof(const Delta*)));
    }
    stack.items[stack.count++] = delta;
}

// Copies the lines that an insertion adds. Returns 1 when they were all
// there, 0 when the input ended in the last of them (the text is then
// complete); the input ending in an earlier line is fatal.
int copy_inserted_lines(std::FILE* input, std::uint64_t lines, std::FILE* output)
{
    char chunk[copy_block_size];
    std::size_t used = 0;
    for (std::uint64_t line = 1; line <= lines; ++line) {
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
    while ((got = std::fread(chunk, 1, copy_block_size, input)) != 0)
        put_string_bytes(chunk, got, output);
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

void write_admin_header(const AdminHeader& h, std::FILE* output)
{
    checked_print(output, "%s\t%s;\n", "head",
                  h.head_delta == nullptr ? "" : text_or_empty(h.head_delta->number));
    // Format version 3 has no default branch.
    if (h.default_branch != nullptr && settings.version_offset >= -1)
        checked_print(output, "%s\t%s;\n", "branch", h.default_branch);
    checked_put_text("access", output);
    for (const AccessEntry* e = h.access_entries; e != nullptr; e = e->next)
        checked_print(output, "\n\t%s", e->login);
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
    if (h.expand_mode != ExpandMode::kv)
        checked_print(output, "%s\t%c%s%c;\n", "expand", string_mark,
                      expand_mode_name(h.expand_mode), string_mark);
    put_block(h.header_phrases, output);
    checked_put_char('\n', output);
}

void write_delta_record(const Delta* delta, std::FILE* output)
{
    if (delta == nullptr) return;
    checked_print(output, "\n%s\n%s\t%s;\t%s %s;\t%s %s;\nbranches", delta->number, "date",
                  text_or_empty(delta->date), "author", text_or_empty(delta->author), "state",
                  text_or_empty(delta->state));
    for (const BranchLink* b = delta->branches; b != nullptr; b = b->next)
        checked_print(output, "\n\t%s", b->delta->number);
    checked_print(output, ";\n%s\t%s;\n", "next",
                  delta->next == nullptr ? "" : delta->next->number);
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
        for (std::size_t i = first, j = pending.count; i + 1 < j; ++i, --j)
            std::swap(pending.items[i], pending.items[j - 1]);
    }
    free_checked(pending.items);
    free_checked(visited.slots);
}

int write_delta_text(const char* number, CountedText log, std::FILE* input, std::FILE* output,
                     bool edit_script)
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

int write_delta_text_from_file(const char* number, CountedText log, const char* input_name,
                               std::FILE* output, bool edit_script)
{
    std::FILE* input = nullptr;
    int code = platform::open_stream(input_name, "r", input);
    if (code != 0) {
        report_system_error(input_name, code);
        return 0;
    }
    write_delta_text(number, log, input, output, edit_script);
    close_checked(input);
    return 1;
}

}  // namespace dvk
