// Revision texts: the head's text read whole, each older text made by
// applying an edit script to the text before it on the path.
#include "lib/revision_text.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/archive_reader.h"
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

struct Chunk;

// Everything a text is made of, one instance: it lives from one archive to
// the next and is released as a whole when the next one starts.
struct ChunkHead {
    std::uint32_t next;   // the following block; 0 after the last
    std::uint32_t lines;  // its line ids in use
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
    // The pool of blocks of line ids that texts are chained from; chunks[0] is
    // never used. Each block's link and line count are kept apart from it, in
    // `heads`, so that the walk along a chain reads a few bytes a block, close
    // together.
    Chunk* chunks = nullptr;
    ChunkHead* heads = nullptr;
    std::uint32_t chunks_used = 1;
    std::uint32_t chunk_capacity = 0;
    std::uint32_t chunks_provided = 0;
    std::uint32_t free_chunks = 0;  // chained through `next`
    // Set when a change leaves a block with few ids (or none): the script
    // then ends by tidying the whole chain. Other scripts leave it as it is,
    // well filled, so that a script's cost stays with the blocks it passes.
    bool chunks_thinned = false;
    // The ids a block of the text being changed may hold, and the ids that
    // new blocks are filled with and neighbours joined up to, which leaves
    // room for a few insertions before a block overflows (see size_blocks).
    std::uint32_t block_most = 256;
    std::uint32_t block_fill = 192;
    // Where compact_lines gathers the lines of the text it keeps.
    Line* gathered = nullptr;
    std::uint32_t gathered_capacity = 0;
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

void add_line(const char* text, std::size_t length)
{
    if (store.line_total >= store.lines_provided) {
        if (store.line_total == store.line_capacity) {
            if (store.line_capacity > UINT32_MAX / 2) report_fatal("out of memory");
            // Pages not written cost nothing: a first table large enough for
            // most texts spares the copies of growing to it.
            store.line_capacity = store.line_capacity == 0 ? 64 * 1024 : store.line_capacity * 2;
            store.lines = static_cast<Line*>(
                reallocate_checked(store.lines, store.line_capacity * sizeof(Line)));
        }
        provide_ahead(store.lines, store.line_total, store.line_capacity, store.lines_provided);
    }
    store.lines[store.line_total++] = Line{text, length};
}

}  // namespace

// --- the text as a chain of blocks of line ids ------------------------------------
// A text is a sequence of line ids (entries of the line table) held in order
// in blocks, chained one after the other; the blocks' line counts, kept apart
// from them in `heads`, are the small index that a place is found by. An edit
// script's commands come in increasing line order, so one walk down the chain
// serves a whole script: a cursor stays on the block of the last command, and
// each command moves it on and then shifts the ids of one block. A command
// costs at most a block's worth of ids, however long the text, and no text is
// copied. (Runs of consecutive lines saved nothing here: a long history's
// scripts cut a text into nearly as many runs as lines, and finding a place
// among them cost a scan that grew with the lines times the revisions.)
//
// Blocks live in one pool and name each other by index (0 is none). A block
// that overflows hands its ids after the place to new blocks; after a script
// that left a block thin, emptied blocks go back to the pool and neighbours
// that fit in one are joined, so that a text keeps to few blocks, well filled.

namespace {

// A block's room. How much of it a text uses grows with the text (see
// size_blocks), so that a long text's chain stays short while a short text's
// commands shift few ids.
constexpr std::uint32_t block_ids = 512;

// Sizes the blocks for a text of `lines` lines: about sixteen blocks for a
// text of a few thousand lines, within the room of a block.
void size_blocks(std::uint32_t lines)
{
    constexpr std::uint32_t least_fill = 192, largest_fill = block_ids * 3 / 4;
    std::uint32_t fill = lines / 16;
    fill = fill < least_fill ? least_fill : fill > largest_fill ? largest_fill : fill;
    store.block_fill = fill;
    store.block_most = fill / 3 * 4;
}

struct Chunk {
    // Of a text, kept in its first block: its lines and its last block, so that
    // a script need not walk the chain to learn them.
    std::uint32_t text_lines;
    std::uint32_t text_last;
    std::uint32_t ids[block_ids];  // the first heads[block].lines are in use
};

// A new empty block, from the pool's free ones or its end. The pool may move:
// references into it do not live across this call.
std::uint32_t take_chunk()
{
    std::uint32_t c = store.free_chunks;
    if (c != 0) {
        store.free_chunks = store.heads[c].next;
    } else {
        if (store.chunks_used >= store.chunk_capacity) {
            // More blocks than lines can never be alive at once; the limit only
            // guards the index against an archive of billions of lines.
            if (store.chunk_capacity > UINT32_MAX / 2) report_fatal("out of memory");
            bool first_block = store.chunk_capacity == 0;
            store.chunk_capacity = first_block ? 64 : store.chunk_capacity * 2;
            store.chunks = static_cast<Chunk*>(
                reallocate_checked(store.chunks, store.chunk_capacity * sizeof(Chunk)));
            store.heads = static_cast<ChunkHead*>(
                reallocate_checked(store.heads, store.chunk_capacity * sizeof(ChunkHead)));
        }
        provide_ahead(store.chunks, store.chunks_used, store.chunk_capacity, store.chunks_provided);
        c = store.chunks_used++;
    }
    store.heads[c] = ChunkHead{0, 0};
    return c;
}

void free_chunk(std::uint32_t c)
{
    store.heads[c].next = store.free_chunks;
    store.free_chunks = c;
}

std::uint32_t text_lines(std::uint32_t text)
{
    return text == 0 ? 0 : store.chunks[text].text_lines;
}

// Between scripts no block of a text is empty.
bool last_line_open(std::uint32_t text)
{
    if (text == 0) return false;
    std::uint32_t last = store.chunks[text].text_last;
    return line_is_open(store.lines[store.chunks[last].ids[store.heads[last].lines - 1]]);
}

void note_text(std::uint32_t text, std::uint32_t total, std::uint32_t last)
{
    if (text == 0) return;
    store.chunks[text].text_lines = total;
    store.chunks[text].text_last = last;
}

void note_thinned(std::uint32_t c)
{
    if (store.heads[c].lines < store.block_most / 4) store.chunks_thinned = true;
}

// Empty blocks go and neighbours that fit in one are joined.
std::uint32_t tidy(std::uint32_t text)
{
    std::uint32_t* place = &text;
    std::uint32_t total = 0;
    std::uint32_t last = 0;
    while (*place != 0) {
        std::uint32_t c = *place;
        ChunkHead& head = store.heads[c];
        if (head.lines == 0) {
            *place = head.next;
            free_chunk(c);
            continue;
        }
        std::uint32_t n = head.next;
        if (n != 0 && head.lines + store.heads[n].lines <= store.block_fill) {
            std::memcpy(store.chunks[c].ids + head.lines, store.chunks[n].ids,
                        store.heads[n].lines * sizeof(std::uint32_t));
            head.lines += store.heads[n].lines;
            head.next = store.heads[n].next;
            free_chunk(n);
            continue;
        }
        total += head.lines;
        last = c;
        place = &head.next;
    }
    note_text(text, total, last);
    return text;
}

// Where a script's commands stand in the text that they change: a block and
// the lines before it. A change leaves the blocks before the cursor's as they
// were, so the next command's search goes on from there.
struct Cursor {
    std::uint32_t text;   // the text's first block
    std::uint32_t chunk;  // 0 only while the text has no block
    std::uint32_t start;  // lines before the block
};

// Moves the cursor to the block that holds the place after the first `place`
// lines of the text (the last block when the text has fewer), and returns the
// place's index in it. Places come in increasing order; one before the
// cursor starts the walk again from the first block.
std::uint32_t seek(Cursor& cursor, std::uint32_t place)
{
    if (cursor.chunk == 0) {
        cursor.text = cursor.chunk = take_chunk();
        note_text(cursor.text, 0, cursor.text);
        cursor.start = 0;
    }
    if (place < cursor.start) {
        cursor.chunk = cursor.text;
        cursor.start = 0;
    }
    // In locals: the cursor could alias the pool as far as the compiler
    // knows, and would be stored at every step.
    std::uint32_t c = cursor.chunk;
    std::uint32_t start = cursor.start;
    const ChunkHead* heads = store.heads;
    while (place - start >= heads[c].lines && heads[c].next != 0) {
        start += heads[c].lines;
        c = heads[c].next;
    }
    cursor.chunk = c;
    cursor.start = start;
    std::uint32_t rest = place - start;
    return rest < heads[c].lines ? rest : heads[c].lines;
}

// Inserts the lines [first, first + count) of the line table at the place
// after the first `place` lines.
void insert_ids(Cursor& cursor, std::uint32_t place, std::uint32_t first, std::uint32_t count)
{
    std::uint32_t i = seek(cursor, place);
    std::uint32_t c = cursor.chunk;
    store.chunks[cursor.text].text_lines += count;
    std::uint32_t have = store.heads[c].lines;
    if (have + count <= store.block_most) {
        std::uint32_t* ids = store.chunks[c].ids;
        std::memmove(ids + i + count, ids + i, (have - i) * sizeof(std::uint32_t));
        for (std::uint32_t k = 0; k < count; ++k) ids[i + k] = first + k;
        store.heads[c].lines += count;
        return;
    }
    // The block overflows: its ids after the place move to a block of their
    // own, and the new ids go between, in as many blocks as they fill.
    std::uint32_t after = store.heads[c].next;
    std::uint32_t tail = 0;
    std::uint32_t tail_count = have - i;
    if (tail_count != 0) {
        tail = take_chunk();
        std::memcpy(store.chunks[tail].ids, store.chunks[c].ids + i,
                    tail_count * sizeof(std::uint32_t));
        store.heads[tail].lines = tail_count;
    }
    store.heads[c].lines = i;
    std::uint32_t last = c;
    for (std::uint32_t k = 0; k < count;) {
        if (store.heads[last].lines >= store.block_fill) {
            std::uint32_t n = take_chunk();
            store.heads[last].next = n;
            last = n;
        }
        std::uint32_t room = store.block_fill - store.heads[last].lines;
        std::uint32_t take = count - k < room ? count - k : room;
        std::uint32_t* ids = store.chunks[last].ids + store.heads[last].lines;
        for (std::uint32_t j = 0; j < take; ++j) ids[j] = first + k + j;
        store.heads[last].lines += take;
        k += take;
    }
    if (tail != 0) {
        if (store.heads[last].lines + tail_count <= store.block_most) {
            std::memcpy(store.chunks[last].ids + store.heads[last].lines, store.chunks[tail].ids,
                        tail_count * sizeof(std::uint32_t));
            store.heads[last].lines += tail_count;
            free_chunk(tail);
        } else {
            store.heads[last].next = tail;
            last = tail;
        }
    }
    store.heads[last].next = after;
    if (after == 0) store.chunks[cursor.text].text_last = last;
    note_thinned(c);
    note_thinned(last);
}

// Deletes `count` lines after the first `place` lines, or as many as there are;
// the deleted lines go to `removed` when it is given.
void delete_ids(Cursor& cursor, std::uint32_t place, std::uint32_t count,
                std::vector<Line>* removed)
{
    std::uint32_t i = seek(cursor, place);
    std::uint32_t c = cursor.chunk;
    std::uint32_t left = count;
    while (left != 0) {
        std::uint32_t have = store.heads[c].lines;
        if (i == have) {
            // The rest is in the blocks after this one, which the cursor
            // passes over with no lines of theirs before it.
            if (store.heads[c].next == 0) break;
            c = store.heads[c].next;
            i = 0;
            continue;
        }
        std::uint32_t take = have - i < left ? have - i : left;
        std::uint32_t* ids = store.chunks[c].ids;
        if (removed != nullptr)
            for (std::uint32_t k = 0; k < take; ++k) removed->push_back(store.lines[ids[i + k]]);
        std::memmove(ids + i, ids + i + take, (have - i - take) * sizeof(std::uint32_t));
        store.heads[c].lines = have - take;
        left -= take;
        note_thinned(c);
    }
    store.chunks[cursor.text].text_lines -= count - left;
}

// Calls visit for each run of the text's ids that are consecutive in the
// line table.
void visit_runs(std::uint32_t text, LineRunVisitor visit, void* context)
{
    for (std::uint32_t c = text; c != 0; c = store.heads[c].next) {
        const std::uint32_t* ids = store.chunks[c].ids;
        std::uint32_t count = store.heads[c].lines;
        for (std::uint32_t i = 0; i < count;) {
            std::uint32_t j = i + 1;
            while (j < count && ids[j] == ids[i] + (j - i)) ++j;
            visit(store.lines + ids[i], j - i, context);
            i = j;
        }
    }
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
    for (std::uint32_t c = text; c != 0; c = store.heads[c].next) {
        std::uint32_t* ids = store.chunks[c].ids;
        for (std::uint32_t i = 0; i < store.heads[c].lines; ++i) {
            store.gathered[next] = store.lines[ids[i]];
            ids[i] = next++;
        }
    }
    std::memcpy(store.lines, store.gathered, next * sizeof(Line));
    store.line_total = next;
}

void release_chunks()
{
    store.chunks_used = 1;
    store.free_chunks = 0;
    store.chunks_thinned = false;
}

// --- reading the texts of the archive --------------------------------------------

// Adds a line read from an archive string: in place in the archive's bytes,
// or copied when it had to be decoded.
void add_string_line(const char* text, std::size_t length, bool decoded)
{
    if (decoded && length != 0) {
        char* copy = static_cast<char*>(arena_allocate(length));
        std::memcpy(copy, text, length);
        text = copy;
    }
    add_line(text, length);
}

// Adds the lines of the current string that end before its next "@", up to
// `most` of them, in place in the archive's bytes; returns how many.
std::uint64_t add_plain_lines(std::uint64_t most)
{
    std::string_view ahead = plain_string_ahead();
    const char* p = ahead.data();
    const char* end = p + ahead.size();
    std::uint64_t added = 0;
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
    // The lines after a doubled "@", and the last, are read one at a time.
    add_plain_lines(UINT64_MAX);
    const char* text = nullptr;
    std::size_t length = 0;
    bool decoded = false;
    while (read_string_line(text, length, decoded)) add_string_line(text, length, decoded);
    if (length != 0) add_string_line(text, length, decoded);
    std::uint32_t count = store.line_total - first;
    size_blocks(count);
    std::uint32_t whole = 0;
    std::uint32_t last = 0;
    for (std::uint32_t k = 0; k < count;) {
        std::uint32_t c = take_chunk();
        std::uint32_t take = count - k < store.block_fill ? count - k : store.block_fill;
        for (std::uint32_t j = 0; j < take; ++j) store.chunks[c].ids[j] = first + k + j;
        store.heads[c].lines = take;
        if (last == 0)
            whole = c;
        else
            store.heads[last].next = c;
        last = c;
        k += take;
    }
    note_text(whole, count, last);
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
    size_blocks(static_cast<std::uint32_t>(base_lines));
    if (changes != nullptr) clear_changes(*changes, static_cast<std::uint32_t>(base_lines));
    // Only a text's last line may lack a newline. Before the script that can
    // be its last line; after it, that line if no deletion took it, and the
    // last line that the script inserts if the string ended there.
    bool base_open = text != 0 && last_line_open(text);
    bool inserted_open = false;
    std::uint64_t inserted = 0;
    std::uint64_t deleted = 0;
    std::uint64_t last_deleted_end = 0;  // one after the last line deleted so far
    Cursor cursor{text, text, 0};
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
            // The lines after a doubled "@", and a last line that the
            // string's end closes, are read one at a time, with the checks.
            walk.lines_left -= add_plain_lines(walk.lines_left);
            while (next_inserted_line(walk, line, length, decoded))
                add_string_line(line, length, decoded);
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
    text = cursor.text;
    if (store.chunks_thinned) {
        store.chunks_thinned = false;
        text = tidy(text);
    }
    int open_lines = (base_open ? 1 : 0) + (inserted_open ? 1 : 0);
    if (open_lines > 1 || (open_lines == 1 && !last_line_open(text)))
        report_archive_fatal("text of revision %s has a line without newline before its end",
                             number);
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
    read_text_section({path_done, path_wants, path_log, path_text, path_missing, &rebuild});
    RevisionText result;
    result.root = rebuild.text;
    result.log = rebuild.log;
    return result;
}

void release_revision_texts()
{
    release_arena();
    release_chunks();
    store.line_total = 0;
}

void visit_line_runs(const RevisionText& text, LineRunVisitor visit, void* context)
{
    visit_runs(text.root, visit, context);
}

namespace {

// A chain of fresh blocks with the same ids.
std::uint32_t copy_chain(std::uint32_t text)
{
    std::uint32_t copy = 0;
    std::uint32_t last = 0;
    for (std::uint32_t c = text; c != 0; c = store.heads[c].next) {
        // Taking a block may move the pool: the chain is linked by index.
        std::uint32_t fresh = take_chunk();
        std::memcpy(store.chunks[fresh].ids, store.chunks[c].ids,
                    store.heads[c].lines * sizeof(std::uint32_t));
        store.heads[fresh] = ChunkHead{0, store.heads[c].lines};
        if (last == 0)
            copy = fresh;
        else
            store.heads[last].next = fresh;
        last = fresh;
    }
    note_text(copy, text_lines(text), last);
    return copy;
}

}  // namespace

RevisionText read_head_text()
{
    RevisionText text;
    text.root = read_whole_text();
    return text;
}

// The line table is not compacted between scripts here, as it is on one
// revision's path: the lines of texts kept for later scripts would go.
RevisionText apply_revision_script(RevisionText text, const char* number, ScriptChanges* changes)
{
    text.root = apply_edit_script(text.root, number, changes);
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
    copy.root = copy_chain(text.root);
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
    std::uint32_t c = text.root;
    while (index >= store.heads[c].lines) {
        index -= store.heads[c].lines;
        c = store.heads[c].next;
    }
    return store.lines[store.chunks[c].ids[index]];
}

}  // namespace dvk
