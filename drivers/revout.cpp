// revout: rebuilds one revision of an archived file and prints it, or writes
// it to the working file. The text is built in memory from the head's text
// and the edit scripts on the way to the revision, its keywords are
// expanded, and only the finished text is written.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "drivers/options/revout.h"
#include "lib/dvkbase.h"
#include "lib/dvkfnms.h"
#include "lib/dvklex.h"
#include "lib/dvkmap.h"
#include "lib/dvkrev.h"
#include "lib/dvksyn.h"
#include "lib/dvkutil.h"

namespace dvk {

const char* const command_name = "revout";

void exit_on_error()
{
    remove_partial_file();
    remove_temps();
    platform::exit_now(2);
}

}  // namespace dvk

namespace {

using namespace dvk;
using namespace dvk::revout;

constexpr unsigned working_file_permission = 0666;
constexpr int expand_kv = 0;
constexpr int expand_kvl = 1;
constexpr int expand_k = 2;
constexpr int expand_v = 3;
constexpr int expand_o = 4;

// --- storage of one file's texts ---------------------------------------------
// Everything below lives from one file argument to the next, and is released
// as a whole when the next one starts.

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

// One line of a text: its bytes, the newline included when it has one. Only
// the last line of a text may lack it.
struct Line {
    const char* text;
    std::size_t length;
};

bool line_is_open(const Line& line) { return line.length == 0 || line.text[line.length - 1] != '\n'; }

// Every line read so far: the head's lines, then the lines that each edit
// script inserts, block after block. Texts refer to runs of this table.
Line* lines = nullptr;
std::size_t line_total = 0;
std::size_t line_capacity = 0;

void add_line(const char* text, std::size_t length)
{
    if (line_total == line_capacity) {
        line_capacity = line_capacity == 0 ? 1024 : line_capacity * 2;
        lines = static_cast<Line*>(reallocate_checked(lines, line_capacity * sizeof(Line)));
    }
    lines[line_total++] = Line{text, length};
}

// --- the text as a tree of pieces ---------------------------------------------
// A text is a sequence of pieces, each a run of consecutive entries of the
// line table, kept in a tree ordered by position and balanced by random
// priorities. Going to a line, cutting the text there and joining texts cost
// the depth of the tree, so an edit script costs the lines that it touches
// and not the length of the text; no script copies the text.

struct Piece {
    Piece* left;
    Piece* right;
    std::uint32_t priority;
    std::size_t first;       // the piece's first entry in the line table
    std::size_t count;       // its lines
    std::size_t lines_below; // lines of the piece and its subtree
    std::size_t open_below;  // lines without newline in the piece and its subtree
};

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

std::size_t lines_of(const Piece* p) { return p == nullptr ? 0 : p->lines_below; }
std::size_t open_of(const Piece* p) { return p == nullptr ? 0 : p->open_below; }

void update(Piece* p)
{
    // Within a piece only its last line can lack a newline: a piece is a run
    // of one text's lines, and a cut piece ends on a line that one follows.
    std::size_t own_open = line_is_open(lines[p->first + p->count - 1]) ? 1 : 0;
    p->lines_below = lines_of(p->left) + p->count + lines_of(p->right);
    p->open_below = open_of(p->left) + own_open + open_of(p->right);
}

Piece* make_piece(std::size_t first, std::size_t count)
{
    auto* p = static_cast<Piece*>(arena_allocate(sizeof(Piece)));
    *p = Piece{nullptr, nullptr, next_priority(), first, count, 0, 0};
    update(p);
    return p;
}

Piece* join(Piece* a, Piece* b)
{
    if (a == nullptr) return b;
    if (b == nullptr) return a;
    if (a->priority > b->priority) {
        a->right = join(a->right, b);
        update(a);
        return a;
    }
    b->left = join(a, b->left);
    update(b);
    return b;
}

// Cuts `text` after its first `k` lines into `front` and `back`.
void cut(Piece* text, std::size_t k, Piece*& front, Piece*& back)
{
    if (text == nullptr) {
        front = back = nullptr;
        return;
    }
    std::size_t left = lines_of(text->left);
    if (k <= left) {
        cut(text->left, k, front, text->left);
        update(text);
        back = text;
    } else if (k >= left + text->count) {
        cut(text->right, k - left - text->count, text->right, back);
        update(text);
        front = text;
    } else {
        std::size_t inside = k - left;
        Piece* rest = make_piece(text->first + inside, text->count - inside);
        back = join(rest, text->right);
        text->count = inside;
        text->right = nullptr;
        update(text);
        front = text;
    }
}

bool last_line_open(const Piece* text)
{
    while (text->right != nullptr) text = text->right;
    return line_is_open(lines[text->first + text->count - 1]);
}

template <typename Visit>
void visit_lines(const Piece* text, Visit& visit)
{
    if (text == nullptr) return;
    visit_lines(text->left, visit);
    for (std::size_t i = 0; i < text->count; ++i) visit(lines[text->first + i]);
    visit_lines(text->right, visit);
}

// --- reading the texts of the archive --------------------------------------------

GrowBuffer head_buffer;
GrowBuffer log_buffer;
GrowBuffer line_buffer;

// The head's text, whole: one piece of all its lines.
Piece* read_whole_text()
{
    CountedText text = store_string(head_buffer);
    std::size_t first = line_total;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.length; ++i) {
        if (text.text[i] == '\n') {
            add_line(text.text + start, i + 1 - start);
            start = i + 1;
        }
    }
    if (start < text.length) add_line(text.text + start, text.length - start);
    return line_total == first ? nullptr : make_piece(first, line_total - first);
}

// Reads the `count` lines that an insertion adds, from the archive string,
// into the line table. Returns false when the string ended with the last of
// them, which then has no newline; the character after the string is then
// the lookahead.
bool read_inserted_lines(std::uint32_t count, const char* number)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        std::size_t length = 0;
        char* place = line_buffer.data;
        char* end = line_buffer.data + line_buffer.capacity;
        bool string_ended = false;
        for (;;) {
            int c = std::getc(archive_input);
            if (c == EOF) report_archive_fatal("unterminated string");
            if (c == '@') {
                c = std::getc(archive_input);
                if (c != '@') {
                    current_char = c;
                    string_ended = true;
                    break;
                }
            }
            if (place == end) place = extend_at_end(line_buffer, &end);
            *place++ = static_cast<char>(c);
            ++length;
            if (c == '\n') {
                ++archive_line;
                break;
            }
        }
        if (string_ended && (i + 1 < count || length == 0))
            report_archive_fatal("text of revision %s ends inside an insertion", number);
        char* copy = static_cast<char*>(arena_allocate(length));
        std::memcpy(copy, line_buffer.data, length);
        add_line(copy, length);
        if (string_ended) return false;
    }
    return true;
}

[[noreturn]] void report_out_of_range(char letter, const EditCommand& command, const char* number)
{
    // The reader has moved past the command's newline; name the command's line.
    --archive_line;
    report_archive_fatal("edit command %c%lu %lu of revision %s is out of range", letter,
                         static_cast<unsigned long>(command.line_number),
                         static_cast<unsigned long>(command.line_count), number);
}

// The command lines of one edit script, echoed by the edit-script reader
// into memory: a command line holding an "@" means that the archive's
// string ended inside it (or holds a doubled "@"), which the reader, stopping
// only at the start of a line, does not see.
struct CommandEcho {
    std::FILE* stream = nullptr;
    char* text = nullptr;
    std::size_t length = 0;
    std::size_t checked = 0;
};

void open_command_echo(CommandEcho& echo)
{
    echo.stream = platform::open_memory_output(&echo.text, &echo.length);
    if (echo.stream == nullptr) report_fatal("out of memory");
}

bool last_command_has_mark(CommandEcho& echo)
{
    if (std::fflush(echo.stream) != 0) report_io_failure();
    bool mark = std::memchr(echo.text + echo.checked, '@', echo.length - echo.checked) != nullptr;
    echo.checked = echo.length;
    return mark;
}

void close_command_echo(CommandEcho& echo)
{
    std::fclose(echo.stream);
    platform::free_memory_text(echo.text);
}

// Applies the edit script of revision `number` (the string whose opening
// "@" is the lookahead) to `text`. Line numbers refer to the text before the
// script; the commands come in increasing order, so each command's place in
// the changing text follows from the lines inserted and deleted before it.
Piece* apply_edit_script(Piece* text, const char* number)
{
    const std::uint64_t base_lines = lines_of(text);
    std::uint64_t inserted = 0;
    std::uint64_t deleted = 0;
    std::uint64_t last_deleted_end = 0;  // one after the last line deleted so far
    EditCommand command;
    start_edit_script(command);
    bool string_open = true;
    CommandEcho echo;
    open_command_echo(echo);
    for (;;) {
        int kind = read_edit_command(archive_input, '@', echo.stream, command);
        if (kind < 0) break;
        if (last_command_has_mark(echo)) {
            --archive_line;
            report_archive_fatal("bad edit script in the text of revision %s", number);
        }
        std::uint64_t at = command.line_number;
        std::uint64_t count = command.line_count;
        Piece* front = nullptr;
        Piece* back = nullptr;
        if (kind == 0) {
            if (at == 0 || at - 1 + count > base_lines) report_out_of_range('d', command, number);
            Piece* gone = nullptr;
            cut(text, at - 1 + inserted - deleted, front, back);
            cut(back, count, gone, back);
            text = join(front, back);
            deleted += count;
            last_deleted_end = at + count;
        } else {
            if (at > base_lines) report_out_of_range('a', command, number);
            // An insertion may name a line inside the last deletion; only the
            // deleted lines up to it come before it.
            std::uint64_t deleted_after = last_deleted_end > at + 1 ? last_deleted_end - (at + 1) : 0;
            std::size_t first = line_total;
            string_open = read_inserted_lines(command.line_count, number);
            Piece* added = make_piece(first, line_total - first);
            cut(text, at + inserted - (deleted - deleted_after), front, back);
            text = join(join(front, added), back);
            inserted += count;
            if (!string_open) break;
        }
    }
    close_command_echo(echo);
    if (string_open) {
        // The "@" that ended the script must close the string: a doubled one
        // is an "@" at the start of a command line.
        current_char = std::getc(archive_input);
        if (current_char == '@') report_archive_fatal("bad edit script in the text of revision %s", number);
    }
    if (open_of(text) > 1 || (open_of(text) == 1 && !last_line_open(text)))
        report_archive_fatal("text of revision %s has a line without newline before its end", number);
    return text;
}

// Reads the revision texts in archive order, applying those on the path,
// and stops after the selected revision's. Returns the selected text; its
// log goes to `log`.
Piece* build_text(const DeltaPathElement* path, CountedText& log)
{
    read_description(false);
    next_token();
    Piece* text = nullptr;
    bool have_head = false;
    for (;;) {
        if (current_token == TokenEnd) report_archive_fatal("can't find the text of revision %s", path->delta->number);
        Delta* delta = take_delta_number();
        if (delta == nullptr) report_archive_fatal("missing revision number");
        bool wanted = delta == path->delta;
        bool last = wanted && path->next == nullptr;
        expect_keyword_string("log");
        if (last)
            log = store_string(log_buffer);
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
            text = apply_edit_script(text, delta->number);
        }
        if (last) return text;
        path = path->next;
        next_token();
    }
}

// --- keyword expansion -------------------------------------------------------------

// The growing output of one file; bytes, not a NUL-terminated text.
struct Output {
    GrowBuffer buffer;
    std::size_t length = 0;
};

Output output;

void put_bytes(const char* bytes, std::size_t count)
{
    if (count == 0) return;
    reserve_keep(output.buffer, output.length + count);
    std::memcpy(output.buffer.data + output.length, bytes, count);
    output.length += count;
}

void put_text(const char* text) { put_bytes(text, std::strlen(text)); }

enum Keyword { KeyAuthor, KeyDate, KeyFile, KeyHeader, KeyId, KeyLocker, KeyLog, KeyName, KeyRevision, KeySource, KeyState };

constexpr const char* keyword_names[] = {"Author", "Date",   "DVKfile", "Header", "Id",    "Locker",
                                         "Log",    "Name",   "Revision", "Source", "State"};

int lookup_keyword(const char* name, std::size_t length)
{
    for (int i = 0; i < static_cast<int>(std::size(keyword_names)); ++i) {
        if (std::strlen(keyword_names[i]) == length && std::memcmp(keyword_names[i], name, length) == 0) return i;
    }
    return -1;
}

// What keyword values are made of, for the revision being written.
struct Expansion {
    int mode = expand_kv;
    const Delta* delta = nullptr;
    const char* date_text = nullptr;
    const char* file_name = nullptr;    // the archive's last component
    const char* source = nullptr;       // the archive's full path, made on first use
    const char* symbolic_name = "";
    CountedText log;
};

const char* locker_shown(const Expansion& e)
{
    return e.mode == expand_kvl && e.delta->locker != nullptr ? e.delta->locker : nullptr;
}

const char* source_of(Expansion& e)
{
    if (e.source == nullptr) e.source = archive_full_path();
    return e.source;
}

void put_identification(Expansion& e, const char* file)
{
    put_text(file);
    put_text(" ");
    put_text(e.delta->number);
    put_text(" ");
    put_text(e.date_text);
    put_text(" ");
    put_text(e.delta->author);
    put_text(" ");
    put_text(e.delta->state != nullptr ? e.delta->state : "");
    if (const char* locker = locker_shown(e)) {
        put_text(" ");
        put_text(locker);
    }
}

void put_value(Expansion& e, int keyword)
{
    switch (keyword) {
    case KeyAuthor: put_text(e.delta->author); break;
    case KeyDate: put_text(e.date_text); break;
    case KeyFile: put_text(e.file_name); break;
    case KeyHeader: put_identification(e, source_of(e)); break;
    case KeyId: put_identification(e, e.file_name); break;
    case KeyLocker: put_text(locker_shown(e) != nullptr ? locker_shown(e) : ""); break;
    case KeyLog: put_text(e.file_name); break;
    case KeyName: put_text(e.symbolic_name); break;
    case KeyRevision: put_text(e.delta->number); break;
    case KeySource: put_text(source_of(e)); break;
    case KeyState: put_text(e.delta->state != nullptr ? e.delta->state : ""); break;
    }
}

void put_keyword(Expansion& e, int keyword)
{
    if (e.mode == expand_v) {
        put_value(e, keyword);
        return;
    }
    put_text("$");
    put_text(keyword_names[keyword]);
    if (e.mode != expand_k) {
        put_text(": ");
        put_value(e, keyword);
        put_text(" ");
    }
    put_text("$");
}

// The log lines that follow a line with the Log keyword, each led by the
// comment leader; the closing leader has no trailing blanks.
void put_log(Expansion& e)
{
    CountedText leader = admin_header.comment_leader;
    const char* lead = leader.length == 0 ? "" : leader.text;
    put_bytes(lead, leader.length);
    put_text("Revision ");
    put_text(e.delta->number);
    put_text("  ");
    put_text(e.date_text);
    put_text("  ");
    put_text(e.delta->author);
    put_text("\n");
    std::size_t start = 0;
    while (start < e.log.length) {
        const char* newline = static_cast<const char*>(std::memchr(e.log.text + start, '\n', e.log.length - start));
        std::size_t end = newline == nullptr ? e.log.length : static_cast<std::size_t>(newline - e.log.text);
        put_bytes(lead, leader.length);
        put_bytes(e.log.text + start, end - start);
        put_text("\n");
        start = end + 1;
    }
    std::size_t trimmed = leader.length;
    while (trimmed > 0 && (lead[trimmed - 1] == ' ' || lead[trimmed - 1] == '\t')) --trimmed;
    put_bytes(lead, trimmed);
    put_text("\n");
}

bool is_keyword_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Copies one line, expanding its keywords: "$Name$" or "$Name: ... $", the
// old value running to the next "$" on the line.
void put_expanded_line(Expansion& e, const Line& line)
{
    const char* text = line.text;
    std::size_t length = line.length;
    std::size_t copied = 0;
    int logs = 0;
    std::size_t i = 0;
    while (i < length) {
        if (text[i] != '$') {
            ++i;
            continue;
        }
        std::size_t name_end = i + 1;
        while (name_end < length && is_keyword_letter(text[name_end])) ++name_end;
        int keyword = lookup_keyword(text + i + 1, name_end - i - 1);
        std::size_t end = 0;
        if (keyword >= 0 && name_end < length) {
            if (text[name_end] == '$') {
                end = name_end + 1;
            } else if (text[name_end] == ':') {
                const void* close = std::memchr(text + name_end + 1, '$', length - name_end - 1);
                if (close != nullptr) end = static_cast<std::size_t>(static_cast<const char*>(close) - text) + 1;
            }
        }
        if (end == 0) {
            i = name_end > i + 1 ? name_end : i + 1;
            continue;
        }
        put_bytes(text + copied, i - copied);
        put_keyword(e, keyword);
        if (keyword == KeyLog) ++logs;
        i = copied = end;
    }
    put_bytes(text + copied, length - copied);
    if (logs > 0 && e.mode != expand_k) {
        if (line_is_open(line)) put_text("\n");
        for (int n = 0; n < logs; ++n) put_log(e);
    }
}

// --- one file argument --------------------------------------------------------------

GrowBuffer number_buffer;

// The symbolic name that a revision argument is, when it is a bare one.
const char* bare_symbolic_name(const char* argument)
{
    if (argument == nullptr) return "";
    LexKind first = char_class(static_cast<unsigned char>(argument[0]));
    if (first != ClassUpper && first != ClassLower) return "";
    for (const char* p = argument; *p != '\0'; ++p) {
        LexKind k = char_class(static_cast<unsigned char>(*p));
        if (k != ClassUpper && k != ClassLower && k != ClassDigit && k != ClassIdSymbol) return "";
    }
    return resolve_symbol(argument) != nullptr ? argument : "";
}

// The date as keywords show it, with a blank between day and time.
const char* date_text_of(const char* date)
{
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* stream = platform::open_memory_output(&text, &length);
    if (stream == nullptr) report_fatal("out of memory");
    write_date_text(stream, date, " ");
    if (std::fclose(stream) != 0) report_io_failure();
    char* copy = copy_string_tracked(text);
    platform::free_memory_text(text);
    return copy;
}

void write_working_file()
{
    int fd = platform::create_new_file(working_name, working_file_permission);
    if (fd < 0) {
        if (platform::last_error() == platform::error_file_exists())
            report_error("working file %s exists; not overwritten", working_name);
        else
            report_system_error(working_name);
        return;
    }
    set_partial_file(working_name);
    std::FILE* stream = platform::stream_on_descriptor(fd, "w");
    if (stream == nullptr) report_system_fatal(working_name);
    if (output.length != 0) checked_write_block(output.buffer.data, output.length, stream);
    close_checked(stream);
    set_partial_file(nullptr);
}

void check_out(const Command& command, const char** words, int count)
{
    if (pair_names(count, words, open_for_reading, true, command.output_to_stdout) != 1) return;
    read_delta_tree();
    if (admin_header.head_delta == nullptr) {
        report_error("no revisions present");
        return;
    }
    const char* revision = command.revision;
    if (revision == nullptr)
        revision = admin_header.default_branch != nullptr ? admin_header.default_branch : admin_header.head_delta->number;
    if (!expand_revision(revision, number_buffer)) return;
    DeltaPathElement* path = nullptr;
    Delta* delta = select_revision(number_buffer.data, nullptr, nullptr, nullptr, path);
    if (delta == nullptr) return;
    if (!delta->selected) {
        report_error("revision %s has no record in the archive", delta->number);
        return;
    }

    report_progress("%s  -->  %s\n", archive_name, command.output_to_stdout ? "standard output" : working_name);
    report_progress("revision %s\n", delta->number);

    Expansion expansion;
    expansion.mode = command.expand_option >= 0 ? command.expand_option : admin_header.expand_mode;
    expansion.delta = delta;
    Piece* text = build_text(path, expansion.log);
    expansion.date_text = date_text_of(delta->date);
    expansion.file_name = after_last(archive_name, '/');
    expansion.symbolic_name = bare_symbolic_name(command.revision);

    output.length = 0;
    auto put_line = [&](const Line& line) {
        if (expansion.mode == expand_o)
            put_bytes(line.text, line.length);
        else
            put_expanded_line(expansion, line);
    };
    visit_lines(text, put_line);
    // A failed full path has been reported: no text goes out.
    if (error_count != 0) return;

    if (command.output_to_stdout) {
        if (output.length != 0) checked_write_block(output.buffer.data, output.length, stdout);
        flush_output();
    } else {
        write_working_file();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    install_signal_handlers();
    seed_priorities();
    Command command;
    int first = parse_command_line(command, argc, argv);
    const char** words = const_cast<const char**>(argv);
    int status = 0;
    for (int i = first; i < argc; ++i) {
        archive_input = nullptr;
        release_tracked();
        release_arena();
        line_total = 0;
        check_out(command, words + i, argc - i);
        if (error_count != 0) status = 2;
        if (archive_input != nullptr) close_checked(archive_input);
        archive_input = nullptr;
    }
    remove_temps();
    return status;
}
