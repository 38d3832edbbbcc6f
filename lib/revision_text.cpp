// Revision texts: the head's text read whole, each older text made by
// applying an edit script to the text before it on the path.
#include "lib/revision_text.h"

#include <chrono>
#include <cstdint>
#include <cstring>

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

// A block of plain memory for line texts and pieces; chained for release.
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

// --- the text as a tree of pieces ---------------------------------------------
// A text is a sequence of pieces, each a run of consecutive entries of the
// line table, kept in a tree ordered by position and balanced by random
// priorities. Going to a line, cutting the text there and joining texts cost
// the depth of the tree, so an edit script costs the lines that it touches
// and not the length of the text; no script copies the text.
//
// Pieces live in one pool and name each other by index (0 is none), and the
// pieces of deleted lines go back to the pool: a rebuild then touches memory
// in proportion to its text, not to the commands of every script on its
// path. Fresh pages are what a short run pays most for.

struct Piece {
    std::uint32_t left;
    std::uint32_t right;
    std::uint32_t priority;
    // Whether the piece's last line lacks a newline, kept so that finding the
    // text's last line does not reach into the line table and the text.
    bool own_open;
    std::uint32_t first;        // the piece's first entry in the line table
    std::uint32_t count;        // its lines
    std::uint32_t lines_below;  // lines of the piece and its subtree
};

namespace {

Piece* pool = nullptr;           // pool[0] is never used
std::uint32_t pool_used = 1;
std::uint32_t pool_capacity = 0;
std::uint32_t free_pieces = 0;   // chained through `left`

// Priorities come from a sequence started anew for each run, so that no
// archive can be made to line the pieces up into a deep tree.
std::uint32_t priority_state = 0;

void seed_priorities()
{
    int somewhere = 0;
    auto ticks = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::uint64_t seed = ticks ^ reinterpret_cast<std::uintptr_t>(&somewhere);
    priority_state = static_cast<std::uint32_t>(seed ^ (seed >> 32)) | 1;
}

std::uint32_t next_priority()
{
    priority_state ^= priority_state << 13;
    priority_state ^= priority_state >> 17;
    priority_state ^= priority_state << 5;
    return priority_state;
}

std::uint32_t lines_of(std::uint32_t p) { return pool[p].lines_below; }

// Within a piece only its last line can lack a newline: a piece is a run of
// one text's lines, and a cut piece ends on a line that one follows.
bool ends_open(std::uint32_t first, std::uint32_t count) { return line_is_open(lines[first + count - 1]); }

// Makes sure that the next make_piece neither grows nor moves the pool, so
// that pointers into it stay good across that call.
std::uint32_t pieces_provided = 0;

void reserve_piece()
{
    if (free_pieces != 0) return;
    if (pool_used >= pool_capacity) {
        // More pieces than lines can never be alive at once; the limit only
        // guards the index against an archive of billions of lines.
        if (pool_capacity > UINT32_MAX / 2) report_fatal("out of memory");
        bool first_block = pool_capacity == 0;
        pool_capacity = first_block ? 16 * 1024 : pool_capacity * 2;
        pool = static_cast<Piece*>(reallocate_checked(pool, pool_capacity * sizeof(Piece)));
        if (first_block) pool[0] = Piece{};  // none: no lines, no links
    }
    provide_ahead(pool, pool_used, pool_capacity, pieces_provided);
}

// A piece to fill, from the pool's free ones or its end.
std::uint32_t take_piece()
{
    reserve_piece();
    std::uint32_t p = free_pieces;
    if (p != 0)
        free_pieces = pool[p].left;
    else
        p = pool_used++;
    return p;
}

std::uint32_t make_piece(std::uint32_t first, std::uint32_t count)
{
    std::uint32_t p = take_piece();
    pool[p] = Piece{0, 0, next_priority(), ends_open(first, count), first, count, count};
    return p;
}

// Gives the pieces of a text cut away back to the pool.
void free_text(std::uint32_t p)
{
    while (p != 0) {
        free_text(pool[p].right);
        std::uint32_t left = pool[p].left;
        pool[p].left = free_pieces;
        free_pieces = p;
        p = left;
    }
}

// Joining and cutting go down the tree once, from the root, and set each
// node's line count on the way: the part that a node heads is known before
// its subtrees are. Against recursive forms that counted on the way back up,
// and with the open lines counted per script instead of per node, this took
// a rebuild of the oldest of 2,000 revisions from 36 to 24 million
// instructions.
std::uint32_t join(std::uint32_t a, std::uint32_t b)
{
    std::uint32_t root = 0;
    std::uint32_t* place = &root;
    for (;;) {
        if (a == 0) {
            *place = b;
            return root;
        }
        if (b == 0) {
            *place = a;
            return root;
        }
        std::uint32_t total = pool[a].lines_below + pool[b].lines_below;
        if (pool[a].priority > pool[b].priority) {
            pool[a].lines_below = total;
            *place = a;
            place = &pool[a].right;
            a = pool[a].right;
        } else {
            pool[b].lines_below = total;
            *place = b;
            place = &pool[b].left;
            b = pool[b].left;
        }
    }
}

// Cuts `text` after its first `k` lines into `front` and `back`.
void cut(std::uint32_t text, std::uint32_t k, std::uint32_t& front, std::uint32_t& back)
{
    // The piece that a split needs is taken first: the places below point
    // into the pool.
    reserve_piece();
    std::uint32_t* front_place = &front;
    std::uint32_t* back_place = &back;
    while (text != 0) {
        Piece& node = pool[text];
        std::uint32_t left = lines_of(node.left);
        if (k <= left) {
            // The node and its right subtree go to the back part.
            node.lines_below -= k;
            *back_place = text;
            back_place = &node.left;
            text = node.left;
        } else if (k >= left + node.count) {
            // The node and its left subtree are the first k lines here.
            node.lines_below = k;
            *front_place = text;
            front_place = &node.right;
            k -= left + node.count;
            text = node.right;
        } else {
            std::uint32_t inside = k - left;
            std::uint32_t rest = make_piece(node.first + inside, node.count - inside);
            *back_place = join(rest, node.right);
            node.count = inside;
            node.own_open = ends_open(node.first, inside);
            node.right = 0;
            node.lines_below = k;
            *front_place = text;
            return;
        }
    }
    *front_place = 0;
    *back_place = 0;
}

bool last_line_open(std::uint32_t text)
{
    while (pool[text].right != 0) text = pool[text].right;
    return pool[text].own_open;
}

void visit_runs(std::uint32_t text, LineRunVisitor visit, void* context)
{
    while (text != 0) {
        visit_runs(pool[text].left, visit, context);
        visit(lines + pool[text].first, pool[text].count, context);
        text = pool[text].right;
    }
}

// --- keeping the line table to the lines in use ---------------------------------
// Each script adds the lines it inserts to the table, and lines deleted later
// stay there: the oldest of 20,000 revisions left 80,000 entries for a text of
// 3,000 lines. Between scripts, once the table holds several times the
// text's lines, the text's lines are moved to the table's front in order and
// its pieces renumbered, so the table stays in proportion to the text.

Line* gathered = nullptr;
std::uint32_t gathered_capacity = 0;

void gather_lines(std::uint32_t text, std::uint32_t& next)
{
    while (text != 0) {
        Piece& piece = pool[text];
        gather_lines(piece.left, next);
        std::memcpy(gathered + next, lines + piece.first, piece.count * sizeof(Line));
        piece.first = next;
        next += piece.count;
        text = piece.right;
    }
}

void compact_lines(std::uint32_t text)
{
    constexpr std::uint32_t slack = 16 * 1024;
    std::uint32_t live = lines_of(text);
    if (line_total - live < 3 * live + slack) return;
    if (gathered_capacity < live) {
        gathered_capacity = live;
        gathered = static_cast<Line*>(reallocate_checked(gathered, gathered_capacity * sizeof(Line)));
    }
    std::uint32_t next = 0;
    gather_lines(text, next);
    std::memcpy(lines, gathered, next * sizeof(Line));
    line_total = next;
}

void release_pieces()
{
    pool_used = 1;
    free_pieces = 0;
}

// --- reading the texts of the archive --------------------------------------------

GrowBuffer log_buffer;
GrowBuffer line_buffer;

// Adds a line read from an archive string: in place in the archive's bytes,
// or copied when it had to be decoded.
void add_string_line(const char* text, std::size_t length)
{
    if (text == line_buffer.data && length != 0) {
        char* copy = static_cast<char*>(arena_allocate(length));
        std::memcpy(copy, text, length);
        text = copy;
    }
    add_line(text, length);
}

// The head's text, whole: one piece of all its lines. Its lines stay in the
// archive's bytes; copying them cost a third of a rebuild of the head.
std::uint32_t read_whole_text()
{
    // Piece 0 stands for the empty text, which the scripts applied to an
    // empty head read too: the pool must exist before the first text does.
    reserve_piece();
    std::uint32_t first = line_total;
    const char* text = nullptr;
    std::size_t length = 0;
    while (read_string_line(text, length, line_buffer)) add_string_line(text, length);
    if (length != 0) add_string_line(text, length);
    return line_total == first ? 0 : make_piece(first, line_total - first);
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
        bool string_ended = !read_string_line(text, length, line_buffer);
        if (string_ended && (i + 1 < count || length == 0))
            report_archive_fatal("text of revision %s ends inside an insertion", number);
        add_string_line(text, length);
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
    const std::uint64_t base_lines = lines_of(text);
    if (changes != nullptr) clear_changes(*changes, static_cast<std::uint32_t>(base_lines));
    // Only a text's last line may lack a newline. Before the script that can
    // be its last line; after it, that line if no deletion took it, and the
    // last line that the script inserts if the string ended there.
    bool base_open = text != 0 && last_line_open(text);
    bool inserted_open = false;
    std::uint64_t inserted = 0;
    std::uint64_t deleted = 0;
    std::uint64_t last_deleted_end = 0;  // one after the last line deleted so far
    EditCommand command;
    start_edit_script(command);
    bool string_open = true;
    for (;;) {
        int kind = read_archive_edit_command(command, number);
        if (kind < 0) break;
        if (!command_in_range(kind, command, base_lines)) report_out_of_range(kind, command, number);
        std::uint64_t at = command.line_number;
        std::uint64_t count = command.line_count;
        std::uint32_t front = 0;
        std::uint32_t back = 0;
        if (kind == 0) {
            std::uint32_t gone = 0;
            cut(text, static_cast<std::uint32_t>(at - 1 + inserted - deleted), front, back);
            cut(back, static_cast<std::uint32_t>(count), gone, back);
            if (changes != nullptr) {
                change_at(*changes, static_cast<std::uint32_t>(at - 1)).deleted += static_cast<std::uint32_t>(count);
                visit_runs(
                    gone,
                    [](const Line* run, std::size_t n, void* context) {
                        auto& into = *static_cast<std::vector<Line>*>(context);
                        into.insert(into.end(), run, run + n);
                    },
                    &changes->deleted_lines);
            }
            free_text(gone);
            text = join(front, back);
            if (at - 1 + count == base_lines) base_open = false;
            deleted += count;
            last_deleted_end = at + count;
        } else {
            // An insertion may name a line inside the last deletion; only the
            // deleted lines up to it come before it.
            std::uint64_t deleted_after = last_deleted_end > at + 1 ? last_deleted_end - (at + 1) : 0;
            std::uint32_t first = line_total;
            string_open = read_inserted_lines(command.line_count, number);
            std::uint32_t added = make_piece(first, line_total - first);
            if (changes != nullptr) {
                change_at(*changes, static_cast<std::uint32_t>(at)).inserted += line_total - first;
                changes->inserted_lines.insert(changes->inserted_lines.end(), lines + first, lines + line_total);
            }
            cut(text, static_cast<std::uint32_t>(at + inserted - (deleted - deleted_after)), front, back);
            text = join(join(front, added), back);
            inserted += count;
            if (!string_open) {
                inserted_open = line_is_open(lines[line_total - 1]);
                break;
            }
        }
    }
    if (string_open) {
        // The "@" that ended the script must close the string: a doubled one
        // is an "@" at the start of a command line.
        read_lookahead();
        if (current_char == '@') report_archive_fatal("bad edit script in the text of revision %s", number);
    }
    int open_lines = (base_open ? 1 : 0) + (inserted_open ? 1 : 0);
    if (open_lines > 1 || (open_lines == 1 && !last_line_open(text)))
        report_archive_fatal("text of revision %s has a line without newline before its end", number);
    return text;
}

}  // namespace

RevisionText build_revision_text(const DeltaPathElement* path)
{
    if (priority_state == 0) seed_priorities();
    read_description(false);
    release_bytes_read();
    next_token();
    RevisionText result;
    std::uint32_t text = 0;
    bool have_head = false;
    for (;;) {
        if (current_token == TokenEnd) report_archive_fatal("can't find the text of revision %s", path->delta->number);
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
    release_pieces();
    line_total = 0;
}

void visit_line_runs(const RevisionText& text, LineRunVisitor visit, void* context)
{
    visit_runs(text.root, visit, context);
}

namespace {

// The copy keeps each piece's priority, so it has the original's shape.
std::uint32_t copy_tree(std::uint32_t text)
{
    if (text == 0) return 0;
    std::uint32_t left = copy_tree(pool[text].left);
    std::uint32_t right = copy_tree(pool[text].right);
    std::uint32_t copy = take_piece();
    pool[copy] = pool[text];
    pool[copy].left = left;
    pool[copy].right = right;
    return copy;
}

}  // namespace

RevisionText read_head_text()
{
    if (priority_state == 0) seed_priorities();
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
    copy.root = copy_tree(text.root);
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

std::uint32_t text_line_count(const RevisionText& text) { return lines_of(text.root); }

Line text_line(const RevisionText& text, std::uint32_t index)
{
    std::uint32_t p = text.root;
    for (;;) {
        const Piece& piece = pool[p];
        std::uint32_t left = lines_of(piece.left);
        if (index < left) {
            p = piece.left;
            continue;
        }
        index -= left;
        if (index < piece.count) return lines[piece.first + index];
        index -= piece.count;
        p = piece.right;
    }
}

}  // namespace dvk
