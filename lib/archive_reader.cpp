// The archive reader: the administrative header and the revision records.
#include "lib/archive_reader.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "lib/buffers.h"
#include "lib/byte_words.h"
#include "lib/decimal.h"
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

// The scans below take the place `p` that they read from and the end of the
// bytes, and move `p` on over what they recognise.

bool byte_has(const char* p, const char* end, std::uint8_t part)
{
    return p < end && (record_bytes[static_cast<unsigned char>(*p)] & part) != 0;
}

// The bytes of `literal` (without its NUL), exactly.
template <std::size_t size>
bool scan_literal(const char*& p, const char* end, const char (&literal)[size])
{
    constexpr std::size_t length = size - 1;
    if (static_cast<std::size_t>(end - p) < length || std::memcmp(p, literal, length) != 0)
        return false;
    p += length;
    return true;
}

// A number as the token reader reads one (a digit, then digits and periods).
[[gnu::always_inline]] inline bool scan_number(const char*& p, const char* end,
                                               std::string_view& number)
{
    if (p == end || !is_decimal_digit(*p)) return false;
    const char* from = p;
    p = find_number_end(p + 1, end, nullptr);
    number = {from, static_cast<std::size_t>(p - from)};
    return true;
}

// A revision's number: an even count of fields, one more than its periods
// (a period at its end opens none). Inlined: a call costs as much as the
// scan, whose constants are loaded once for the whole record then.
[[gnu::always_inline]] inline bool scan_revision(const char*& p, const char* end,
                                                 std::string_view& number)
{
    if (p == end || !is_decimal_digit(*p)) return false;
    const char* from = p;
    std::size_t periods = 0;
    p = find_number_end(p + 1, end, &periods);
    number = {from, static_cast<std::size_t>(p - from)};
    std::size_t fields = p[-1] == '.' ? periods : periods + 1;
    return fields % 2 == 0;
}

bool scan_identifier(const char*& p, const char* end, std::string_view& identifier)
{
    if (!byte_has(p, end, letter_byte)) return false;
    const char* from = p++;
    while (byte_has(p, end, identifier_byte)) ++p;
    identifier = {from, static_cast<std::size_t>(p - from)};
    return true;
}

// Filled by the scans for each record, so without initial values.
struct UsualRecord {
    std::string_view number, date, author, state, next;
    const char* branches;  // the branch numbers and the blanks between
    const char* branches_end;
    std::uint32_t lines;        // the line feeds from the number to what follows
    std::uint32_t blank_lines;  // those of them after the record
};

// Recognises what follows the next field's number: its ";", the line feed
// and blank lines, and then the next record's number or the description, so
// that the record has no unknown phrases.
[[gnu::always_inline]] inline bool scan_record_end(const char*& p, const char* end,
                                                   UsualRecord& record)
{
    if (!scan_literal(p, end, ";\n")) return false;
    const char* blanks = p;
    while (p < end && *p == '\n') ++p;
    record.blank_lines = static_cast<std::uint32_t>(p - blanks);
    record.lines += record.blank_lines;
    if (p == end) return false;
    if (is_decimal_digit(*p)) return true;
    const char* after = p;
    return scan_literal(after, end, "desc") && !byte_has(after, end, identifier_byte);
}

// Recognises a record from its number at `p` on; `p` then stands on what
// follows it, the next record's number or the description.
bool scan_usual_record(const char*& p, const char* end, UsualRecord& record)
{
    if (!scan_revision(p, end, record.number) || !scan_literal(p, end, "\ndate\t") ||
        !scan_number(p, end, record.date) || !scan_literal(p, end, ";\tauthor ") ||
        !scan_identifier(p, end, record.author) || !scan_literal(p, end, ";\tstate ") ||
        !scan_identifier(p, end, record.state) || !scan_literal(p, end, ";\nbranches"))
        return false;
    record.lines = 4;
    record.branches = p;
    std::string_view branch;
    while (scan_literal(p, end, "\n\t")) {
        if (!scan_revision(p, end, branch)) return false;
        ++record.lines;
    }
    record.branches_end = p;
    if (!scan_literal(p, end, ";\nnext\t")) return false;
    record.next = {};
    if (p < end && *p != ';' && !scan_revision(p, end, record.next)) return false;
    return scan_record_end(p, end, record);
}

// The low `count` bytes of a word (0 to 8) as a mask.
std::uint64_t low_bytes(std::ptrdiff_t count)
{
    if (count <= 0) return 0;
    return count >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * count)) - 1;
}

// Recognises a record at `p` that repeats the one before it (`before`, read
// with the scans here): a trunk's records differ only in their numbers and
// dates. Its number must be the one that the record before named as its
// next, and the bytes from there to its own next number those of the record
// before, but for the date, whose bytes may differ while they are digits and
// periods: the fields then lie where they lay in the record before, and are
// what a scan of their own would find. Only its next number is scanned.
bool scan_record_like(const char*& p, const char* end, const UsualRecord& before,
                      UsualRecord& record)
{
    std::size_t length = before.next.size();
    const char* before_from = before.number.data() + before.number.size();
    auto span = static_cast<std::size_t>(before.next.data() - before_from);
    // The words read lie within the bytes, here and in the record before.
    if (!words_in_byte_order || length == 0 || length > 8 ||
        static_cast<std::size_t>(end - p) < length + span + 8)
        return false;
    if (((load_word(p) ^ load_word(before.next.data())) &
         low_bytes(static_cast<std::ptrdiff_t>(length))) != 0)
        return false;
    const char* from = p + length;
    // The bytes before the date ("\ndate\t") fit a word, and those after it
    // are compared at once. The date must start with a digit, and its bytes
    // that differ from the record before's must be digits and periods: from
    // the first word that differs on, eight bytes at a time, the last eight
    // overlapping the others.
    std::ptrdiff_t date_from = before.date.data() - before_from;
    std::ptrdiff_t date_to = date_from + static_cast<std::ptrdiff_t>(before.date.size());
    if (date_from > 8 || date_to - date_from < 8 || !is_decimal_digit(from[date_from]) ||
        ((load_word(from) ^ load_word(before_from)) & low_bytes(date_from)) != 0 ||
        std::memcmp(from + date_to, before_from + date_to,
                    span - static_cast<std::size_t>(date_to)) != 0)
        return false;
    std::ptrdiff_t at = date_from;
    while (at < date_to - 8 && load_word(from + at) == load_word(before_from + at)) at += 8;
    std::uint64_t other = other_than_number_bytes(load_word(from + date_to - 8));
    for (; at < date_to - 8; at += 8) other |= other_than_number_bytes(load_word(from + at));
    if (other != 0) return false;
    p = from + span;
    if (!scan_revision(p, end, record.next)) return false;
    std::ptrdiff_t shift = from - before_from;
    auto moved = [shift](std::string_view field) {
        return std::string_view{field.data() + shift, field.size()};
    };
    record.number = {from - length, length};
    record.date = moved(before.date);
    record.author = moved(before.author);
    record.state = moved(before.state);
    record.branches = before.branches + shift;
    record.branches_end = before.branches_end + shift;
    record.lines = before.lines - before.blank_lines;
    return scan_record_end(p, end, record);
}

// Whether two numbers in the archive's bytes are the same; numbers are short
// enough for a loop to cost less than a call.
bool same_number(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// A tracked copy of the date of a record that repeats the one before it,
// eight bytes at a time: the bytes after the date hold eight at least.
char* copy_repeated_date(std::string_view date)
{
    std::size_t words = date.size() / 8 + 1;
    auto* copy = static_cast<char*>(allocate_tracked_aligned(8 * words, 1));
    for (std::size_t k = 0; k < words; ++k) {
        std::uint64_t word = load_word(date.data() + 8 * k);
        std::memcpy(copy + 8 * k, &word, 8);
    }
    copy[date.size()] = '\0';
    return copy;
}

// Whether the bytes at `p` begin with the number of `delta` (or null); `p`
// then stands after it, and `number` is it.
bool has_number_at(const char*& p, const char* end, const Delta* delta, std::string_view& number)
{
    if (delta == nullptr) return false;
    const char* text = delta->number;
    std::size_t i = 0;
    for (; text[i] != '\0'; ++i)
        if (p + i == end || p[i] != text[i]) return false;
    number = {p, i};
    p += i;
    return true;
}

// Takes the record's fields and returns its Delta; `known` is the Delta of
// its number when the caller has it already, and `like` that of the record
// before when this one repeats it: their authors and states are the same
// text, kept once.
Delta* take_usual_record(const UsualRecord& record, Delta* known, const Delta* like)
{
    Delta* delta =
        known != nullptr ? known : take_number_at(record.number.data(), record.number.size());
    if (like != nullptr) {
        delta->date = copy_repeated_date(record.date);
        delta->author = like->author;
        delta->state = like->state;
    } else {
        // The date, author and state in one copy of the bytes from the date
        // to the state, each ended by a NUL in place of the ";" after it.
        const char* from = record.date.data();
        auto length = static_cast<std::size_t>(record.state.data() + record.state.size() - from);
        auto* copy = static_cast<char*>(allocate_tracked_aligned(length + 1, 1));
        std::memcpy(copy, from, length);
        delta->date = copy;
        copy[record.date.size()] = '\0';
        delta->author = copy + (record.author.data() - from);
        delta->author[record.author.size()] = '\0';
        delta->state = copy + (record.state.data() - from);
        copy[length] = '\0';
    }
    BranchLink** last_branch = &delta->branches;
    *last_branch = nullptr;
    const char* p = record.branches;
    std::string_view branch;
    while (scan_literal(p, record.branches_end, "\n\t") &&
           scan_number(p, record.branches_end, branch))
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
    const char* p = bytes.data();
    const char* end = bytes.data() + bytes.size();
    std::uint32_t lines = 0;
    UsualRecord before;
    Delta* before_delta = nullptr;
    Delta* before_next = nullptr;  // the Delta of before.next
    for (;;) {
        const char* record_end = p;
        UsualRecord record;
        Delta* known = nullptr;
        const Delta* like = nullptr;
        if (before_next != nullptr && scan_record_like(record_end, end, before, record)) {
            known = before_next;
            like = before_delta;
        } else {
            record_end = p;
            if (!scan_usual_record(record_end, end, record)) break;
            if (before_next != nullptr && same_number(record.number, before.next))
                known = before_next;
        }
        before_delta = take_usual_record(record, known, like);
        before_next = before_delta->next;
        before = record;
        p = record_end;
        lines += record.lines;
    }
    if (p == bytes.data()) return false;
    resume_at(p, lines);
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
    const char* p = bytes.data();
    const char* end = bytes.data() + bytes.size();
    std::uint32_t lines = 4;
    for (; p < end && *p == '\n'; ++p) ++lines;
    // The expected revision's number was checked when its record was read:
    // when the entry has it (the line feed after it ends it), it is not
    // scanned again.
    Delta* delta = expected;
    std::string_view number;
    if (!has_number_at(p, end, expected, number)) {
        delta = nullptr;
        if (!scan_revision(p, end, number)) return false;
    }
    if (!scan_literal(p, end, "\nlog\n@")) return false;
    const char* log = p;
    const char* mark = find_mark_counting_lines(log, end, lines);
    if (mark == nullptr || mark + 1 == end || mark[1] == '@') return false;
    p = mark + 1;
    if (!scan_literal(p, end, "\ntext\n@")) return false;

    if (delta == nullptr) delta = take_number_at(number.data(), number.size());
    expected = delta->next;
    TextWants wants = reader.wants(delta, reader.context);
    if (wants.log) {
        auto length = static_cast<std::size_t>(mark - log);
        reserve_keep(wanted_log.text, length);
        if (length != 0) std::memcpy(wanted_log.text.data, log, length);
        reader.take_log(delta, CountedText{wanted_log.text.data, length}, reader.context);
    }
    resume_at_string(p - 1, lines);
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
