// The archive reader: the administrative header and the revision records.
#include "lib/archive_reader.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "lib/buffers.h"
#include "lib/diagnostics.h"
#include "lib/memory.h"
#include "lib/records.h"
#include "lib/revision_numbers.h"
#include "lib/tokens.h"

namespace dvk {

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
    AdminHeader& header = open_archive.header;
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
        if (!accept_token(TokenColon))
            report_archive_fatal("missing ':' in symbolic name definition");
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
        if (token_kind() == TokenString) {
            header.comment_leader = store_string(header.comment_buffer);
            next_token();
        }
        expect_semicolon("comment");
    }

    header.expand_mode = ExpandMode::kv;
    if (accept_keyword("expand")) {
        if (token_kind() == TokenString) {
            GrowBuffer name;
            CountedText mode = store_string(name);
            std::optional<ExpandMode> found = lookup_expand_mode({mode.text, mode.length});
            if (!found) {
                // The message needs the name as a text; it ends at a NUL in it.
                reserve_keep(name, mode.length + 1);
                name.data[mode.length] = '\0';
                report_archive_fatal("unknown expand mode %s", name.data);
            }
            header.expand_mode = *found;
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
    if (token_kind() == kind) {
        value = take_token_text();
        next_token();
    } else if (!optional) {
        report_archive_fatal("missing %s", keyword);
    }
    expect_semicolon(keyword);
    return value;
}

namespace {

// --- a record in the usual layout, read straight from the bytes -----------------
// Nearly every record stands as the programs write it:
//
//   1.2
//   date<TAB>2020.01.01.00.00.00;<TAB>author ann;<TAB>state Exp;
//   branches<LF><TAB>1.2.1.1;
//   next<TAB>1.1;
//
// Such a record is recognised byte for byte and its fields taken at once,
// instead of token by token. Anything else in it (other blanks, an unknown
// phrase, a field missing or of the wrong kind) leaves the record to the
// token reader, which gives the exact message: nothing is taken until the
// whole record has been recognised.

constexpr std::uint8_t identifier_byte = 1, letter_byte = 2;

std::array<std::uint8_t, 256> make_record_bytes()
{
    std::array<std::uint8_t, 256> bytes{};
    for (int c = 0; c < 256; ++c) {
        LexKind kind = char_class(c);
        std::uint8_t part = 0;
        if (kind == ClassUpper || kind == ClassLower) part |= letter_byte | identifier_byte;
        if (kind == ClassDigit || kind == ClassIdSymbol) part |= identifier_byte;
        bytes[static_cast<std::size_t>(c)] = part;
    }
    return bytes;
}

const std::array<std::uint8_t, 256> record_bytes = make_record_bytes();

struct RecordScan {
    const char* p;
    const char* end;
};

bool byte_has(const RecordScan& scan, std::uint8_t part)
{
    return scan.p < scan.end && (record_bytes[static_cast<unsigned char>(*scan.p)] & part) != 0;
}

// The bytes of `literal`, exactly.
bool scan_literal(RecordScan& scan, std::string_view literal)
{
    if (static_cast<std::size_t>(scan.end - scan.p) < literal.size() ||
        std::memcmp(scan.p, literal.data(), literal.size()) != 0)
        return false;
    scan.p += literal.size();
    return true;
}

// A number as the token reader reads one (a digit, then digits and periods).
bool scan_number(RecordScan& scan, std::string_view& number)
{
    if (scan.p == scan.end || *scan.p < '0' || *scan.p > '9') return false;
    const char* from = scan.p;
    scan.p = number_run_end(scan.p + 1, scan.end);
    number = {from, static_cast<std::size_t>(scan.p - from)};
    return true;
}

// A revision's number: an even count of fields.
bool scan_revision(RecordScan& scan, std::string_view& number)
{
    if (!scan_number(scan, number)) return false;
    int fields = 1;
    for (char c : number) fields += c == '.' ? 1 : 0;
    if (number.back() == '.') --fields;
    return fields % 2 == 0;
}

bool scan_identifier(RecordScan& scan, std::string_view& identifier)
{
    if (!byte_has(scan, letter_byte)) return false;
    const char* from = scan.p++;
    while (byte_has(scan, identifier_byte)) ++scan.p;
    identifier = {from, static_cast<std::size_t>(scan.p - from)};
    return true;
}

struct UsualRecord {
    std::string_view number, date, author, state, next;
    const char* branches = nullptr;  // the branch numbers and the blanks between
    const char* branches_end = nullptr;
    std::uint32_t lines = 0;  // the line feeds from the number to what follows
};

// Recognises a record from its number on; `scan` then stands on what
// follows it, the next record's number or the description.
bool scan_usual_record(RecordScan& scan, UsualRecord& record)
{
    if (!scan_revision(scan, record.number) || !scan_literal(scan, "\ndate\t") ||
        !scan_number(scan, record.date) || !scan_literal(scan, ";\tauthor ") ||
        !scan_identifier(scan, record.author) || !scan_literal(scan, ";\tstate ") ||
        !scan_identifier(scan, record.state) || !scan_literal(scan, ";\nbranches"))
        return false;
    record.lines = 2;
    record.branches = scan.p;
    std::string_view branch;
    while (scan_literal(scan, "\n\t")) {
        if (!scan_revision(scan, branch)) return false;
        ++record.lines;
    }
    record.branches_end = scan.p;
    if (!scan_literal(scan, ";\nnext\t")) return false;
    record.next = {};
    if (scan.p < scan.end && *scan.p != ';' && !scan_revision(scan, record.next)) return false;
    if (!scan_literal(scan, ";\n")) return false;
    record.lines += 2;
    // What follows must be the next record's number or the description, so
    // that the record has no unknown phrases.
    while (scan.p < scan.end && *scan.p == '\n') {
        ++scan.p;
        ++record.lines;
    }
    if (scan.p == scan.end) return false;
    if (*scan.p >= '0' && *scan.p <= '9') return true;
    RecordScan after = scan;
    return scan_literal(after, "desc") && !byte_has(after, identifier_byte);
}

// Whether the Delta has the number `text`.
bool has_number(const Delta* delta, std::string_view text)
{
    if (delta == nullptr) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (delta->number[i] != text[i]) return false;
    return delta->number[text.size()] == '\0';
}

// The line feeds in [from, to).
std::uint32_t count_line_feeds(const char* from, const char* to)
{
    std::uint32_t count = 0;
    while (const void* found = std::memchr(from, '\n', static_cast<std::size_t>(to - from))) {
        ++count;
        from = static_cast<const char*>(found) + 1;
    }
    return count;
}

// Takes the record's fields and returns its Delta: `expected` is the Delta
// that the record's number most likely has (the one the record before named
// as its next).
Delta* take_usual_record(const UsualRecord& record, Delta* expected)
{
    Delta* delta = expected;
    if (!has_number(delta, record.number))
        delta = take_number_at(record.number.data(), record.number.size());
    // The date, author and state in one copy of the bytes from the date to
    // the state, each ended by a NUL in place of the ";" after it.
    const char* from = record.date.data();
    auto length = static_cast<std::size_t>(record.state.data() + record.state.size() - from);
    auto* copy = static_cast<char*>(allocate_tracked(length + 1));
    std::memcpy(copy, from, length);
    delta->date = copy;
    copy[record.date.size()] = '\0';
    delta->author = copy + (record.author.data() - from);
    delta->author[record.author.size()] = '\0';
    delta->state = copy + (record.state.data() - from);
    copy[length] = '\0';
    BranchLink** last_branch = &delta->branches;
    *last_branch = nullptr;
    RecordScan branches{record.branches, record.branches_end};
    std::string_view branch;
    while (scan_literal(branches, "\n\t") && scan_number(branches, branch))
        append_element(last_branch)->delta = take_number_at(branch.data(), branch.size());
    delta->next =
        record.next.empty() ? nullptr : take_number_at(record.next.data(), record.next.size());
    delta->locker = nullptr;
    delta->selected = 1;
    delta->phrases = CountedText{};
    ++open_archive.header.delta_count;
    return delta;
}

// Reads the records from the current one on while they are in the usual
// layout, and leaves the token reader on what follows the last of them.
// Returns false when the first one is not (nothing is read then).
bool read_usual_deltas()
{
    std::string_view bytes = bytes_from_token();
    RecordScan scan{bytes.data(), bytes.data() + bytes.size()};
    std::uint32_t lines = 0;
    Delta* expected = nullptr;
    for (;;) {
        RecordScan record_scan = scan;
        UsualRecord record;
        if (!scan_usual_record(record_scan, record)) break;
        expected = take_usual_record(record, expected)->next;
        scan = record_scan;
        lines += record.lines;
    }
    if (scan.p == bytes.data()) return false;
    resume_at(scan.p, lines);
    return true;
}

}  // namespace

int read_delta()
{
    if (token_kind() == TokenNumber && read_usual_deltas()) return 1;
    Delta* delta = take_delta_number();
    if (delta == nullptr) return 0;

    // A date looks like a number but is no revision: its text is taken, not
    // its number, which keeps it out of the table.
    delta->date = read_field("date", TokenNumber, false);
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
    ++open_archive.header.delta_count;
    return 1;
}

void read_delta_tree()
{
    while (read_delta()) {}
    // Locks are read before the records they name; a later lock on the same
    // revision wins.
    for (LockEntry* lock = open_archive.header.lock_entries; lock != nullptr; lock = lock->next)
        lock->delta->locker = lock->login;
    check_archive_whole();
}

void skip_unknown_phrase()
{
    warn_unknown_phrases();
    // Numbers in a phrase are no revisions: they are stepped over, not taken.
    for (;;) {
        LexKind kind = token_kind();
        if (kind == TokenSemicolon) {
            next_token();
            return;
        }
        if (kind == TokenString) skip_string();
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

// --- the text section ---------------------------------------------------------------

namespace {

// Where the wanted logs are stored, refilled for each; one instance.
struct WantedLog {
    GrowBuffer text;
};

WantedLog wanted_log;

}  // namespace

namespace {

// Reads the next entry when it stands as the programs write it (the number,
// "log", the log string without a doubled "@", "text" and the text string's
// opening "@", with line feeds between) straight from the bytes; false,
// with nothing read, when it does not. `expected` is the revision whose
// entry most likely comes next: the one after the entry read last.
bool read_usual_entry(const TextSectionReader& reader, Delta*& expected)
{
    std::string_view bytes = bytes_from_lookahead();
    if (token_kind() != TokenString || bytes.empty()) return false;
    RecordScan scan{bytes.data(), bytes.data() + bytes.size()};
    std::uint32_t lines = 0;
    while (scan.p < scan.end && *scan.p == '\n') {
        ++scan.p;
        ++lines;
    }
    std::string_view number;
    if (!scan_revision(scan, number) || !scan_literal(scan, "\nlog\n@")) return false;
    const char* log = scan.p;
    const auto* mark =
        static_cast<const char*>(std::memchr(log, '@', static_cast<std::size_t>(scan.end - log)));
    if (mark == nullptr || mark + 1 == scan.end || mark[1] == '@') return false;
    scan.p = mark + 1;
    if (!scan_literal(scan, "\ntext\n@")) return false;
    lines += 4 + count_line_feeds(log, mark);

    Delta* delta = expected;
    if (!has_number(delta, number)) delta = take_number_at(number.data(), number.size());
    expected = delta->next;
    TextWants wants = reader.wants(delta, reader.context);
    if (wants.log) {
        auto length = static_cast<std::size_t>(mark - log);
        reserve_keep(wanted_log.text, length);
        if (length != 0) std::memcpy(wanted_log.text.data, log, length);
        reader.take_log(delta, CountedText{wanted_log.text.data, length}, reader.context);
    }
    resume_at_string(scan.p - 1, lines);
    if (wants.text)
        reader.read_text(delta, reader.context);
    else
        skip_string();
    return true;
}

}  // namespace

void read_text_section(const TextSectionReader& reader)
{
    void* context = reader.context;
    release_bytes_read();
    Delta* expected = open_archive.header.head_delta;
    while (!reader.done(context)) {
        if (read_usual_entry(reader, expected)) continue;
        next_token();
        if (token_kind() == TokenEnd)
            report_archive_fatal("can't find the text of revision %s",
                                 reader.missing(context)->number);
        Delta* delta = take_delta_number();
        if (delta == nullptr) report_archive_fatal("missing revision number");
        TextWants wants = reader.wants(delta, context);
        expect_keyword_string("log");
        if (wants.log)
            reader.take_log(delta, store_string(wanted_log.text), context);
        else
            skip_string();
        next_token();
        expect_keyword_string("text");
        if (wants.text)
            reader.read_text(delta, context);
        else
            skip_string();
    }
    check_archive_whole();
}

// --- the shape of the revision tree --------------------------------------------------

namespace {

// The tree walk of walk_revision_tree; a revision without a record is
// reported only when `report_missing`.
bool walk_tree(TreeVisitor visit, void* context, bool report_missing)
{
    // Every revision reached has a record of its own, so a walk longer than
    // the records read has met one twice: it stops there.
    const std::size_t limit = open_archive.header.delta_count + 1;
    auto** reached = static_cast<Delta**>(allocate_tracked_alone(limit * sizeof(Delta*)));
    // The revisions whose branches are being walked, innermost last.
    struct Frame {
        Delta* delta;
        BranchLink* branch;
        bool on_trunk;
    };
    auto* stack = static_cast<Frame*>(allocate_tracked_alone(limit * sizeof(Frame)));
    std::size_t count = 0;
    std::size_t depth = 0;
    bool missing = false;
    const Delta* repeated = nullptr;
    auto enter = [&](Delta* delta, bool on_trunk) {
        if (delta == nullptr) return;
        if (!delta->selected) {
            if (report_missing)
                report_error("revision %s has no record in the archive", delta->number);
            missing = true;
            return;
        }
        if (count == limit) return;
        if (delta->reached != 0 && repeated == nullptr) repeated = delta;
        delta->reached = 1;
        reached[count++] = delta;
        if (visit != nullptr) visit(delta, on_trunk, context);
        stack[depth++] = Frame{delta, delta->branches, on_trunk};
    };

    enter(open_archive.header.head_delta, true);
    while (depth > 0) {
        Frame& top = stack[depth - 1];
        if (top.branch != nullptr) {
            Delta* first = top.branch->delta;
            top.branch = top.branch->next;
            enter(first, false);
        } else {
            Frame done = top;
            --depth;
            enter(done.delta->next, done.on_trunk);
        }
    }
    for (std::size_t i = 0; i < count; ++i) reached[i]->reached = 0;
    free_tracked_block(stack);
    free_tracked_block(reached);
    if (report_missing && missing) return false;
    if (repeated == nullptr) return true;
    report_error("revision %s appears twice in the revision tree", repeated->number);
    return false;
}

}  // namespace

bool walk_revision_tree(TreeVisitor visit, void* context)
{
    return walk_tree(visit, context, true);
}

bool check_revision_tree() { return walk_tree(nullptr, nullptr, false); }

}  // namespace dvk
