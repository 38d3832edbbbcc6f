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
    std::uint32_t next;   // the following chunk; 0 after the last
    std::uint32_t lines;  // the lines of its spans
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
    // The pool of chunks that texts are chained from; chunks[0] is never used.
    // Each chunk's link and line count are kept apart from it, in `heads`, so
    // that the walk along a chain reads a few bytes a chunk, close together.
    Chunk* chunks = nullptr;
    ChunkHead* heads = nullptr;
    std::uint32_t chunks_used = 1;
    std::uint32_t chunk_capacity = 0;
    std::uint32_t chunks_provided = 0;
    std::uint32_t free_chunks = 0;  // chained through `next`
    // Set when a deletion leaves a chunk with few spans (or none): the
    // script then ends by tidying the whole chain. Other scripts leave it as
    // it is, well filled, so that a script's cost stays with the chunks it
    // passes.
    bool chunks_thinned = false;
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

// --- the text as a chain of chunks of spans --------------------------------------
// A text is a sequence of spans, each a run of consecutive entries of the line
// table, held in order in chunks of a few dozen spans chained one after the
// other. An edit script's commands come in increasing line order, so one walk
// down the chain serves a whole script: a cursor stays on the chunk of the
// last command, and each command moves it on and then scans and shifts the
// spans of one chunk. A script costs the chunks up to its last command and the
// spans of the chunks it touches, and copies no text. Against a balanced tree
// of pieces that cut and joined the text at every command, this took a
// rebuild of the oldest of 2,000 revisions from 27 to 21 million
// instructions.
//
// Chunks live in one pool and name each other by index (0 is none). A chunk
// that is full is split in two; after a script that left a chunk with few
// spans, emptied chunks go back to the pool and neighbours that fit in one
// are joined, so that a text keeps to few chunks, well filled.

namespace {

struct Span {
    std::uint32_t first;  // the span's first entry in the line table
    std::uint32_t count;  // its lines
};

constexpr std::uint32_t chunk_spans = 61;
// Neighbours are joined when their spans fit in this many, which leaves room
// for a few insertions before the chunk must be split again.
constexpr std::uint32_t join_spans = chunk_spans * 3 / 4;

struct Chunk {
    // Of a text, kept in its first chunk: its lines and its last chunk, so that
    // a script need not walk the chain to learn them.
    std::uint32_t text_lines;
    std::uint32_t text_last;
    std::uint32_t count;  // its spans in use
    Span spans[chunk_spans];
};

// A new empty chunk, from the pool's free ones or its end. The pool may move:
// references into it do not live across this call.
std::uint32_t take_chunk()
{
    std::uint32_t c = store.free_chunks;
    if (c != 0) {
        store.free_chunks = store.heads[c].next;
    } else {
        if (store.chunks_used >= store.chunk_capacity) {
            // More spans than lines can never be alive at once; the limit only
            // guards the index against an archive of billions of lines.
            if (store.chunk_capacity > UINT32_MAX / 2) report_fatal("out of memory");
            bool first_block = store.chunk_capacity == 0;
            store.chunk_capacity = first_block ? 256 : store.chunk_capacity * 2;
            store.chunks = static_cast<Chunk*>(
                reallocate_checked(store.chunks, store.chunk_capacity * sizeof(Chunk)));
            store.heads = static_cast<ChunkHead*>(
                reallocate_checked(store.heads, store.chunk_capacity * sizeof(ChunkHead)));
        }
        provide_ahead(store.chunks, store.chunks_used, store.chunk_capacity, store.chunks_provided);
        c = store.chunks_used++;
    }
    store.heads[c] = ChunkHead{0, 0};
    store.chunks[c].count = 0;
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

// Between scripts no chunk of a text is empty.
bool last_line_open(std::uint32_t text)
{
    if (text == 0) return false;
    const Chunk& last = store.chunks[store.chunks[text].text_last];
    const Span& span = last.spans[last.count - 1];
    return line_is_open(store.lines[span.first + span.count - 1]);
}

void note_text(std::uint32_t text, std::uint32_t total, std::uint32_t last)
{
    if (text == 0) return;
    store.chunks[text].text_lines = total;
    store.chunks[text].text_last = last;
}

void note_thinned(const Chunk& chunk)
{
    if (chunk.count < chunk_spans / 4) store.chunks_thinned = true;
}

// Joins span i with the one after it when they are neighbours in the line
// table as well, as the lines around an insertion that a later script
// deletes again become.
void join_at(Chunk& chunk, std::uint32_t i)
{
    if (i == 0 || i >= chunk.count) return;
    Span& before = chunk.spans[i - 1];
    if (before.first + before.count != chunk.spans[i].first) return;
    before.count += chunk.spans[i].count;
    std::memmove(chunk.spans + i, chunk.spans + i + 1, (chunk.count - i - 1) * sizeof(Span));
    --chunk.count;
}

// Empty chunks go and neighbours that fit in one are joined.
std::uint32_t tidy(std::uint32_t text)
{
    std::uint32_t* place = &text;
    std::uint32_t total = 0;
    std::uint32_t last = 0;
    while (*place != 0) {
        std::uint32_t c = *place;
        if (store.heads[c].lines == 0) {
            *place = store.heads[c].next;
            free_chunk(c);
            continue;
        }
        std::uint32_t n = store.heads[c].next;
        if (n != 0 && store.chunks[c].count + store.chunks[n].count <= join_spans) {
            Chunk& chunk = store.chunks[c];
            std::uint32_t at = chunk.count;
            std::memcpy(chunk.spans + at, store.chunks[n].spans,
                        store.chunks[n].count * sizeof(Span));
            chunk.count += store.chunks[n].count;
            store.heads[c].lines += store.heads[n].lines;
            store.heads[c].next = store.heads[n].next;
            free_chunk(n);
            join_at(chunk, at);
            continue;
        }
        total += store.heads[c].lines;
        last = c;
        place = &store.heads[c].next;
    }
    note_text(text, total, last);
    return text;
}

// Where a script's commands stand in the text that they change: a chunk, the
// lines before it, a span of it and the lines of its spans before that one,
// and the lines of that span before the place (the span is one past the last
// when the place ends the chunk). A change leaves the spans before the
// cursor's as they were, so the next command's search goes on from there.
struct Cursor {
    std::uint32_t text;   // the text's first chunk
    std::uint32_t chunk;  // 0 only while the text has no chunk
    std::uint32_t start;  // lines before the chunk
    std::uint32_t span;
    std::uint32_t before;  // lines of the chunk's spans before `span`
    std::uint32_t inside;
};

// Steps the cursor back before the span in front of it, which a change at the
// cursor may join to the spans it adds or keeps.
void step_back(Cursor& cursor)
{
    if (cursor.span == 0) return;
    --cursor.span;
    cursor.before -= store.chunks[cursor.chunk].spans[cursor.span].count;
}

// Moves the cursor to the place after the first `place` lines of the text,
// or to its end when it has fewer. Places come in increasing order; one
// before the cursor starts the walk again from the first chunk.
void seek(Cursor& cursor, std::uint32_t place)
{
    if (cursor.chunk == 0) {
        cursor.text = cursor.chunk = take_chunk();
        note_text(cursor.text, 0, cursor.text);
        cursor.start = cursor.span = cursor.before = 0;
    }
    if (place < cursor.start + cursor.before) {
        cursor.chunk = cursor.text;
        cursor.start = cursor.span = cursor.before = 0;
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
    if (c != cursor.chunk) {
        cursor.chunk = c;
        cursor.start = start;
        cursor.span = cursor.before = 0;
    }
    const Chunk& chunk = store.chunks[cursor.chunk];
    std::uint32_t lines = heads[cursor.chunk].lines;
    std::uint32_t rest = place - cursor.start;
    if (rest > lines) rest = lines;
    std::uint32_t i = cursor.span;
    std::uint32_t before = cursor.before;
    if (rest - before > (lines - before) / 2) {
        // Nearer the chunk's end: the search goes back from there.
        i = chunk.count;
        before = lines;
        while (before > rest) before -= chunk.spans[--i].count;
    } else {
        while (i < chunk.count && rest - before >= chunk.spans[i].count)
            before += chunk.spans[i++].count;
    }
    cursor.span = i;
    cursor.before = before;
    cursor.inside = rest - before;
}

// Makes room for `needed` more spans in the cursor's chunk, moving its second
// half to a new chunk after it when it is full, and finds the place again.
void make_room(Cursor& cursor, std::uint32_t needed)
{
    if (store.chunks[cursor.chunk].count + needed <= chunk_spans) return;
    std::uint32_t place = cursor.start + cursor.before + cursor.inside;
    std::uint32_t n = take_chunk();
    Chunk& chunk = store.chunks[cursor.chunk];
    Chunk& half = store.chunks[n];
    ChunkHead& chunk_head = store.heads[cursor.chunk];
    ChunkHead& half_head = store.heads[n];
    std::uint32_t keep = chunk.count / 2;
    half.count = chunk.count - keep;
    std::memcpy(half.spans, chunk.spans + keep, half.count * sizeof(Span));
    for (std::uint32_t i = 0; i < half.count; ++i) half_head.lines += half.spans[i].count;
    chunk_head.lines -= half_head.lines;
    chunk.count = keep;
    half_head.next = chunk_head.next;
    chunk_head.next = n;
    if (half_head.next == 0) store.chunks[cursor.text].text_last = n;
    seek(cursor, place);
}

// Inserts the lines of `added` at the place after the first `place` lines.
void insert_span(Cursor& cursor, std::uint32_t place, Span added)
{
    seek(cursor, place);
    make_room(cursor, cursor.inside != 0 ? 2 : 1);
    Chunk& chunk = store.chunks[cursor.chunk];
    std::uint32_t i = cursor.span;
    std::uint32_t inside = cursor.inside;
    step_back(cursor);
    if (inside != 0) {
        // The span around the place is cut in two around the new one.
        Span& around = chunk.spans[i];
        std::memmove(chunk.spans + i + 3, chunk.spans + i + 1,
                     (chunk.count - i - 1) * sizeof(Span));
        chunk.spans[i + 2] = Span{around.first + inside, around.count - inside};
        around.count = inside;
        chunk.spans[i + 1] = added;
        chunk.count += 2;
        ++i;
    } else {
        std::memmove(chunk.spans + i + 1, chunk.spans + i, (chunk.count - i) * sizeof(Span));
        chunk.spans[i] = added;
        ++chunk.count;
    }
    store.heads[cursor.chunk].lines += added.count;
    store.chunks[cursor.text].text_lines += added.count;
    // Consecutive insertions of one script are neighbours in the line table.
    join_at(chunk, i);
}

// Adds lines [first, first + count) of the line table to `into`, if given.
void keep_lines(std::vector<Line>* into, std::uint32_t first, std::uint32_t count)
{
    if (into != nullptr)
        into->insert(into->end(), store.lines + first, store.lines + first + count);
}

// Deletes `count` lines after the first `place` lines, or as many as there are;
// the deleted lines go to `removed` when it is given.
void delete_lines(Cursor& cursor, std::uint32_t place, std::uint32_t count,
                  std::vector<Line>* removed)
{
    seek(cursor, place);
    if (cursor.inside != 0 &&
        store.chunks[cursor.chunk].spans[cursor.span].count - cursor.inside > count)
        make_room(cursor, 1);
    std::uint32_t c = cursor.chunk;
    std::uint32_t i = cursor.span;
    std::uint32_t inside = cursor.inside;
    step_back(cursor);
    std::uint32_t left = count;
    while (left != 0) {
        Chunk& chunk = store.chunks[c];
        ChunkHead& head = store.heads[c];
        if (i == chunk.count) {
            // The rest is in the chunks after this one, which the cursor
            // passes over with no lines of theirs before it.
            if (head.next == 0) break;
            c = head.next;
            i = 0;
            continue;
        }
        Span& span = chunk.spans[i];
        std::uint32_t after = span.count - inside;
        if (inside != 0 && left < after) {
            // Lines from the middle of one span: it is cut in two.
            keep_lines(removed, span.first + inside, left);
            std::memmove(chunk.spans + i + 2, chunk.spans + i + 1,
                         (chunk.count - i - 1) * sizeof(Span));
            chunk.spans[i + 1] = Span{span.first + inside + left, after - left};
            span.count = inside;
            ++chunk.count;
            head.lines -= left;
            left = 0;
        } else if (inside != 0) {
            keep_lines(removed, span.first + inside, after);
            span.count = inside;
            head.lines -= after;
            left -= after;
            inside = 0;
            ++i;
        } else if (left < span.count) {
            keep_lines(removed, span.first, left);
            span.first += left;
            span.count -= left;
            head.lines -= left;
            left = 0;
        } else {
            std::uint32_t end = i;
            std::uint32_t gone = 0;
            while (end < chunk.count && left - gone >= chunk.spans[end].count) {
                keep_lines(removed, chunk.spans[end].first, chunk.spans[end].count);
                gone += chunk.spans[end++].count;
            }
            std::memmove(chunk.spans + i, chunk.spans + end, (chunk.count - end) * sizeof(Span));
            chunk.count -= end - i;
            head.lines -= gone;
            left -= gone;
            note_thinned(chunk);
        }
    }
    // The lines on either side of the deleted ones may be neighbours in the
    // line table too, as when a script deletes what an older one inserted.
    // Joined only now: a join inside the loop would move the spans still to
    // be deleted.
    join_at(store.chunks[c], i);
    note_thinned(store.chunks[c]);
    store.chunks[cursor.text].text_lines -= count - left;
}

void visit_runs(std::uint32_t text, LineRunVisitor visit, void* context)
{
    for (std::uint32_t c = text; c != 0; c = store.heads[c].next)
        for (std::uint32_t i = 0; i < store.chunks[c].count; ++i)
            visit(store.lines + store.chunks[c].spans[i].first, store.chunks[c].spans[i].count,
                  context);
}

// --- keeping the line table to the lines in use ---------------------------------
// Each script adds the lines it inserts to the table, and lines deleted later
// stay there: the oldest of 20,000 revisions left 80,000 entries for a text of
// 3,000 lines. Between scripts, once the table holds several times the
// text's lines, the text's lines are moved to the table's front in order and
// its spans renumbered, so the table stays in proportion to the text.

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
        for (std::uint32_t i = 0; i < store.chunks[c].count; ++i) {
            Span& span = store.chunks[c].spans[i];
            std::memcpy(store.gathered + next, store.lines + span.first, span.count * sizeof(Line));
            span.first = next;
            next += span.count;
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

// The head's text, whole: one span of all its lines. Its lines stay in the
// archive's bytes; copying them cost a third of a rebuild of the head.
std::uint32_t read_whole_text()
{
    std::uint32_t first = store.line_total;
    const char* text = nullptr;
    std::size_t length = 0;
    bool decoded = false;
    while (read_string_line(text, length, decoded)) add_string_line(text, length, decoded);
    if (length != 0) add_string_line(text, length, decoded);
    if (store.line_total == first) return 0;
    std::uint32_t whole = take_chunk();
    store.chunks[whole].spans[0] = Span{first, store.line_total - first};
    store.chunks[whole].count = 1;
    store.heads[whole].lines = store.line_total - first;
    note_text(whole, store.line_total - first, whole);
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
    bool base_open = text != 0 && last_line_open(text);
    bool inserted_open = false;
    std::uint64_t inserted = 0;
    std::uint64_t deleted = 0;
    std::uint64_t last_deleted_end = 0;  // one after the last line deleted so far
    Cursor cursor{text, text, 0, 0, 0, 0};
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
            delete_lines(cursor, static_cast<std::uint32_t>(at - 1 + inserted - deleted),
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
            while (next_inserted_line(walk, line, length, decoded))
                add_string_line(line, length, decoded);
            if (changes != nullptr) {
                change_at(*changes, static_cast<std::uint32_t>(at)).inserted +=
                    store.line_total - first;
                changes->inserted_lines.insert(changes->inserted_lines.end(), store.lines + first,
                                               store.lines + store.line_total);
            }
            insert_span(cursor,
                        static_cast<std::uint32_t>(at + inserted - (deleted - deleted_after)),
                        Span{first, store.line_total - first});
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

// A chain of fresh chunks with the same spans.
std::uint32_t copy_chain(std::uint32_t text)
{
    std::uint32_t copy = 0;
    std::uint32_t last = 0;
    for (std::uint32_t c = text; c != 0; c = store.heads[c].next) {
        // Taking a chunk may move the pool: the chain is linked by index.
        std::uint32_t fresh = take_chunk();
        store.chunks[fresh] = store.chunks[c];
        store.heads[fresh] = ChunkHead{0, store.heads[c].lines};
        if (last == 0)
            copy = fresh;
        else
            store.heads[last].next = fresh;
        last = fresh;
    }
    if (copy != 0) store.chunks[copy].text_last = last;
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
    const Chunk& chunk = store.chunks[c];
    std::uint32_t i = 0;
    while (index >= chunk.spans[i].count) index -= chunk.spans[i++].count;
    return store.lines[chunk.spans[i].first + index];
}

}  // namespace dvk
