// The archive token reader and the table of revision numbers.
#include "lib/tokens.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>

#include "lib/buffers.h"
#include "lib/byte_words.h"
#include "lib/char_classes.h"
#include "lib/diagnostics.h"
#include "lib/memory.h"
#include "lib/records.h"
#include "platform/platform.h"

namespace dvk {

namespace {

constexpr int string_mark = '@';

// The reader's state, one instance for the archive that is open.
struct TokenReader {
    // The archive's bytes, whole: a regular file is mapped, anything else
    // read into `bytes_read`, kept for the next archive. Scanning a buffer
    // with memchr instead of calling getc for each byte made the reader
    // about twenty times faster; mapping instead of copying saved a quarter
    // of a rebuild, most of it the fresh pages that a copy needs.
    GrowBuffer bytes_read;
    const char* start = nullptr;
    const char* next = nullptr;  // the byte after the lookahead
    const char* end = nullptr;
    int lookahead = 0;
    std::uint32_t line = 0;
    LexKind kind = ClassReserved;
    // An identifier's or number's text, in the bytes: tokens are not copied.
    const char* text = nullptr;
    std::size_t length = 0;
    std::FILE* echo = nullptr;
    bool phrases_warned = false;
    GrowBuffer decoded;  // a string's line that held a doubled "@"
    // The first "@" at or after the place where it was last looked for (the
    // end when none): the lines of a string before it are read without
    // looking for one again, which halves the scans of a line.
    const char* next_mark = nullptr;
    LineRoom line_room = nullptr;  // see decode_string_lines_into
    // The table of revision numbers, hashed by their text and chained through
    // Delta::hash_link. It doubles its buckets whenever it holds more numbers
    // than buckets, so that no archive makes a lookup walk a long chain.
    // Plain memory, kept until the next archive.
    Delta** table = nullptr;
    std::size_t buckets = 0;
    int bucket_shift = 32;  // a hash part's bits that do not choose its bucket
    std::size_t numbers = 0;
    Delta* last_met = nullptr;  // the Delta of the number taken last
    std::uint64_t hash_seed = 0;
};

TokenReader reader;

bool map_archive_bytes()
{
    int fd = platform::stream_descriptor(open_archive.input);
    platform::FileStatus status;
    // The status that the final check compares with: taken once a write
    // that may have begun just before the open has had time to finish.
    if (fd < 0 || platform::settled_status_of_descriptor(fd, status) != 0 ||
        !platform::is_regular_file(status))
        return false;
    if (status.size == 0 || status.size > SIZE_MAX) return false;
    const char* bytes = nullptr;
    if (platform::map_file(fd, status, bytes) != 0) return false;
    reader.start = reader.next = bytes;
    reader.end = bytes + static_cast<std::size_t>(status.size);
    return true;
}

void read_archive_bytes()
{
    if (map_archive_bytes()) return;
    constexpr std::size_t first_block = 64 * 1024;
    GrowBuffer& buffer = reader.bytes_read;
    std::size_t length = 0;
    reserve_keep(buffer, first_block);
    for (;;) {
        if (length == buffer.capacity) reserve_keep(buffer, length + 1);
        std::size_t got =
            std::fread(buffer.data + length, 1, buffer.capacity - length, open_archive.input);
        length += got;
        // A failed read ends the input where it failed, as the end would.
        if (got == 0) break;
    }
    reader.start = reader.next = buffer.data;
    reader.end = buffer.data + length;
}

// The next byte of the archive as an unsigned value, or -1 at its end.
int read_char()
{
    return reader.next < reader.end ? static_cast<unsigned char>(*reader.next++) : EOF;
}

// Copies the bytes just stepped over to the echo stream when one is set.
void echo_bytes(const char* from, const char* to)
{
    if (reader.echo != nullptr && to > from)
        checked_write_block(from, static_cast<std::size_t>(to - from), reader.echo);
}

// The same as read_char, copied to the echo stream when one is set (never the end).
int read_echoed_char()
{
    int c = read_char();
    if (reader.echo != nullptr && c != EOF) checked_put_char(c, reader.echo);
    return c;
}

// The next byte outside a string of an unknown phrase, with a carriage
// return before a line feed dropped, so that phrases collected from an
// archive with CR LF line ends read as those of one with plain line feeds.
int read_phrase_char()
{
    int c = read_char();
    if (c != '\r') return c;
    if (reader.next < reader.end && *reader.next == '\n') return read_char();
    return c;
}

// The line feeds in [from, to), for the line count (which wraps as it did
// when counted one at a time).
std::uint32_t count_newlines(const char* from, const char* to)
{
    std::uint32_t count = 0;
    while (from < to) {
        const void* found = std::memchr(from, '\n', static_cast<std::size_t>(to - from));
        if (found == nullptr) break;
        ++count;
        from = static_cast<const char*>(found) + 1;
    }
    return count;
}

// The first "@" in [from, to), or null.
const char* find_mark(const char* from, const char* to)
{
    return static_cast<const char*>(
        std::memchr(from, string_mark, static_cast<std::size_t>(to - from)));
}

bool is_letter(LexKind kind) { return kind == ClassUpper || kind == ClassLower; }

// Appends one byte at `*place`, growing the buffer when the byte was the last
// that fitted, so that there is always room for one more (the final NUL).
void append_byte(GrowBuffer& buffer, char*& place, char*& end, int c)
{
    *place++ = static_cast<char>(c);
    if (place == end) place = extend_at_end(buffer, &end);
}

// What each byte can be in a token, as bits: the scanning loops look a byte
// up once instead of taking its class and comparing it.
constexpr std::uint8_t part_of_number = 1, part_of_identifier = 2, part_of_space = 4;

std::array<std::uint8_t, 256> make_byte_parts()
{
    std::array<std::uint8_t, 256> parts{};
    for (int c = 0; c < 256; ++c) {
        LexKind kind = char_class(c);
        std::uint8_t part = 0;
        if (kind == ClassDigit || kind == ClassPeriod) part |= part_of_number;
        if (kind == ClassUpper || kind == ClassLower || kind == ClassDigit || kind == ClassIdSymbol)
            part |= part_of_identifier;
        if (kind == ClassBlank || kind == ClassNewline) part |= part_of_space;
        parts[static_cast<std::size_t>(c)] = part;
    }
    return parts;
}

const std::array<std::uint8_t, 256> byte_parts = make_byte_parts();

bool has_part(char c, std::uint8_t part)
{
    return (byte_parts[static_cast<unsigned char>(c)] & part) != 0;
}

}  // namespace

const char* number_run_end(const char* p, const char* end)
{
    return find_number_end(p, end, nullptr);
}

const char* number_run_end(const char* p, const char* end, std::size_t& periods)
{
    return find_number_end(p, end, &periods);
}

const char* find_mark_counting_lines(const char* p, const char* end, std::uint32_t& lines)
{
    const char* mark = find_mark(p, end);
    const char* to = mark != nullptr ? mark : end;
    // Most logs are one line: its line feed, found first, is the last byte.
    const auto* first =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(to - p)));
    if (first == nullptr) return mark;
    ++lines;
    p = first + 1;
    // The rest a word at a time.
    for (; words_in_byte_order && to - p >= 8; p += 8)
        lines += count_marked_bytes(bytes_equal_to(load_word(p), '\n'));
    for (; p < to; ++p)
        if (*p == '\n') ++lines;
    return mark;
}

namespace {

const char* identifier_run_end(const char* p, const char* end)
{
    while (p < end && has_part(*p, part_of_identifier)) ++p;
    return p;
}

bool continues_identifier(LexKind kind)
{
    // One comparison: the classes that continue an identifier, as bits.
    constexpr unsigned identifier_classes =
        1u << ClassUpper | 1u << ClassLower | 1u << ClassDigit | 1u << ClassIdSymbol;
    return (identifier_classes >> kind & 1u) != 0;
}

// --- the table of revision numbers ---

// The first eight bytes of a text of `length` bytes, those past its end
// zero. `padded` says that the text's storage goes on to the next multiple of
// eight bytes, which then are read whole and masked.
std::uint64_t first_word(const char* text, std::size_t length, bool padded)
{
    std::uint64_t word = 0;
    if (length >= 8) {
        std::memcpy(&word, text, 8);
    } else if (padded) {
        std::memcpy(&word, text, 8);
        std::uint64_t keep = (std::uint64_t{1} << (8 * length)) - 1;
        if constexpr (std::endian::native == std::endian::big)
            keep = ~(~std::uint64_t{0} >> (8 * length));
        word &= keep;
    } else {
        std::memcpy(&word, text, length);
    }
    return word;
}

// The text's bytes taken eight at a time, each word mixed with a multiply
// and folded into a value started anew for each run: an archive cannot be
// made to crowd its numbers into one chain, which would make reading it take
// time quadratic in its size. `padded` is as for first_word.
std::uint64_t hash_bytes(const char* text, std::size_t length, bool padded)
{
    constexpr std::uint64_t multiplier = 0x9e3779b97f4a7c15;
    std::uint64_t hash = reader.hash_seed ^ length;
    for (;;) {
        hash = (hash ^ first_word(text, length, padded)) * multiplier;
        hash ^= hash >> 29;
        if (length <= 8) return hash;
        text += 8;
        length -= 8;
    }
}

// A bucket is chosen by the top bits of a 32-bit part of a hash.
constexpr std::size_t largest_number_table = std::size_t{1} << 31;

// The part of a hash that a Delta keeps: its top half, the best mixed.
std::uint32_t hash_part(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

// The bucket of a kept hash part: its top bits, so that the table grows
// without hashing its numbers again.
std::size_t bucket_of(std::uint32_t part)
{
    return static_cast<std::size_t>(part >> reader.bucket_shift);
}

void make_number_table(std::size_t buckets)
{
    reader.buckets = buckets;
    reader.bucket_shift = 32 - std::countr_zero(buckets);
    reader.table = static_cast<Delta**>(allocate_zeroed_checked(buckets, sizeof(Delta*)));
}

// An empty table for the archive of `archive_size` bytes, made anew for each
// archive with about a bucket for each revision that an archive of that size
// holds (a revision takes a few hundred bytes of records and text): a long
// history's table does not double and rehash again and again as it is read,
// and buckets never written take no memory.
void start_number_table(std::size_t archive_size)
{
    if (reader.table == nullptr) {
        constexpr std::uint64_t fnv_offset = 0xcbf29ce484222325;
        int somewhere = 0;
        auto ticks =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        reader.hash_seed = fnv_offset ^ ticks ^ reinterpret_cast<std::uintptr_t>(&somewhere);
    }
    constexpr std::size_t bytes_per_revision = 256, most_buckets = std::size_t{1} << 20;
    std::size_t buckets = number_table_first_buckets;
    while (buckets < most_buckets && buckets < archive_size / bytes_per_revision) buckets *= 2;
    free_checked(reader.table);
    make_number_table(buckets);
    reader.numbers = 0;
    reader.last_met = nullptr;
}

// Spreads the chains over twice as many buckets.
[[gnu::noinline]] void grow_number_table()
{
    Delta** old = reader.table;
    std::size_t old_buckets = reader.buckets;
    make_number_table(old_buckets * 2);
    for (std::size_t i = 0; i < old_buckets; ++i) {
        for (Delta* delta = old[i]; delta != nullptr;) {
            Delta* next = delta->hash_link;
            Delta*& head = reader.table[bucket_of(delta->hash_part)];
            delta->hash_link = head;
            head = delta;
            delta = next;
        }
    }
    free_checked(old);
}

// Whether the Delta has the number `text` of `length` bytes (which hold no
// NUL). The comparison stops at the end of the shorter; numbers are short
// enough for a loop to cost less than a call.
bool has_number(const Delta* delta, const char* text, std::size_t length)
{
    if (delta == nullptr) return false;
    const char* number = delta->number;
    for (std::size_t i = 0; i < length; ++i)
        if (number[i] != text[i]) return false;
    return number[length] == '\0';
}

// The storage of every number in the table holds eight bytes at least, zero
// from its NUL on: a number shorter than a word is compared and copied as
// the one word that first_word gives.
constexpr std::size_t short_number_limit = 8;

std::uint64_t stored_word(const Delta* delta)
{
    std::uint64_t word = 0;
    std::memcpy(&word, delta->number, 8);
    return word;
}

Delta* meet_number(Delta* delta)
{
    reader.last_met = delta;
    return delta;
}

// The Delta of a number met again where archives name it again: the number
// met last (a record right after the "next" that names it), and that
// revision's next and first branch (texts come in the order of the records).
// Null when none of them is the number.
Delta* expected_number(const char* text, std::size_t length)
{
    Delta* last = reader.last_met;
    if (last == nullptr) return nullptr;
    if (has_number(last, text, length)) return last;
    if (has_number(last->next, text, length)) return last->next;
    if (last->branches != nullptr && has_number(last->branches->delta, text, length))
        return last->branches->delta;
    return nullptr;
}

// Finds or makes the Delta of a number, trying the expected ones before the
// table. `padded` is as for hash_bytes.
[[gnu::always_inline]] inline Delta* intern_in_table(const char* text, std::size_t length,
                                                     bool padded);

Delta* intern_number_text(const char* text, std::size_t length, bool padded)
{
    if (Delta* expected = expected_number(text, length)) return meet_number(expected);
    return intern_in_table(text, length, padded);
}

// The same from the table alone. Inlined into its two callers: the usual
// records take two numbers each, and a call cost a fifth of taking one.
Delta* intern_in_table(const char* text, std::size_t length, bool padded)
{
    std::uint64_t hash = hash_bytes(text, length, padded);
    std::uint32_t part = hash_part(hash);
    bool short_number = length < short_number_limit;
    std::uint64_t word = first_word(text, length, padded);
    Delta** place = &reader.table[bucket_of(part)];
    for (; *place != nullptr; place = &(*place)->hash_link)
        if ((*place)->hash_part == part &&
            (short_number ? stored_word(*place) == word : has_number(*place, text, length)))
            return meet_number(*place);
    // A new number goes at the end of its chain, its text right after its
    // Delta: one allocation for both.
    std::size_t storage = short_number ? short_number_limit : length + 1;
    void* block = allocate_tracked_aligned(sizeof(Delta) + storage, alignof(Delta));
    Delta* delta = new (block) Delta{};
    delta->number = static_cast<char*>(block) + sizeof(Delta);
    if (short_number) {
        std::memcpy(delta->number, &word, 8);
    } else {
        std::memcpy(delta->number, text, length);
        delta->number[length] = '\0';
    }
    delta->hash_part = part;
    *place = delta;
    if (++reader.numbers > reader.buckets && reader.buckets < largest_number_table)
        grow_number_table();
    return meet_number(delta);
}

// Starts reading the bytes from reader.start to reader.end.
void start_reading()
{
    reader.next_mark = nullptr;
    reader.line_room = nullptr;
    reader.line = 1;
    set_archive_line_source(archive_line);
    reader.phrases_warned = false;
    reader.text = nullptr;
    reader.length = 0;
    start_number_table(static_cast<std::size_t>(reader.end - reader.start));
    reader.lookahead = read_echoed_char();
    reader.kind = ClassReserved;
    next_token();
}

}  // namespace

void reset_lexer()
{
    reader.start = reader.next = reader.end = nullptr;
    reader.next_mark = nullptr;
    reader.line_room = nullptr;
    if (open_archive.input == nullptr) {
        start_number_table(0);
        reader.line = 1;
        set_archive_line_source(archive_line);
        reader.phrases_warned = false;
        reader.text = nullptr;
        reader.length = 0;
        reader.lookahead = 0;
        reader.kind = TokenEnd;
        return;
    }
    platform::unmap_file();
    read_archive_bytes();
    start_reading();
}

void reset_lexer_on(std::string_view bytes)
{
    platform::unmap_file();
    reader.start = reader.next = bytes.data();
    reader.end = bytes.data() + bytes.size();
    start_reading();
}

void set_echo_output(std::FILE* stream) { reader.echo = stream; }

void release_bytes_read()
{
    if (reader.next != nullptr) platform::release_mapped_pages(reader.start, reader.next);
}

void next_token()
{
    if (reader.kind == TokenEnd) report_archive_fatal("unexpected EOF");
    // In locals: the reader's fields would be stored at every byte, since a
    // store through a char pointer may change them as far as the compiler
    // knows.
    const char* from = reader.next;
    const char* p = from;
    const char* end = reader.end;
    int c = reader.lookahead;
    std::uint32_t line = reader.line;
    while (c != EOF && has_part(static_cast<char>(c), part_of_space)) {
        if (c == '\n') ++line;
        c = p < end ? static_cast<unsigned char>(*p++) : EOF;
    }
    reader.line = line;
    LexKind kind = char_class(c);
    switch (kind) {
    case ClassDigit:
    case ClassUpper:
    case ClassLower: {
        const char* run_end =
            kind == ClassDigit ? number_run_end(p, end) : identifier_run_end(p, end);
        reader.text = p - 1;
        reader.length = static_cast<std::size_t>(run_end - reader.text);
        reader.kind = kind == ClassDigit ? TokenNumber : TokenIdentifier;
        p = run_end;
        c = p < end ? static_cast<unsigned char>(*p++) : EOF;
        break;
    }
    case TokenColon:
    case TokenSemicolon:
        reader.kind = kind;
        c = p < end ? static_cast<unsigned char>(*p++) : EOF;
        break;
    case ClassStringMark:
        // The content is left for the string operations to read.
        reader.kind = TokenString;
        break;
    case TokenEnd: reader.kind = TokenEnd; break;
    default:
        reader.next = p;
        reader.lookahead = c;
        echo_bytes(from, p);
        report_archive_fatal("unknown character `%c'", c);
    }
    reader.next = p;
    reader.lookahead = c;
    echo_bytes(from, p);
}

LexKind token_kind() { return reader.kind; }

std::string_view token_text()
{
    if (reader.kind != TokenIdentifier && reader.kind != TokenNumber) return {};
    return {reader.text, reader.length};
}

int lookahead_char() { return reader.lookahead; }

std::uint32_t archive_line() { return reader.line; }

std::size_t number_table_size() { return reader.numbers; }

Delta* find_number(std::string_view text)
{
    std::uint64_t hash = hash_bytes(text.data(), text.size(), false);
    for (Delta* delta = reader.table[bucket_of(hash_part(hash))]; delta != nullptr;
         delta = delta->hash_link)
        if (delta->hash_part == hash_part(hash) && has_number(delta, text.data(), text.size()))
            return delta;
    return nullptr;
}

int accept_token(LexKind kind)
{
    if (reader.kind != kind) return 0;
    next_token();
    return 1;
}

namespace {

// Whether the current token is the identifier `keyword`.
bool is_keyword(const char* keyword)
{
    if (reader.kind != TokenIdentifier) return false;
    // Keywords are a few letters: a loop costs less than a call. A NUL in
    // the keyword differs from every byte of an identifier.
    const char* text = reader.text;
    for (std::size_t i = 0; i < reader.length; ++i)
        if (keyword[i] != text[i]) return false;
    return keyword[reader.length] == '\0';
}

}  // namespace

int accept_keyword(const char* keyword)
{
    if (!is_keyword(keyword)) return 0;
    next_token();
    return 1;
}

void expect_keyword(const char* keyword)
{
    if (!accept_keyword(keyword)) report_archive_fatal("missing '%s' keyword", keyword);
}

void expect_keyword_string(const char* keyword)
{
    expect_keyword(keyword);
    if (reader.kind != TokenString)
        report_archive_fatal("missing string after '%s' keyword", keyword);
}

char* take_token_text() { return copy_text_tracked(reader.text, reader.length); }

char* take_identifier()
{
    if (reader.kind != TokenIdentifier) return nullptr;
    char* text = take_token_text();
    next_token();
    return text;
}

Delta* take_number()
{
    if (reader.kind != TokenNumber) return nullptr;
    // The words past the number's end may be read while they are still the
    // archive's bytes.
    bool padded =
        reader.end - reader.text >= static_cast<std::ptrdiff_t>((reader.length + 7) / 8 * 8);
    Delta* delta = intern_number_text(reader.text, reader.length, padded);
    next_token();
    return delta;
}

std::string_view bytes_from_token()
{
    if (reader.kind != TokenIdentifier && reader.kind != TokenNumber) return {};
    return {reader.text, static_cast<std::size_t>(reader.end - reader.text)};
}

void resume_at(const char* place, std::uint32_t lines)
{
    // The token holds no line feed: the lookahead's line is the token's.
    reader.line += lines;
    const char* from = reader.next;
    reader.lookahead = place < reader.end ? static_cast<unsigned char>(*place) : EOF;
    reader.next = place < reader.end ? place + 1 : reader.end;
    echo_bytes(from, reader.next);
    reader.kind = ClassReserved;
    next_token();
}

std::string_view bytes_from_lookahead()
{
    if (reader.lookahead == EOF) return {};
    return {reader.next - 1, static_cast<std::size_t>(reader.end - (reader.next - 1))};
}

void resume_at_string(const char* place, std::uint32_t lines)
{
    reader.line += lines;
    const char* from = reader.next;
    reader.next = place + 1;
    reader.lookahead = string_mark;
    echo_bytes(from, reader.next);
    reader.kind = TokenString;
}

Delta* take_number_at(const char* text, std::size_t length)
{
    // The caller has tried the number it expected: the table is asked at once.
    bool padded = reader.end - text >= static_cast<std::ptrdiff_t>((length + 7) / 8 * 8);
    return intern_in_table(text, length, padded);
}

namespace {

// The one decoder of archive strings. Reads the content of the string whose
// opening "@" is the lookahead (or whose reading has begun) and hands each
// content byte (a doubled "@" as one) to `take`, which returns false to stop
// after that byte. Returns true when the closing "@" was read; the character
// after it is then the lookahead.
template <typename Take>
bool read_string_content(bool echo, Take take)
{
    for (;;) {
        int c = echo ? read_echoed_char() : read_char();
        if (c == EOF) report_archive_fatal("unterminated string");
        if (c == '\n') ++reader.line;
        if (c == string_mark) {
            c = echo ? read_echoed_char() : read_char();
            if (c != string_mark) {
                reader.lookahead = c;
                return true;
            }
        }
        if (!take(c)) return false;
    }
}

// The same in runs: hands each run of content bytes between "@"s to
// take(from, to) (a doubled "@" as the last byte of a run), counting line
// feeds, and stops after the closing "@" with the byte after it as the
// lookahead. With `echo`, every byte stepped over (the lookahead too) goes to
// the echo stream.
template <typename Take>
void read_string(bool echo, Take take)
{
    const char* start = reader.next;
    const char* p = start;
    for (;;) {
        const char* mark = find_mark(p, reader.end);
        if (mark == nullptr) {
            take(p, reader.end);
            reader.line += count_newlines(p, reader.end);
            reader.next = reader.end;
            if (echo) echo_bytes(start, reader.end);
            report_archive_fatal("unterminated string");
        }
        reader.line += count_newlines(p, mark);
        if (mark + 1 < reader.end && mark[1] == string_mark) {
            take(p, mark + 1);
            p = mark + 2;
            continue;
        }
        take(p, mark);
        reader.next = mark + 1;
        reader.lookahead = read_char();
        if (echo) echo_bytes(start, reader.next);
        return;
    }
}

}  // namespace

void skip_string()
{
    read_string(true, [](const char*, const char*) {});
}

int read_lookahead()
{
    reader.lookahead = read_char();
    return reader.lookahead;
}

namespace {

// Finds the first "@" from the reading place on when the one known lies
// behind it.
void update_next_mark()
{
    if (reader.next_mark != nullptr && reader.next_mark >= reader.next) return;
    const char* found = find_mark(reader.next, reader.end);
    reader.next_mark = found != nullptr ? found : reader.end;
}

}  // namespace

void decode_string_lines_into(LineRoom room) { reader.line_room = room; }

std::string_view plain_string_ahead()
{
    update_next_mark();
    return {reader.next, static_cast<std::size_t>(reader.next_mark - reader.next)};
}

void step_over_lines(const char* place, std::uint32_t lines)
{
    reader.next = place;
    reader.line += lines;
}

namespace {

// The line from `start` to `line_end` (its newline) in which `mark` is a
// doubled "@", decoded a run between "@"s at a time into `room`, or the
// reader's buffer without one; it ends at the newline, or at a single "@"
// that closes the string. The search for the "@" after a doubled one goes
// on past the line, so that the next "@" is known when reading goes on.
bool decode_string_line(const char* start, const char* line_end, const char* mark,
                        const char*& text, std::size_t& length, bool& decoded, LineRoom room)
{
    auto most = static_cast<std::size_t>(line_end - start);
    char* first = nullptr;
    if (room != nullptr) {
        first = room(most);
        decoded = false;
    } else {
        GrowBuffer& buffer = reader.decoded;
        if (buffer.capacity < most) reserve_keep(buffer, most);
        first = buffer.data;
        decoded = true;
    }
    char* place = first;
    const char* p = start;
    text = first;
    do {
        // The "@" before the newline is followed by a byte of the line.
        std::memcpy(place, p, static_cast<std::size_t>(mark - p));
        place += mark - p;
        if (mark[1] != string_mark) {
            reader.next = mark + 1;
            reader.lookahead = read_char();
            length = static_cast<std::size_t>(place - first);
            return false;
        }
        *place++ = string_mark;
        p = mark + 2;
        mark = find_mark(p, reader.end);
        reader.next_mark = mark != nullptr ? mark : reader.end;
    } while (mark != nullptr && mark < line_end);
    std::memcpy(place, p, static_cast<std::size_t>(line_end - p));
    place += line_end - p;
    ++reader.line;
    reader.next = line_end;
    length = static_cast<std::size_t>(place - first);
    return true;
}

}  // namespace

bool read_string_line(const char*& text, std::size_t& length, bool& decoded)
{
    const char* start = reader.next;
    const auto* newline = static_cast<const char*>(
        std::memchr(start, '\n', static_cast<std::size_t>(reader.end - start)));
    const char* line_end = newline != nullptr ? newline + 1 : reader.end;
    update_next_mark();
    const char* mark = reader.next_mark < line_end ? reader.next_mark : nullptr;
    text = start;
    decoded = false;
    if (mark == nullptr && newline != nullptr) {
        ++reader.line;
        reader.next = line_end;
        length = static_cast<std::size_t>(line_end - start);
        return true;
    }
    if (mark != nullptr && (mark + 1 == reader.end || mark[1] != string_mark)) {
        reader.next = mark + 1;
        reader.lookahead = read_char();
        length = static_cast<std::size_t>(mark - start);
        return false;
    }
    // A doubled "@", in a line that ends, or the end of the archive.
    if (newline != nullptr)
        return decode_string_line(start, line_end, mark, text, length, decoded, reader.line_room);
    GrowBuffer& buffer = reader.decoded;
    char* place = buffer.data;
    char* end = buffer.data + buffer.capacity;
    bool closed = read_string_content(false, [&](int c) {
        if (place == end) place = extend_at_end(buffer, &end);
        *place++ = static_cast<char>(c);
        return c != '\n';
    });
    text = buffer.data;
    length = static_cast<std::size_t>(place - buffer.data);
    decoded = true;
    return !closed;
}

int read_archive_edit_command(EditCommand& command, const char* number)
{
    // A usual command line holds no "@".
    int kind = read_usual_edit_command(reader.next, reader.end, command, reader.line);
    if (kind != not_usual) return kind;
    const char* line_start = reader.next;
    kind = read_edit_command(reader.next, reader.end, command, reader.line);
    if (kind < 0) return kind;
    if (std::memchr(line_start, '@', static_cast<std::size_t>(reader.next - line_start)) != nullptr)
        report_archive_fatal_at(reader.line - 1, "bad edit script in the text of revision %s",
                                number);
    return kind;
}

CountedText store_string(GrowBuffer& buffer)
{
    std::size_t length = 0;
    read_string(true, [&](const char* from, const char* to) {
        auto count = static_cast<std::size_t>(to - from);
        if (count == 0) return;
        reserve_keep(buffer, length + count);
        std::memcpy(buffer.data + length, from, count);
        length += count;
    });
    return CountedText{buffer.data, length};
}

void copy_string_to_output()
{
    read_string(false, [](const char* from, const char* to) {
        if (to > from) checked_write_block(from, static_cast<std::size_t>(to - from), stdout);
    });
}

void warn_unknown_phrases()
{
    if (reader.phrases_warned || settings.quiet_mode) return;
    reader.phrases_warned = true;
    std::string_view first = token_text();
    report_warning("Unknown phrases like `%.*s ...;' are in the DVK file.",
                   static_cast<int>(first.size()), first.data());
}

CountedText collect_unknown_phrases(const char* keyword)
{
    if (reader.kind != TokenIdentifier || is_keyword(keyword)) return CountedText{};
    warn_unknown_phrases();

    // The phrases are collected character by character, as they stand, so
    // that they can be written back; only the first identifier is a token.
    GrowBuffer collected;
    reserve_keep(collected, reader.length + 1);
    std::memcpy(collected.data, reader.text, reader.length);
    char* place = collected.data + reader.length;
    char* end = collected.data + collected.capacity;
    if (place == end) place = extend_at_end(collected, &end);

    int c = reader.lookahead;
    for (;;) {
        LexKind kind = char_class(c);
        if (kind == TokenEnd) report_archive_fatal("unexpected EOF");
        if (kind == ClassReserved || kind == ClassIdSymbol || kind == ClassInvalid)
            report_archive_fatal("unknown character `%c'", c);
        append_byte(collected, place, end, c);
        if (kind == ClassNewline) ++reader.line;
        if (kind == ClassStringMark) {
            // Copied with its delimiters and doubled "@" as they stand.
            for (;;) {
                c = read_char();
                if (c == EOF) report_archive_fatal("unexpected EOF");
                append_byte(collected, place, end, c);
                if (c == '\n') ++reader.line;
                if (c == string_mark) {
                    c = read_char();
                    if (c != string_mark) break;
                    append_byte(collected, place, end, c);
                }
            }
            continue;
        }
        if (kind != TokenSemicolon) {
            c = read_phrase_char();
            continue;
        }

        // A phrase is complete: keep the line feed right after its ";" and
        // drop the blanks and empty lines up to what follows.
        c = read_phrase_char();
        if (c == '\n') {
            ++reader.line;
            append_byte(collected, place, end, c);
            c = read_phrase_char();
        }
        while (char_class(c) == ClassBlank || char_class(c) == ClassNewline) {
            if (c == '\n') ++reader.line;
            c = read_phrase_char();
        }
        if (!is_letter(char_class(c))) {
            reader.lookahead = c;
            next_token();
            break;
        }
        std::size_t matched = 0;
        while (keyword[matched] != '\0' && c == static_cast<unsigned char>(keyword[matched])) {
            c = read_phrase_char();
            if (c == EOF) report_archive_fatal("unexpected EOF");
            ++matched;
        }
        LexKind after = char_class(c);
        if (keyword[matched] == '\0' && after != ClassDigit && !is_letter(after)) {
            reader.lookahead = c;
            reader.text = keyword;
            reader.length = matched;
            reader.kind = TokenIdentifier;
            break;
        }
        for (std::size_t i = 0; i < matched; ++i) append_byte(collected, place, end, keyword[i]);
    }

    std::size_t length = static_cast<std::size_t>(place - collected.data);
    char* text = static_cast<char*>(reallocate_checked(collected.data, length));
    track_block(text);
    return CountedText{text, length};
}

namespace {

bool ends_identifier_text(char c, char delimiter)
{
    return c == '\0' || c == ' ' || c == '\t' || c == '\n' || (delimiter != '\0' && c == delimiter);
}

// Ends the text at the first blank, line feed or delimiter from `from` on, so
// that a message shows only the word in question.
void cut_at_word_end(char* from, char delimiter)
{
    while (!ends_identifier_text(*from, delimiter)) ++from;
    *from = '\0';
}

}  // namespace

const char* validate_identifier(char* text, char delimiter)
{
    if (!is_letter(char_class(static_cast<unsigned char>(*text)))) {
        if (*text != '\0') cut_at_word_end(text + 1, delimiter);
        report_fatal("identifier `%s' doesn't start with letter", text);
    }
    char* p = text + 1;
    while (continues_identifier(char_class(static_cast<unsigned char>(*p)))) ++p;
    if (*p == '\0' || (delimiter != '\0' && ends_identifier_text(*p, delimiter))) return p;
    char bad = *p;
    cut_at_word_end(p + 1, delimiter);
    report_fatal("invalid character %c in identifier `%s'", bad, text);
}

const char* validate_whole_identifier(char* text) { return validate_identifier(text, '\0'); }

}  // namespace dvk
