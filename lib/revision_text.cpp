// Revision texts: the head's text read whole, each older text made by
// applying an edit script to the text before it on the path.
#include "lib/revision_text.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/archive_reader.h"
#include "lib/buffers.h"
#include "lib/char_classes.h"
#include "lib/diagnostics.h"
#include "lib/edit_script.h"
#include "lib/memory.h"
#include "lib/records.h"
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

constexpr std::size_t arena_block_size = 64 * 1024;
ArenaBlock* arena = nullptr;

void* arena_allocate(std::size_t size)
{
    constexpr std::size_t align = alignof(std::max_align_t);
    size = (size + align - 1) / align * align;
    if (arena == nullptr || arena->size - arena->used < size) {
        std::size_t room = size > arena_block_size ? size : arena_block_size;
        constexpr std::size_t header = (sizeof(ArenaBlock) + align - 1) / align * align;
        auto* block = static_cast<ArenaBlock*>(allocate_checked(header + room));
        block->next = arena;
        block->size = header + room;
        block->used = header;
        arena = block;
    }
    void* place = reinterpret_cast<char*>(arena) + arena->used;
    arena->used += size;
    return place;
}

void release_arena()
{
    while (arena != nullptr) {
        ArenaBlock* next = arena->next;
        free_checked(arena);
        arena = next;
    }
}

// Every line read so far: the head's lines, then the lines that each edit
// script inserts, block after block. Texts refer to runs of this table.
// Pieces name entries by 32-bit index.
Line* lines = nullptr;
std::uint32_t line_total = 0;
std::uint32_t line_capacity = 0;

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

std::uint32_t lines_provided = 0;

void add_line(const char* text, std::size_t length)
{
    if (line_total >= lines_provided) {
        if (line_total == line_capacity) {
            if (line_capacity > UINT32_MAX / 2) report_fatal("out of memory");
            // Pages not written cost nothing: a first table large enough for
            // most texts spares the copies of growing to it.
            line_capacity = line_capacity == 0 ? 64 * 1024 : line_capacity * 2;
            lines = static_cast<Line*>(reallocate_checked(lines, line_capacity * sizeof(Line)));
        }
        provide_ahead(lines, line_total, line_capacity, lines_provided);
    }
    lines[line_total++] = Line{text, length};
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
    std::uint32_t next;   // the following chunk; 0 after the last
    std::uint32_t lines;  // the lines of its spans
    // Of a text, kept in its first chunk: its lines and its last chunk, so that
    // a script need not walk the chain to learn them.
    std::uint32_t text_lines;
    std::uint32_t text_last;
    std::uint32_t count;  // its spans in use
    Span spans[chunk_spans];
};

Chunk* chunks = nullptr;  // chunks[0] is never used
std::uint32_t chunks_used = 1;
std::uint32_t chunk_capacity = 0;
std::uint32_t chunks_provided = 0;
std::uint32_t free_chunks = 0;  // chained through `next`

// A new empty chunk, from the pool's free ones or its end. The pool may move:
// references into it do not live across this call.
std::uint32_t take_chunk()
{
    std::uint32_t c = free_chunks;
    if (c != 0) {
        free_chunks = chunks[c].next;
    } else {
        if (chunks_used >= chunk_capacity) {
            // More spans than lines can never be alive at once; the limit only
            // guards the index against an archive of billions of lines.
            if (chunk_capacity > UINT32_MAX / 2) report_fatal("out of memory");
            bool first_block = chunk_capacity == 0;
            chunk_capacity = first_block ? 256 : chunk_capacity * 2;
            chunks = static_cast<Chunk*>(reallocate_checked(chunks, chunk_capacity * sizeof(Chunk)));
        }
        provide_ahead(chunks, chunks_used, chunk_capacity, chunks_provided);
        c = chunks_used++;
    }
    chunks[c].next = 0;
    chunks[c].lines = 0;
    chunks[c].count = 0;
    return c;
}

void free_chunk(std::uint32_t c)
{
    chunks[c].next = free_chunks;
    free_chunks = c;
}

std::uint32_t text_lines(std::uint32_t text) { return text == 0 ? 0 : chunks[text].text_lines; }

// Between scripts no chunk of a text is empty.
bool last_line_open(std::uint32_t text)
{
    if (text == 0) return false;
    const Chunk& last = chunks[chunks[text].text_last];
    const Span& span = last.spans[last.count - 1];
    return line_is_open(lines[span.first + span.count - 1]);
}

void note_text(std::uint32_t text, std::uint32_t total, std::uint32_t last)
{
    if (text == 0) return;
    chunks[text].text_lines = total;
    chunks[text].text_last = last;
}

// Set when a deletion leaves a chunk with few spans (or none): the script then
// ends by tidying the whole chain. Other scripts leave it as it is, well
// filled, so that a script's cost stays with the chunks it passes.
bool chunks_thinned = false;

void note_thinned(const Chunk& chunk)
{
    if (chunk.count < chunk_spans / 4) chunks_thinned = true;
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
        if (chunks[c].lines == 0) {
            *place = chunks[c].next;
            free_chunk(c);
            continue;
        }
        std::uint32_t n = chunks[c].next;
        if (n != 0 && chunks[c].count + chunks[n].count <= join_spans) {
            Chunk& chunk = chunks[c];
            std::uint32_t at = chunk.count;
            std::memcpy(chunk.spans + at, chunks[n].spans, chunks[n].count * sizeof(Span));
            chunk.count += chunks[n].count;
            chunk.lines += chunks[n].lines;
            chunk.next = chunks[n].next;
            free_chunk(n);
            join_at(chunk, at);
            continue;
        }
        total += chunks[c].lines;
        last = c;
        place = &chunks[c].next;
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
    std::uint32_t text;    // the text's first chunk
    std::uint32_t chunk;   // 0 only while the text has no chunk
    std::uint32_t start;   // lines before the chunk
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
    cursor.before -= chunks[cursor.chunk].spans[cursor.span].count;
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
    const Chunk* pool = chunks;
    while (place - start >= pool[c].lines && pool[c].next != 0) {
        start += pool[c].lines;
        c = pool[c].next;
    }
    if (c != cursor.chunk) {
        cursor.chunk = c;
        cursor.start = start;
        cursor.span = cursor.before = 0;
    }
    const Chunk& chunk = chunks[cursor.chunk];
    std::uint32_t rest = place - cursor.start;
    if (rest > chunk.lines) rest = chunk.lines;
    std::uint32_t i = cursor.span;
    std::uint32_t before = cursor.before;
    if (rest - before > (chunk.lines - before) / 2) {
        // Nearer the chunk's end: the search goes back from there.
        i = chunk.count;
        before = chunk.lines;
        while (before > rest) before -= chunk.spans[--i].count;
    } else {
        while (i < chunk.count && rest - before >= chunk.spans[i].count) before += chunk.spans[i++].count;
    }
    cursor.span = i;
    cursor.before = before;
    cursor.inside = rest - before;
}

// Makes room for `needed` more spans in the cursor's chunk, moving its second
// half to a new chunk after it when it is full, and finds the place again.
void make_room(Cursor& cursor, std::uint32_t needed)
{
    if (chunks[cursor.chunk].count + needed <= chunk_spans) return;
    std::uint32_t place = cursor.start + cursor.before + cursor.inside;
    std::uint32_t n = take_chunk();
    Chunk& chunk = chunks[cursor.chunk];
    Chunk& half = chunks[n];
    std::uint32_t keep = chunk.count / 2;
    half.count = chunk.count - keep;
    std::memcpy(half.spans, chunk.spans + keep, half.count * sizeof(Span));
    for (std::uint32_t i = 0; i < half.count; ++i) half.lines += half.spans[i].count;
    chunk.lines -= half.lines;
    chunk.count = keep;
    half.next = chunk.next;
    chunk.next = n;
    if (half.next == 0) chunks[cursor.text].text_last = n;
    seek(cursor, place);
}

// Inserts the lines of `added` at the place after the first `place` lines.
void insert_span(Cursor& cursor, std::uint32_t place, Span added)
{
    seek(cursor, place);
    make_room(cursor, cursor.inside != 0 ? 2 : 1);
    Chunk& chunk = chunks[cursor.chunk];
    std::uint32_t i = cursor.span;
    std::uint32_t inside = cursor.inside;
    step_back(cursor);
    if (inside != 0) {
        // The span around the place is cut in two around the new one.
        Span& around = chunk.spans[i];
        std::memmove(chunk.spans + i + 3, chunk.spans + i + 1, (chunk.count - i - 1) * sizeof(Span));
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
    chunk.lines += added.count;
    chunks[cursor.text].text_lines += added.count;
    // Consecutive insertions of one script are neighbours in the line table.
    join_at(chunk, i);
}

// Adds lines [first, first + count) of the line table to `into`, if given.
void keep_lines(std::vector<Line>* into, std::uint32_t first, std::uint32_t count)
{
    if (into != nullptr) into->insert(into->end(), lines + first, lines + first + count);
}

// Deletes `count` lines after the first `place` lines, or as many as there are;
// the deleted lines go to `removed` when it is given.
void delete_lines(Cursor& cursor, std::uint32_t place, std::uint32_t count, std::vector<Line>* removed)
{
    seek(cursor, place);
    if (cursor.inside != 0 && chunks[cursor.chunk].spans[cursor.span].count - cursor.inside > count)
        make_room(cursor, 1);
    std::uint32_t c = cursor.chunk;
    std::uint32_t i = cursor.span;
    std::uint32_t inside = cursor.inside;
    step_back(cursor);
    std::uint32_t left = count;
    while (left != 0) {
        Chunk& chunk = chunks[c];
        if (i == chunk.count) {
            // The rest is in the chunks after this one, which the cursor
            // passes over with no lines of theirs before it.
            if (chunk.next == 0) break;
            c = chunk.next;
            i = 0;
            continue;
        }
        Span& span = chunk.spans[i];
        std::uint32_t after = span.count - inside;
        if (inside != 0 && left < after) {
            // Lines from the middle of one span: it is cut in two.
            keep_lines(removed, span.first + inside, left);
            std::memmove(chunk.spans + i + 2, chunk.spans + i + 1, (chunk.count - i - 1) * sizeof(Span));
            chunk.spans[i + 1] = Span{span.first + inside + left, after - left};
            span.count = inside;
            ++chunk.count;
            chunk.lines -= left;
            left = 0;
        } else if (inside != 0) {
            keep_lines(removed, span.first + inside, after);
            span.count = inside;
            chunk.lines -= after;
            left -= after;
            inside = 0;
            ++i;
        } else if (left < span.count) {
            keep_lines(removed, span.first, left);
            span.first += left;
            span.count -= left;
            chunk.lines -= left;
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
            chunk.lines -= gone;
            left -= gone;
            note_thinned(chunk);
        }
    }
    // The lines on either side of the deleted ones may be neighbours in the
    // line table too, as when a script deletes what an older one inserted.
    // Joined only now: a join inside the loop would move the spans still to
    // be deleted.
    join_at(chunks[c], i);
    note_thinned(chunks[c]);
    chunks[cursor.text].text_lines -= count - left;
}

void visit_runs(std::uint32_t text, LineRunVisitor visit, void* context)
{
    for (std::uint32_t c = text; c != 0; c = chunks[c].next)
        for (std::uint32_t i = 0; i < chunks[c].count; ++i)
            visit(lines + chunks[c].spans[i].first, chunks[c].spans[i].count, context);
}

// --- keeping the line table to the lines in use ---------------------------------
// Each script adds the lines it inserts to the table, and lines deleted later
// stay there: the oldest of 20,000 revisions left 80,000 entries for a text of
// 3,000 lines. Between scripts, once the table holds several times the
// text's lines, the text's lines are moved to the table's front in order and
// its spans renumbered, so the table stays in proportion to the text.

Line* gathered = nullptr;
std::uint32_t gathered_capacity = 0;

void compact_lines(std::uint32_t text)
{
    constexpr std::uint32_t slack = 16 * 1024;
    std::uint32_t live = text_lines(text);
    if (line_total - live < 3 * live + slack) return;
    if (gathered_capacity < live) {
        gathered_capacity = live;
        gathered = static_cast<Line*>(reallocate_checked(gathered, gathered_capacity * sizeof(Line)));
    }
    std::uint32_t next = 0;
    for (std::uint32_t c = text; c != 0; c = chunks[c].next) {
        for (std::uint32_t i = 0; i < chunks[c].count; ++i) {
            Span& span = chunks[c].spans[i];
            std::memcpy(gathered + next, lines + span.first, span.count * sizeof(Line));
            span.first = next;
            next += span.count;
        }
    }
    std::memcpy(lines, gathered, next * sizeof(Line));
    line_total = next;
}

void release_chunks()
{
    chunks_used = 1;
    free_chunks = 0;
    chunks_thinned = false;
}

// --- reading the texts of the archive --------------------------------------------

GrowBuffer log_buffer;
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
    std::uint32_t first = line_total;
    const char* text = nullptr;
    std::size_t length = 0;
    bool decoded = false;
    while (read_string_line(text, length, decoded)) add_string_line(text, length, decoded);
    if (length != 0) add_string_line(text, length, decoded);
    if (line_total == first) return 0;
    std::uint32_t whole = take_chunk();
    chunks[whole].spans[0] = Span{first, line_total - first};
    chunks[whole].count = 1;
    chunks[whole].lines = line_total - first;
    note_text(whole, line_total - first, whole);
    return whole;
}

// Reads the `count` lines that an insertion adds, from the archive string,
// into the line table. Returns false when the string ended with the last of
// them, which then has no newline; the character after the string is then
// the lookahead.
bool read_inserted_lines(std::uint64_t count, const char* number)
{
    for (std::uint64_t i = 0; i < count; ++i) {
        const char* text = nullptr;
        std::size_t length = 0;
        bool decoded = false;
        bool string_ended = !read_string_line(text, length, decoded);
        if (string_ended && (i + 1 < count || length == 0))
            report_archive_fatal("text of revision %s ends inside an insertion", number);
        add_string_line(text, length, decoded);
        if (string_ended) return false;
    }
    return true;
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
    EditCommand command;
    start_edit_script(command);
    bool string_open = true;
    for (;;) {
        int kind = read_archive_edit_command(command, number);
        if (kind < 0) break;
        if (!command_in_range(kind, command, base_lines)) report_out_of_range(kind, command, number);
        std::uint64_t at = command.line_number;
        std::uint64_t count = command.line_count;
        if (kind == 0) {
            if (changes != nullptr)
                change_at(*changes, static_cast<std::uint32_t>(at - 1)).deleted += static_cast<std::uint32_t>(count);
            delete_lines(cursor, static_cast<std::uint32_t>(at - 1 + inserted - deleted), static_cast<std::uint32_t>(count),
                         changes != nullptr ? &changes->deleted_lines : nullptr);
            if (at - 1 + count == base_lines) base_open = false;
            deleted += count;
            last_deleted_end = at + count;
        } else {
            // An insertion may name a line inside the last deletion; only the
            // deleted lines up to it come before it.
            std::uint64_t deleted_after = last_deleted_end > at + 1 ? last_deleted_end - (at + 1) : 0;
            std::uint32_t first = line_total;
            string_open = read_inserted_lines(command.line_count, number);
            if (changes != nullptr) {
                change_at(*changes, static_cast<std::uint32_t>(at)).inserted += line_total - first;
                changes->inserted_lines.insert(changes->inserted_lines.end(), lines + first, lines + line_total);
            }
            insert_span(cursor, static_cast<std::uint32_t>(at + inserted - (deleted - deleted_after)),
                        Span{first, line_total - first});
            inserted += count;
            if (!string_open) {
                inserted_open = line_is_open(lines[line_total - 1]);
                break;
            }
        }
    }
    text = cursor.text;
    if (chunks_thinned) {
        chunks_thinned = false;
        text = tidy(text);
    }
    if (string_open) {
        // The "@" that ended the script must close the string: a doubled one
        // is an "@" at the start of a command line.
        if (read_lookahead() == '@') report_archive_fatal("bad edit script in the text of revision %s", number);
    }
    int open_lines = (base_open ? 1 : 0) + (inserted_open ? 1 : 0);
    if (open_lines > 1 || (open_lines == 1 && !last_line_open(text)))
        report_archive_fatal("text of revision %s has a line without newline before its end", number);
    return text;
}

}  // namespace

RevisionText build_revision_text(const DeltaPathElement* path)
{
    read_description(false);
    release_bytes_read();
    next_token();
    RevisionText result;
    std::uint32_t text = 0;
    bool have_head = false;
    for (;;) {
        if (token_kind() == TokenEnd) report_archive_fatal("can't find the text of revision %s", path->delta->number);
        Delta* delta = take_delta_number();
        if (delta == nullptr) report_archive_fatal("missing revision number");
        bool wanted = delta == path->delta;
        bool last = wanted && path->next == nullptr;
        expect_keyword_string("log");
        if (last)
            result.log = store_string(log_buffer);
        else
            skip_string();
        next_token();
        expect_keyword_string("text");
        if (!wanted) {
            skip_string();
            next_token();
            continue;
        }
        if (!have_head) {
            text = read_whole_text();
            have_head = true;
        } else {
            compact_lines(text);
            text = apply_edit_script(text, delta->number, nullptr);
        }
        if (last) {
            check_archive_whole();
            result.root = text;
            return result;
        }
        path = path->next;
        next_token();
    }
}

void release_revision_texts()
{
    release_arena();
    release_chunks();
    line_total = 0;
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
    for (std::uint32_t c = text; c != 0; c = chunks[c].next) {
        // Taking a chunk may move the pool: the chain is linked by index.
        std::uint32_t fresh = take_chunk();
        chunks[fresh] = chunks[c];
        chunks[fresh].next = 0;
        if (last == 0)
            copy = fresh;
        else
            chunks[last].next = fresh;
        last = fresh;
    }
    if (copy != 0) chunks[copy].text_last = last;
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
    while (index >= chunks[c].lines) {
        index -= chunks[c].lines;
        c = chunks[c].next;
    }
    const Chunk& chunk = chunks[c];
    std::uint32_t i = 0;
    while (index >= chunk.spans[i].count) index -= chunk.spans[i++].count;
    return lines[chunk.spans[i].first + index];
}

}  // namespace dvk
