// Revision texts: the head's text read whole, each older text made by
// applying an edit script to the text before it on the path.
#include "lib/revision_text.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/archive_reader.h"
#include "lib/byte_mask.h"
#include "lib/diagnostics.h"
#include "lib/edit_script.h"
#include "lib/memory.h"
#include "lib/tokens.h"
#include "platform/platform.h"

namespace dvk {

// Everything a text is made of lives from one archive to the next, and is
// released as a whole when the next one starts.
namespace {

// --- storage -----------------------------------------------------------------

// A block of plain memory for decoded line texts; chained for release.
struct ArenaBlock {
    ArenaBlock* next;
    std::size_t size;
    std::size_t used;
};

// A block of line ids. A text lists its blocks in order (see below).
constexpr std::uint32_t block_ids = 64;

struct Block {
    std::uint32_t ids[block_ids];  // a free block links the next free one in ids[0]
};

// A text: the blocks that hold its line ids, in order, with their line
// counts, and the lines of each group of consecutive blocks. One allocation
// holds the three tables; the line counts past the last block are 0, so
// that a group's sum never needs to know where the text ends.
struct TextRecord {
    std::uint32_t* blocks;
    std::uint32_t* lines;
    std::uint32_t* group_lines;
    std::uint32_t count;     // blocks listed
    std::uint32_t shift;     // the blocks of a group, as a shift
    std::uint32_t capacity;  // blocks the tables have room for, whole groups
    std::uint32_t total;     // lines
    std::uint32_t next_free;
};

struct TextStore {
    ArenaBlock* arena = nullptr;
    // Every line read so far: the head's lines, then the lines that each
    // edit script inserts, block after block. Texts refer to runs of this
    // table by 32-bit index.
    Line* lines = nullptr;
    std::uint32_t line_total = 0;
    std::uint32_t line_capacity = 0;
    std::uint32_t lines_provided = 0;
    // The pool of blocks that texts are made of, and the records of the
    // texts; entry 0 of each is never used, so that 0 can mean none.
    Block* blocks = nullptr;
    std::uint32_t blocks_used = 1;
    std::uint32_t block_capacity = 0;
    std::uint32_t blocks_provided = 0;
    std::uint32_t free_blocks = 0;
    TextRecord* texts = nullptr;
    std::uint32_t texts_used = 1;
    std::uint32_t text_capacity = 0;
    std::uint32_t free_texts = 0;  // chained through `next_free`
    // The blocks that an insertion spills over, in order, and their lines,
    // on their way into the text's list.
    std::vector<std::uint32_t> spilled;
    std::vector<std::uint32_t> spilled_lines;
    // Where compact_lines gathers the lines of the text it keeps.
    Line* gathered = nullptr;
    std::uint32_t gathered_capacity = 0;
    // The text that an edit script made last (0 when none is known) and
    // whether its last line lacks a newline, which the script's checks found
    // out: the next script on it need not look again.
    std::uint32_t open_known_text = 0;
    bool open_known = false;
};

TextStore store;

constexpr std::size_t arena_block_size = 64 * 1024;

void* arena_allocate(std::size_t size)
{
    constexpr std::size_t align = alignof(std::max_align_t);
    size = (size + align - 1) / align * align;
    if (store.arena == nullptr || store.arena->size - store.arena->used < size) {
        std::size_t room = size > arena_block_size ? size : arena_block_size;
        constexpr std::size_t header = (sizeof(ArenaBlock) + align - 1) / align * align;
        auto* block = static_cast<ArenaBlock*>(allocate_checked(header + room));
        block->next = store.arena;
        block->size = header + room;
        block->used = header;
        store.arena = block;
    }
    void* place = reinterpret_cast<char*>(store.arena) + store.arena->used;
    store.arena->used += size;
    return place;
}

void release_arena()
{
    while (store.arena != nullptr) {
        ArenaBlock* next = store.arena->next;
        free_checked(store.arena);
        store.arena = next;
    }
}

// Tables grow into memory that is provided a stretch at a time, ahead of
// being written (see provide_pages): `provided` counts the entries provided so
// far. Each stretch is as long as the table's used part, so that a small text
// pays for no more pages than it fills.
template <typename T>
void provide_ahead(T* table, std::uint32_t used, std::uint32_t capacity, std::uint32_t& provided)
{
    if (used < provided) return;
    constexpr std::uint32_t least = 4096 / sizeof(T);
    std::uint32_t stretch = used > least ? used : least;
    std::uint32_t end = capacity - used < stretch ? capacity : used + stretch;
    platform::provide_pages(table + used, (end - used) * sizeof(T));
    provided = end;
}

// Makes room in the line table for `more` lines.
void grow_lines(std::uint32_t more)
{
    while (store.line_capacity - store.line_total < more) {
        if (store.line_capacity > UINT32_MAX / 2) report_fatal("out of memory");
        // Pages not written cost nothing: a first table large enough for
        // most texts spares the copies of growing to it.
        store.line_capacity = store.line_capacity == 0 ? 64 * 1024 : store.line_capacity * 2;
        store.lines =
            static_cast<Line*>(reallocate_checked(store.lines, store.line_capacity * sizeof(Line)));
    }
    while (store.lines_provided - store.line_total < more)
        provide_ahead(store.lines, store.lines_provided, store.line_capacity, store.lines_provided);
}

inline void add_line(const char* text, std::size_t length)
{
    if (store.line_total >= store.lines_provided) grow_lines(1);
    store.lines[store.line_total++] = Line{text, length};
}

}  // namespace

// --- the text as a list of blocks of line ids -------------------------------
// A text is a sequence of line ids (entries of the line table) held in order
// in small blocks. The text's record lists the blocks in order with their
// line counts, and keeps the lines of each group of a few consecutive
// blocks: a place is found by stepping over whole groups and then over the
// blocks of one group, in tables that lie together. An edit script's
// commands come in increasing line order, so one walk serves a whole
// script: a cursor stays on the group of the last command, and each command
// moves it on and then shifts the ids of one small block. A command thus
// costs a group's worth of counts and a block's worth of ids, and a script
// one step a group, however long the text; no text is copied. (Runs of consecutive lines saved nothing here: a long history's
// scripts cut a text into nearly as many runs as lines, and finding a place
// among them cost a scan that grew with the lines times the revisions.)
//
// Blocks live in one pool and are named by index (0 is none). A block that
// overflows hands its ids after the place, and the new ones, to new blocks
// listed after it. Deletions leave blocks thin or empty where they are, and
// the walk steps over them; once a script leaves a text with more blocks than
// twice what its lines fill, its blocks are packed again: emptied blocks go
// back to the pool and neighbours that fit in one are joined.

namespace {

// New blocks are filled with this many ids and neighbours joined up to it,
// which leaves room for a few insertions before a block overflows.
constexpr std::uint32_t block_fill = 48;
// Blocks per group, as a shift: a script steps over every group after its
// first place, and each command over about half a group's blocks, so a long
// text's groups are longer (see group_shift_for).
constexpr std::uint32_t least_group_shift = 2;
constexpr std::uint32_t largest_group_shift = 3;
constexpr std::uint32_t largest_group_size = 1u << largest_group_shift;
// What the table of group lines holds after the last group, so that the walk
// over groups stops there with no test of its own: no text has as many lines.
constexpr std::uint32_t group_end = UINT32_MAX;

// The groups of a text of `blocks` blocks, grouped by `shift` so far: eight
// blocks each from 256 blocks (some 12,000 lines) on, so that the walk over
// groups stays short, and four below 192, so that each command's walk inside
// a group does; in between, as they are, so that a text whose length wavers
// there is not grouped afresh again and again.
std::uint32_t group_shift_for(std::uint32_t blocks, std::uint32_t shift)
{
    return blocks >= 256 ? largest_group_shift : blocks < 192 ? least_group_shift : shift;
}

// The entries of the table of group lines for `capacity` blocks in the
// shortest groups, with the end mark.
std::uint32_t group_room(std::uint32_t capacity) { return (capacity >> least_group_shift) + 1; }

// A new block, its ids not set. The pool may move: references into it do
// not live across this call.
std::uint32_t take_block()
{
    std::uint32_t b = store.free_blocks;
    if (b != 0) {
        store.free_blocks = store.blocks[b].ids[0];
        return b;
    }
    if (store.blocks_used >= store.block_capacity) {
        // More blocks than lines can never be alive at once; the limit only
        // guards the index against an archive of billions of lines.
        if (store.block_capacity > UINT32_MAX / 2) report_fatal("out of memory");
        store.block_capacity = store.block_capacity == 0 ? 64 : store.block_capacity * 2;
        store.blocks = static_cast<Block*>(
            reallocate_checked(store.blocks, store.block_capacity * sizeof(Block)));
    }
    provide_ahead(store.blocks, store.blocks_used, store.block_capacity, store.blocks_provided);
    return store.blocks_used++;
}

void free_block(std::uint32_t b)
{
    store.blocks[b].ids[0] = store.free_blocks;
    store.free_blocks = b;
}

// Makes room in text `t`'s tables for `more` blocks beyond those listed.
void reserve_blocks(TextRecord& t, std::uint32_t more)
{
    if (t.capacity - t.count >= more) return;
    if (t.count > UINT32_MAX / 4 - more) report_fatal("out of memory");
    std::uint32_t capacity = (t.count + more) * 2;
    capacity = (capacity + largest_group_size - 1) / largest_group_size * largest_group_size;
    std::uint32_t groups = group_room(capacity);
    auto* tables = static_cast<std::uint32_t*>(
        allocate_checked((2 * std::size_t{capacity} + groups) * sizeof(std::uint32_t)));
    std::uint32_t* lines = tables + capacity;
    std::uint32_t* group_lines = lines + capacity;
    if (t.capacity != 0) {
        std::memcpy(tables, t.blocks, t.count * sizeof(std::uint32_t));
        std::memcpy(lines, t.lines, t.count * sizeof(std::uint32_t));
        std::memcpy(group_lines, t.group_lines, group_room(t.capacity) * sizeof(std::uint32_t));
        free_checked(t.blocks);
    }
    std::memset(lines + t.count, 0, (capacity - t.count) * sizeof(std::uint32_t));
    std::uint32_t old_groups = t.capacity == 0 ? 0 : group_room(t.capacity);
    std::memset(group_lines + old_groups, 0, (groups - old_groups) * sizeof(std::uint32_t));
    t.blocks = tables;
    t.lines = lines;
    t.group_lines = group_lines;
    t.capacity = capacity;
}

// A new text with no blocks.
std::uint32_t take_text()
{
    std::uint32_t text = store.free_texts;
    if (text != 0) {
        store.free_texts = store.texts[text].next_free;
    } else {
        if (store.texts_used >= store.text_capacity) {
            if (store.text_capacity > UINT32_MAX / 2) report_fatal("out of memory");
            store.text_capacity = store.text_capacity == 0 ? 16 : store.text_capacity * 2;
            store.texts = static_cast<TextRecord*>(
                reallocate_checked(store.texts, store.text_capacity * sizeof(TextRecord)));
        }
        text = store.texts_used++;
        store.texts[text] = TextRecord{};
    }
    TextRecord& t = store.texts[text];
    t.count = 0;
    t.total = 0;
    if (t.capacity != 0) {
        std::memset(t.lines, 0, t.capacity * sizeof(std::uint32_t));
        std::memset(t.group_lines, 0, group_room(t.capacity) * sizeof(std::uint32_t));
    }
    t.shift = least_group_shift;
    return text;
}

// Gives the text's blocks back to the pool; its tables are kept for the next
// text.
void free_text(std::uint32_t text)
{
    if (text == store.open_known_text) store.open_known_text = 0;
    TextRecord& t = store.texts[text];
    for (std::uint32_t s = 0; s < t.count; ++s) free_block(t.blocks[s]);
    t.next_free = store.free_texts;
    store.free_texts = text;
}

// Sums the lines of the groups from the one of block `from` on, and marks
// the end of the last.
void sum_groups(TextRecord& t, std::uint32_t from)
{
    std::uint32_t size = 1u << t.shift;
    std::uint32_t groups = (t.count + size - 1) >> t.shift;
    // Each group size has a loop of its own, so that the sum of one group
    // is a few additions with no loop of its own: a spill re-sums every
    // group after its block.
    auto sum_all = [&]<std::uint32_t shift>() {
        for (std::uint32_t g = from >> shift; g < groups; ++g) {
            const std::uint32_t* lines = t.lines + (std::size_t{g} << shift);
            std::uint32_t sum = 0;
            for (std::uint32_t k = 0; k < (1u << shift); ++k) sum += lines[k];
            t.group_lines[g] = sum;
        }
    };
    if (t.shift == least_group_shift)
        sum_all.template operator()<least_group_shift>();
    else
        sum_all.template operator()<largest_group_shift>();
    t.group_lines[groups] = group_end;
}

// Groups the text's blocks afresh, as many to a group as its length wants.
void regroup(TextRecord& t)
{
    std::memset(t.group_lines, 0, group_room(t.capacity) * sizeof(std::uint32_t));
    t.shift = group_shift_for(t.count, t.shift);
    sum_groups(t, 0);
}

// Lists block `b`, holding `lines` ids, after the text's last block.
void append_block(TextRecord& t, std::uint32_t b, std::uint32_t lines)
{
    reserve_blocks(t, 1);
    t.blocks[t.count] = b;
    t.lines[t.count] = lines;
    std::uint32_t g = t.count >> t.shift;
    if ((t.count & ((1u << t.shift) - 1)) == 0) {
        t.group_lines[g] = lines;
        t.group_lines[g + 1] = group_end;
    } else {
        t.group_lines[g] += lines;
    }
    ++t.count;
    t.total += lines;
}

std::uint32_t text_lines(std::uint32_t text) { return text == 0 ? 0 : store.texts[text].total; }

// Whether the last line of a text lacks its newline; an empty block may
// follow it.
bool last_line_open(std::uint32_t text)
{
    if (text == 0) return false;
    const TextRecord& t = store.texts[text];
    if (t.total == 0) return false;
    std::uint32_t s = t.count - 1;
    while (t.lines[s] == 0) --s;
    return line_is_open(store.lines[store.blocks[t.blocks[s]].ids[t.lines[s] - 1]]);
}

// After a script: an emptied text goes, and a text with many thin blocks has
// its blocks packed again.
std::uint32_t tidy(std::uint32_t text)
{
    if (text == 0) return 0;
    TextRecord& t = store.texts[text];
    if (t.total == 0) {
        free_text(text);
        return 0;
    }
    // Packed neighbours hold more than block_fill ids between them. A text
    // that grew or shrank past the length where its groups change size is
    // grouped afresh here, between scripts, where no cursor stands on it.
    if (t.count <= t.total / (block_fill / 2) + 4) {
        if (t.shift != group_shift_for(t.count, t.shift)) regroup(t);
        return text;
    }
    std::uint32_t kept = 0;
    for (std::uint32_t s = 0; s < t.count; ++s) {
        std::uint32_t b = t.blocks[s];
        std::uint32_t lines = t.lines[s];
        if (lines != 0 && kept != 0 && t.lines[kept - 1] + lines <= block_fill) {
            std::uint32_t& joined = t.lines[kept - 1];
            std::memcpy(store.blocks[t.blocks[kept - 1]].ids + joined, store.blocks[b].ids,
                        lines * sizeof(std::uint32_t));
            joined += lines;
            lines = 0;
        }
        if (lines == 0) {
            free_block(b);
            continue;
        }
        t.blocks[kept] = b;
        t.lines[kept] = lines;
        ++kept;
    }
    std::memset(t.lines + kept, 0, (t.count - kept) * sizeof(std::uint32_t));
    t.count = kept;
    regroup(t);
    return text;
}

// Where a script's commands stand in the text that they change: a group,
// the lines before it, and a block of it. A change leaves the groups before
// the cursor's as they were, so the next command's search goes on from
// there.
struct Cursor {
    std::uint32_t text;
    std::uint32_t group;
    std::uint32_t group_start;  // lines before the group
    std::uint32_t slot;         // the block's place in the list
};

// Moves the cursor to the block that holds the place after the first `place`
// lines of the text (the last block when the text has fewer), and returns the
// place's index in it. Places come in increasing order; one before the
// cursor's group starts the walk again from the first group.
inline std::uint32_t seek(Cursor& cursor, std::uint32_t place)
{
    const TextRecord& t = store.texts[cursor.text];
    if (place < cursor.group_start) {
        cursor.group = 0;
        cursor.group_start = 0;
    }
    // In locals: the cursor could alias the tables as far as the compiler
    // knows, and would be stored at every step.
    std::uint32_t rest = place - cursor.group_start;
    const std::uint32_t* group = t.group_lines + cursor.group;
    while (rest >= *group) rest -= *group++;
    auto g = static_cast<std::uint32_t>(group - t.group_lines);
    if (*group == group_end) {
        // At or past the text's end: the end of its last block.
        cursor.group = g - 1;
        cursor.group_start = t.total - t.group_lines[g - 1];
        cursor.slot = t.count - 1;
        return t.lines[t.count - 1];
    }
    cursor.group = g;
    cursor.group_start = place - rest;
    // The group's lines end after the place: the walk stops inside it.
    const std::uint32_t* block = t.lines + (std::size_t{g} << t.shift);
    while (rest >= *block) rest -= *block++;
    auto s = static_cast<std::uint32_t>(block - t.lines);
    cursor.slot = s;
    return rest;
}

// Inserts as spill_ids does when the ids that block `s` has no room for fit
// in front of the next block's: the block keeps its ids up to the fill (or
// up to the place, when that lies beyond), and the next takes the rest. No
// block is listed anew, so only the two blocks' groups change; false when
// they do not fit.
bool spill_into_next(TextRecord& t, std::uint32_t s, std::uint32_t i, std::uint32_t first,
                     std::uint32_t count)
{
    if (s + 1 >= t.count || count > block_ids) return false;
    std::uint32_t have = t.lines[s];
    std::uint32_t keep = i > block_fill ? i : block_fill;
    std::uint32_t moved = have + count - keep;
    std::uint32_t next_have = t.lines[s + 1];
    if (moved > block_ids - next_have) return false;
    // The ids after the place, new and then old: at most a block's worth
    // stays and a block's worth moves.
    std::uint32_t after[2 * block_ids];
    std::uint32_t* ids = store.blocks[t.blocks[s]].ids;
    for (std::uint32_t k = 0; k < count; ++k) after[k] = first + k;
    std::memcpy(after + count, ids + i, (have - i) * sizeof(std::uint32_t));
    std::memcpy(ids + i, after, (keep - i) * sizeof(std::uint32_t));
    std::uint32_t* next_ids = store.blocks[t.blocks[s + 1]].ids;
    std::memmove(next_ids + moved, next_ids, next_have * sizeof(std::uint32_t));
    std::memcpy(next_ids, after + (keep - i), moved * sizeof(std::uint32_t));
    t.lines[s] = keep;
    t.lines[s + 1] = next_have + moved;
    t.group_lines[s >> t.shift] += keep - have;
    t.group_lines[(s + 1) >> t.shift] += moved;
    return true;
}

// Inserts the lines [first, first + count) of the line table at index `i`
// of the text's block `s`, which they overflow (the text's line count
// includes them already): into the next block when it has room (see
// spill_into_next), or else the new ids and then the block's ids after the
// place fill it up to the fill and then new blocks, listed after it. Rare
// next to the insertions that fit: kept out of the way of their code.
[[gnu::noinline]] void spill_ids(TextRecord& t, std::uint32_t s, std::uint32_t i,
                                 std::uint32_t first, std::uint32_t count)
{
    if (spill_into_next(t, s, i, first, count)) return;
    std::uint32_t have = t.lines[s];
    std::uint32_t b = t.blocks[s];
    std::uint32_t tail[block_ids];
    std::uint32_t tail_count = have - i;
    std::memcpy(tail, store.blocks[b].ids + i, tail_count * sizeof(std::uint32_t));
    std::vector<std::uint32_t>& spilled = store.spilled;
    std::vector<std::uint32_t>& spilled_lines = store.spilled_lines;
    spilled.clear();
    spilled_lines.clear();
    std::uint32_t filled = i;
    std::uint32_t own_lines = 0;
    auto next_block = [&] {
        if (spilled.empty())
            own_lines = filled;
        else
            spilled_lines.push_back(filled);
        b = take_block();
        spilled.push_back(b);
        filled = 0;
    };
    for (std::uint32_t k = 0; k < count;) {
        if (filled >= block_fill) next_block();
        std::uint32_t room = block_fill - filled;
        std::uint32_t take = count - k < room ? count - k : room;
        std::uint32_t* ids = store.blocks[b].ids + filled;
        for (std::uint32_t j = 0; j < take; ++j) ids[j] = first + k + j;
        filled += take;
        k += take;
    }
    for (std::uint32_t k = 0; k < tail_count;) {
        if (filled >= block_fill) next_block();
        std::uint32_t room = block_fill - filled;
        std::uint32_t take = tail_count - k < room ? tail_count - k : room;
        std::memcpy(store.blocks[b].ids + filled, tail + k, take * sizeof(std::uint32_t));
        filled += take;
        k += take;
    }
    // At least one block spilled: the ids after the place outnumber a block.
    spilled_lines.push_back(filled);
    auto more = static_cast<std::uint32_t>(spilled.size());
    reserve_blocks(t, more);
    std::uint32_t after = t.count - (s + 1);
    std::memmove(t.blocks + s + 1 + more, t.blocks + s + 1, after * sizeof(std::uint32_t));
    std::memmove(t.lines + s + 1 + more, t.lines + s + 1, after * sizeof(std::uint32_t));
    std::memcpy(t.blocks + s + 1, spilled.data(), more * sizeof(std::uint32_t));
    std::memcpy(t.lines + s + 1, spilled_lines.data(), more * sizeof(std::uint32_t));
    t.lines[s] = own_lines;
    t.count += more;
    sum_groups(t, s);
}

// Inserts the lines [first, first + count) of the line table at the place
// after the first `place` lines.
void insert_ids(Cursor& cursor, std::uint32_t place, std::uint32_t first, std::uint32_t count)
{
    std::uint32_t i = seek(cursor, place);
    TextRecord& t = store.texts[cursor.text];
    std::uint32_t s = cursor.slot;
    t.total += count;
    std::uint32_t have = t.lines[s];
    std::uint32_t b = t.blocks[s];
    if (have + count <= block_ids) {
        std::uint32_t* ids = store.blocks[b].ids;
        std::memmove(ids + i + count, ids + i, (have - i) * sizeof(std::uint32_t));
        for (std::uint32_t k = 0; k < count; ++k) ids[i + k] = first + k;
        t.lines[s] = have + count;
        t.group_lines[s >> t.shift] += count;
        return;
    }
    spill_ids(t, s, i, first, count);
}

// Deletes `count` lines from index `i` of the text's block `s` on, or as
// many as there are; the deleted lines go to `removed` when it is given.
// Rare next to deletions inside one block: kept out of the way of their code.
[[gnu::noinline]] void delete_across(TextRecord& t, std::uint32_t s, std::uint32_t i,
                                     std::uint32_t count, std::vector<Line>* removed)
{
    std::uint32_t left = count;
    while (left != 0) {
        std::uint32_t have = t.lines[s];
        if (i == have) {
            // The rest is in the blocks after this one, which the cursor
            // passes over with no lines of theirs before it.
            if (s + 1 == t.count) break;
            ++s;
            i = 0;
            continue;
        }
        std::uint32_t take = have - i < left ? have - i : left;
        std::uint32_t* ids = store.blocks[t.blocks[s]].ids;
        if (removed != nullptr)
            for (std::uint32_t k = 0; k < take; ++k) removed->push_back(store.lines[ids[i + k]]);
        std::memmove(ids + i, ids + i + take, (have - i - take) * sizeof(std::uint32_t));
        t.lines[s] = have - take;
        t.group_lines[s >> t.shift] -= take;
        left -= take;
    }
    t.total -= count - left;
}

// Deletes `count` lines after the first `place` lines, or as many as there are;
// the deleted lines go to `removed` when it is given.
void delete_ids(Cursor& cursor, std::uint32_t place, std::uint32_t count,
                std::vector<Line>* removed)
{
    std::uint32_t i = seek(cursor, place);
    TextRecord& t = store.texts[cursor.text];
    std::uint32_t s = cursor.slot;
    std::uint32_t have = t.lines[s];
    if (removed != nullptr || count > have - i) {
        delete_across(t, s, i, count, removed);
        return;
    }
    std::uint32_t* ids = store.blocks[t.blocks[s]].ids;
    std::memmove(ids + i, ids + i + count, (have - i - count) * sizeof(std::uint32_t));
    t.lines[s] = have - count;
    t.group_lines[s >> t.shift] -= count;
    t.total -= count;
}

// Calls visit for each run of the text's ids that are consecutive in the
// line table.
void visit_runs(std::uint32_t text, LineRunVisitor visit, void* context)
{
    if (text == 0) return;
    const TextRecord& t = store.texts[text];
    std::uint32_t first = 0;  // of the run being gathered
    std::uint32_t next = 0;   // the id that would continue it
    for (std::uint32_t s = 0, count = t.count; s < count; ++s) {
        const std::uint32_t* id = store.blocks[t.blocks[s]].ids;
        const std::uint32_t* end = id + t.lines[s];
        for (; id != end; ++id) {
            if (*id == next) {
                ++next;
                continue;
            }
            if (next != first) visit(store.lines + first, next - first, context);
            first = *id;
            next = first + 1;
        }
    }
    if (next != first) visit(store.lines + first, next - first, context);
}

// --- keeping the line table to the lines in use ---------------------------------
// Each script adds the lines it inserts to the table, and lines deleted later
// stay there: the oldest of 20,000 revisions left 80,000 entries for a text of
// 3,000 lines. Between scripts, once the table holds several times the
// text's lines, the text's lines are moved to the table's front in order and
// its ids renumbered, so the table stays in proportion to the text.

void compact_lines(std::uint32_t text)
{
    constexpr std::uint32_t slack = 16 * 1024;
    std::uint32_t live = text_lines(text);
    if (store.line_total - live < 3 * live + slack) return;
    if (store.gathered_capacity < live) {
        store.gathered_capacity = live;
        store.gathered = static_cast<Line*>(
            reallocate_checked(store.gathered, store.gathered_capacity * sizeof(Line)));
    }
    std::uint32_t next = 0;
    if (text != 0) {
        const TextRecord& t = store.texts[text];
        for (std::uint32_t s = 0; s < t.count; ++s) {
            std::uint32_t* ids = store.blocks[t.blocks[s]].ids;
            for (std::uint32_t i = 0; i < t.lines[s]; ++i) {
                store.gathered[next] = store.lines[ids[i]];
                ids[i] = next++;
            }
        }
    }
    std::memcpy(store.lines, store.gathered, next * sizeof(Line));
    store.line_total = next;
}

void release_blocks()
{
    for (std::uint32_t text = 1; text < store.texts_used; ++text)
        if (store.texts[text].capacity != 0) free_checked(store.texts[text].blocks);
    store.texts_used = 1;
    store.free_texts = 0;
    store.blocks_used = 1;
    store.free_blocks = 0;
    store.open_known_text = 0;
}

// --- reading the texts of the archive --------------------------------------------

// Room in the arena for a line that holds a doubled "@": the reader decodes
// it there, so that it is copied once.
char* line_room(std::size_t size) { return static_cast<char*>(arena_allocate(size)); }

// Adds a line read from an archive string: in place in the archive's bytes
// or in the arena, or copied when it was decoded into the reader's buffer.
void add_string_line(const char* text, std::size_t length, bool decoded)
{
    if (decoded && length != 0) {
        char* copy = static_cast<char*>(arena_allocate(length));
        std::memcpy(copy, text, length);
        text = copy;
    }
    add_line(text, length);
}

// Adds lines that end before `end` from `p` on, found 64 bytes at a time
// and the lines that end in them added together, while more than a few of
// `most` are left; the rest are the caller's. Moves `p` past the lines added
// and returns how many.
[[gnu::noinline]] std::uint64_t add_many_lines(const char*& p, const char* end, std::uint64_t most)
{
    constexpr std::uint64_t few = 2;
    constexpr auto span = static_cast<std::ptrdiff_t>(mask_span);
    const char* place = p;
    if (end - place < span) return 0;
    // The first 64 bytes are read from `p`, and only those up to the next
    // multiple of 64 kept; the others from multiples of 64.
    auto skew = reinterpret_cast<std::uintptr_t>(place) & (mask_span - 1);
    const char* chunk = place;  // the byte of the mask's bit 0
    std::uint64_t ends = byte_mask(place, '\n') & (~std::uint64_t{0} >> skew);
    const char* next_chunk = place + (mask_span - skew);
    // The table's end and room are kept here: stores of lines could
    // otherwise change them as far as the compiler knows.
    Line* line = store.lines + store.line_total;
    const Line* room_end = store.lines + store.lines_provided;
    std::uint64_t added = 0;
    for (;;) {
        if (room_end - line < span) {
            store.line_total = static_cast<std::uint32_t>(line - store.lines);
            grow_lines(mask_span);
            line = store.lines + store.line_total;
            room_end = store.lines + store.lines_provided;
        }
        for (; ends != 0 && added < most; ends &= ends - 1, ++added) {
            const char* next = chunk + std::countr_zero(ends) + 1;
            *line++ = Line{place, static_cast<std::size_t>(next - place)};
            place = next;
        }
        if (most - added <= few || end - next_chunk < span) break;
        chunk = next_chunk;
        ends = aligned_byte_mask(chunk, '\n');
        next_chunk += span;
    }
    store.line_total = static_cast<std::uint32_t>(line - store.lines);
    p = place;
    return added;
}

// Adds the lines of the current string that end before its next "@", up to
// `most` of them, in place in the archive's bytes; returns how many. A few
// lines are found with a search each.
std::uint64_t add_plain_lines(std::uint64_t most)
{
    if (most == 0) return 0;
    std::string_view ahead = plain_string_ahead();
    const char* p = ahead.data();
    const char* end = p + ahead.size();
    std::uint64_t added = most > 2 ? add_many_lines(p, end, most) : 0;
    while (added < most) {
        const auto* newline =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (newline == nullptr) break;
        add_line(p, static_cast<std::size_t>(newline + 1 - p));
        p = newline + 1;
        ++added;
    }
    step_over_lines(p, static_cast<std::uint32_t>(added));
    return added;
}

// The head's text, whole, in blocks filled as new ones are. Its lines stay in
// the archive's bytes; copying them cost a third of a rebuild of the head.
std::uint32_t read_whole_text()
{
    std::uint32_t first = store.line_total;
    // A line with a doubled "@", and the last, are read one at a time.
    const char* text = nullptr;
    std::size_t length = 0;
    bool decoded = false;
    for (;;) {
        add_plain_lines(UINT64_MAX);
        if (!read_string_line(text, length, decoded)) break;
        add_string_line(text, length, decoded);
    }
    if (length != 0) add_string_line(text, length, decoded);
    std::uint32_t count = store.line_total - first;
    if (count == 0) return 0;
    std::uint32_t whole = take_text();
    store.texts[whole].shift =
        group_shift_for((count + block_fill - 1) / block_fill, least_group_shift);
    for (std::uint32_t k = 0; k < count;) {
        std::uint32_t b = take_block();
        std::uint32_t take = count - k < block_fill ? count - k : block_fill;
        for (std::uint32_t j = 0; j < take; ++j) store.blocks[b].ids[j] = first + k + j;
        append_block(store.texts[whole], b, take);
        k += take;
    }
    return whole;
}

// The change that a command at `position` of the old text belongs to: the
// last one when the command touches it, else a new one. The commands come in
// the order of the text, so the lines of a change stay together at the end
// of their tables.
TextChange& change_at(ScriptChanges& changes, std::uint32_t position)
{
    if (!changes.changes.empty()) {
        TextChange& last = changes.changes.back();
        if (position <= last.position + last.deleted) return last;
    }
    TextChange change;
    change.position = position;
    change.first_deleted = static_cast<std::uint32_t>(changes.deleted_lines.size());
    change.first_inserted = static_cast<std::uint32_t>(changes.inserted_lines.size());
    changes.changes.push_back(change);
    return changes.changes.back();
}

void clear_changes(ScriptChanges& changes, std::uint32_t old_lines)
{
    changes.old_lines = old_lines;
    changes.changes.clear();
    changes.deleted_lines.clear();
    changes.inserted_lines.clear();
}

// Applies the edit script of revision `number` (the string whose opening
// "@" is the lookahead) to `text`, and records its changes when asked. Line
// numbers refer to the text before the script; the commands come in
// increasing order, so each command's place in the changing text follows
// from the lines inserted and deleted before it.
std::uint32_t apply_edit_script(std::uint32_t text, const char* number, ScriptChanges* changes)
{
    const std::uint64_t base_lines = text_lines(text);
    if (changes != nullptr) clear_changes(*changes, static_cast<std::uint32_t>(base_lines));
    // Only a text's last line may lack a newline. Before the script that can
    // be its last line; after it, that line if no deletion took it, and the
    // last line that the script inserts if the string ended there.
    bool base_open =
        text != 0 && (text == store.open_known_text ? store.open_known : last_line_open(text));
    store.open_known_text = 0;  // until the script has gone through
    bool inserted_open = false;
    std::uint64_t inserted = 0;
    std::uint64_t deleted = 0;
    std::uint64_t last_deleted_end = 0;  // one after the last line deleted so far
    // An empty text gets one empty block to insert into, which goes again
    // at the end of the script if nothing fills it.
    if (text == 0) {
        std::uint32_t b = take_block();
        text = take_text();
        append_block(store.texts[text], b, 0);
    }
    Cursor cursor{text, 0, 0, 0};
    ScriptWalk walk;
    start_script_walk(walk, number, base_lines);
    for (;;) {
        int kind = next_script_command(walk);
        if (kind < 0) break;
        std::uint64_t at = walk.command.line_number;
        std::uint64_t count = walk.command.line_count;
        if (kind == 0) {
            if (changes != nullptr)
                change_at(*changes, static_cast<std::uint32_t>(at - 1)).deleted +=
                    static_cast<std::uint32_t>(count);
            delete_ids(cursor, static_cast<std::uint32_t>(at - 1 + inserted - deleted),
                       static_cast<std::uint32_t>(count),
                       changes != nullptr ? &changes->deleted_lines : nullptr);
            if (at - 1 + count == base_lines) base_open = false;
            deleted += count;
            last_deleted_end = at + count;
        } else {
            // An insertion may name a line inside the last deletion; only the
            // deleted lines up to it come before it.
            std::uint64_t deleted_after =
                last_deleted_end > at + 1 ? last_deleted_end - (at + 1) : 0;
            std::uint32_t first = store.line_total;
            const char* line = nullptr;
            std::size_t length = 0;
            bool decoded = false;
            // A line with a doubled "@", and a last line that the string's
            // end closes, are read one at a time, with the checks.
            for (;;) {
                walk.lines_left -= add_plain_lines(walk.lines_left);
                if (!next_inserted_line(walk, line, length, decoded)) break;
                add_string_line(line, length, decoded);
            }
            if (changes != nullptr) {
                change_at(*changes, static_cast<std::uint32_t>(at)).inserted +=
                    store.line_total - first;
                changes->inserted_lines.insert(changes->inserted_lines.end(), store.lines + first,
                                               store.lines + store.line_total);
            }
            insert_ids(cursor,
                       static_cast<std::uint32_t>(at + inserted - (deleted - deleted_after)), first,
                       store.line_total - first);
            inserted += count;
            if (!walk.string_open) inserted_open = line_is_open(store.lines[store.line_total - 1]);
        }
    }
    text = tidy(cursor.text);
    int open_lines = (base_open ? 1 : 0) + (inserted_open ? 1 : 0);
    if (open_lines > 1 || (open_lines == 1 && !last_line_open(text)))
        report_archive_fatal("text of revision %s has a line without newline before its end",
                             number);
    // Only the base's last line and the last inserted one may lack their
    // newline: one that did and is still there is the text's last.
    store.open_known_text = text;
    store.open_known = open_lines == 1;
    return text;
}

}  // namespace

namespace {

// The rebuilding of one revision, text after text along its path.
struct PathRebuild {
    const DeltaPathElement* path = nullptr;  // the next revision to build; null after the last
    std::uint32_t text = 0;
    bool have_head = false;
    CountedText log;
};

PathRebuild& rebuild_of(void* context) { return *static_cast<PathRebuild*>(context); }

bool path_done(void* context) { return rebuild_of(context).path == nullptr; }

TextWants path_wants(Delta* delta, void* context)
{
    const DeltaPathElement* path = rebuild_of(context).path;
    bool wanted = delta == path->delta;
    return TextWants{wanted && path->next == nullptr, wanted};
}

void path_log(Delta*, CountedText log, void* context) { rebuild_of(context).log = log; }

void path_text(Delta* delta, void* context)
{
    PathRebuild& rebuild = rebuild_of(context);
    if (!rebuild.have_head) {
        rebuild.text = read_whole_text();
        rebuild.have_head = true;
    } else {
        compact_lines(rebuild.text);
        rebuild.text = apply_edit_script(rebuild.text, delta->number, nullptr);
    }
    rebuild.path = rebuild.path->next;
}

const Delta* path_missing(void* context) { return rebuild_of(context).path->delta; }

}  // namespace

RevisionText build_revision_text(const DeltaPathElement* path)
{
    read_description(false);
    PathRebuild rebuild;
    rebuild.path = path;
    decode_string_lines_into(line_room);
    read_text_section({path_done, path_wants, path_log, path_text, path_missing, &rebuild});
    decode_string_lines_into(nullptr);
    RevisionText result;
    result.root = rebuild.text;
    result.log = rebuild.log;
    return result;
}

void release_revision_texts()
{
    release_arena();
    release_blocks();
    store.line_total = 0;
}

void visit_line_runs(const RevisionText& text, LineRunVisitor visit, void* context)
{
    visit_runs(text.root, visit, context);
}

namespace {

// A text of fresh blocks with the same ids.
std::uint32_t copy_blocks(std::uint32_t text)
{
    if (text == 0) return 0;
    std::uint32_t copy = take_text();
    store.texts[copy].shift = store.texts[text].shift;
    for (std::uint32_t s = 0; s < store.texts[text].count; ++s) {
        // Taking a block or a text may move the pools: both are named by
        // index.
        std::uint32_t fresh = take_block();
        const TextRecord& t = store.texts[text];
        std::memcpy(store.blocks[fresh].ids, store.blocks[t.blocks[s]].ids,
                    t.lines[s] * sizeof(std::uint32_t));
        append_block(store.texts[copy], fresh, t.lines[s]);
    }
    return copy;
}

}  // namespace

RevisionText read_head_text()
{
    RevisionText text;
    decode_string_lines_into(line_room);
    text.root = read_whole_text();
    decode_string_lines_into(nullptr);
    return text;
}

// The line table is not compacted between scripts here, as it is on one
// revision's path: the lines of texts kept for later scripts would go.
RevisionText apply_revision_script(RevisionText text, const char* number, ScriptChanges* changes)
{
    decode_string_lines_into(line_room);
    text.root = apply_edit_script(text.root, number, changes);
    decode_string_lines_into(nullptr);
    return text;
}

void record_whole_text(const RevisionText& text, ScriptChanges& changes)
{
    clear_changes(changes, 0);
    visit_runs(
        text.root,
        [](const Line* run, std::size_t count, void* context) {
            auto& inserted = *static_cast<std::vector<Line>*>(context);
            inserted.insert(inserted.end(), run, run + count);
        },
        &changes.inserted_lines);
    if (changes.inserted_lines.empty()) return;
    TextChange whole;
    whole.inserted = static_cast<std::uint32_t>(changes.inserted_lines.size());
    changes.changes.push_back(whole);
}

RevisionText copy_text(const RevisionText& text)
{
    RevisionText copy = text;
    copy.root = copy_blocks(text.root);
    return copy;
}

std::size_t text_byte_count(const RevisionText& text)
{
    std::size_t total = 0;
    visit_runs(
        text.root,
        [](const Line* run, std::size_t count, void* context) {
            std::size_t& sum = *static_cast<std::size_t*>(context);
            for (std::size_t i = 0; i < count; ++i) sum += run[i].length;
        },
        &total);
    return total;
}

std::uint32_t text_line_count(const RevisionText& text) { return text_lines(text.root); }

Line text_line(const RevisionText& text, std::uint32_t index)
{
    const TextRecord& t = store.texts[text.root];
    std::uint32_t g = 0;
    while (index >= t.group_lines[g]) index -= t.group_lines[g++];
    std::uint32_t s = g << t.shift;
    while (index >= t.lines[s]) index -= t.lines[s++];
    return store.lines[store.blocks[t.blocks[s]].ids[index]];
}

}  // namespace dvk
