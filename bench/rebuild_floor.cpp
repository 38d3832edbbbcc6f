// rebuild_floor -pREV ARCHIVE
//
// The cheapest honest way to print one trunk revision of an archive as
// mkhistory -g writes them, as a yardstick for revout: what revout costs
// beyond this is what its generality and its checks cost. It prints the
// same bytes as "revout -q -pREV", or refuses with status 2 whatever it was
// not made for: branches, strings in the header (keyword modes, comments),
// texts that do not end in a line end, a "$" in the text (a keyword could
// need expanding), anything out of order or out of range.
//
// The archive is read with one read, and its records are found by 64-byte
// masks of line ends and "@". The text is kept as blocks of 32-bit line ids,
// each id naming a line where it lies in the archive, with a small index of
// the blocks and their line counts: an edit command moves ids within one
// block and never copies a line. The result is gathered and written with
// one write. It makes its few system calls itself and does not use the
// library, so that nothing else is counted with it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dvk {
namespace {

constexpr int refused = 2;

[[noreturn]] void refuse(const char* why)
{
    std::fprintf(stderr, "rebuild_floor: %s\n", why);
    std::exit(refused);
}

// The archive's bytes, padded with 64 NULs so that a mask may read past the
// end, and the finder of the next line end or "@".
struct Archive {
    const char* bytes = nullptr;
    std::size_t size = 0;
    std::size_t chunk = SIZE_MAX;  // the 64 bytes whose mask is kept
    std::uint64_t bits = 0;
};

std::uint64_t special_mask(const char* at)
{
#if defined(__SSE2__)
    const __m128i newline = _mm_set1_epi8('\n');
    const __m128i at_sign = _mm_set1_epi8('@');
    std::uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(at + 16 * i));
        __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, newline), _mm_cmpeq_epi8(v, at_sign));
        mask |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(hit)))
                << (16 * i);
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i)
        if (at[i] == '\n' || at[i] == '@') mask |= std::uint64_t{1} << i;
    return mask;
#endif
}

// The offset of the first line end or "@" at or after `from`, or the size.
std::size_t next_special(Archive& a, std::size_t from)
{
    std::size_t base = from & ~std::size_t{63};
    if (base != a.chunk) {
        a.chunk = base;
        a.bits = special_mask(a.bytes + base);
    }
    std::uint64_t m = a.bits & (~std::uint64_t{0} << (from & 63));
    while (m == 0) {
        a.chunk += 64;
        if (a.chunk >= a.size) return a.size;
        a.bits = m = special_mask(a.bytes + a.chunk);
    }
    return a.chunk + static_cast<std::size_t>(__builtin_ctzll(m));
}

// A line where it lies in the archive; the top bit of `size` says that it
// holds a doubled "@".
struct Line {
    std::uint32_t start;
    std::uint32_t size;
};
constexpr std::uint32_t doubled_at = 0x80000000u;

// Reads the line at `at` up to its line end. Returns the offset after it,
// or 0 when the string ends first (a line without its line end).
std::size_t read_line(Archive& a, std::size_t at, std::vector<Line>& lines)
{
    std::uint32_t flag = 0;
    std::size_t p = at;
    for (;;) {
        p = next_special(a, p);
        if (p >= a.size) refuse("the archive ends inside a text");
        if (a.bytes[p] == '\n') break;
        if (a.bytes[p + 1] != '@') return 0;
        flag = doubled_at;
        p += 2;
    }
    lines.push_back(
        {static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(p + 1 - at) | flag});
    return p + 1;
}

// Skips a string whose opening "@" is at `at`; returns the offset after it.
std::size_t skip_string(const Archive& a, std::size_t at)
{
    const char* p = a.bytes + at + 1;
    const char* end = a.bytes + a.size;
    for (;;) {
        p = static_cast<const char*>(std::memchr(p, '@', static_cast<std::size_t>(end - p)));
        if (p == nullptr) refuse("the archive ends inside a string");
        if (p[1] != '@') return static_cast<std::size_t>(p + 1 - a.bytes);
        p += 2;
    }
}

std::size_t skip_space(const Archive& a, std::size_t at)
{
    while (at < a.size && (a.bytes[at] == '\n' || a.bytes[at] == ' ' || a.bytes[at] == '\t')) ++at;
    return at;
}

// Reads a number of at most nine digits at `at`.
std::size_t read_number(const Archive& a, std::size_t at, std::uint32_t& value)
{
    std::size_t start = at;
    value = 0;
    while (at < a.size && a.bytes[at] >= '0' && a.bytes[at] <= '9' && at - start < 9)
        value = value * 10 + static_cast<std::uint32_t>(a.bytes[at++] - '0');
    if (at == start || (a.bytes[at] >= '0' && a.bytes[at] <= '9')) refuse("a bad number");
    return at;
}

// Expects `word` at `at`; returns the offset after it.
std::size_t expect(const Archive& a, std::size_t at, const char* word)
{
    std::size_t n = std::strlen(word);
    if (at + n > a.size || std::memcmp(a.bytes + at, word, n) != 0) refuse("an unusual layout");
    return at + n;
}

// --- the text as blocks of line ids ------------------------------------------------------

constexpr std::uint32_t block_capacity = 256;

struct Block {
    std::uint32_t ids[block_capacity];
};

// One entry of the index: a block and how many of its ids are in use.
struct Slot {
    std::uint32_t count;
    std::uint32_t block;
};

struct Text {
    std::vector<Block> blocks;
    std::vector<std::uint32_t> free_blocks;
    std::vector<Slot> index;
    std::uint32_t lines = 0;
    std::vector<std::uint32_t> scratch;
};

std::uint32_t new_block(Text& t)
{
    if (!t.free_blocks.empty()) {
        std::uint32_t b = t.free_blocks.back();
        t.free_blocks.pop_back();
        return b;
    }
    t.blocks.emplace_back();
    return static_cast<std::uint32_t>(t.blocks.size() - 1);
}

// Lays the ids out again from slot `s` on as blocks half full, so that the
// next insertions find room.
void spread(Text& t, std::size_t s, const std::uint32_t* ids, std::uint32_t count)
{
    constexpr std::uint32_t fill = block_capacity / 2;
    std::uint32_t pieces = (count + fill - 1) / fill;
    if (pieces == 0) pieces = 1;
    std::vector<Slot> added;
    for (std::uint32_t i = 0, done = 0; i < pieces; ++i) {
        std::uint32_t n = (count - done) / (pieces - i);
        std::uint32_t b = i == 0 ? t.index[s].block : new_block(t);
        std::memcpy(t.blocks[b].ids, ids + done, n * sizeof *ids);
        done += n;
        if (i == 0)
            t.index[s].count = n;
        else
            added.push_back({n, b});
    }
    t.index.insert(t.index.begin() + static_cast<std::ptrdiff_t>(s + 1), added.begin(),
                   added.end());
}

// Where an edit command works: a slot and the count of lines before it.
// Commands come in the order of their lines, so it only moves on.
struct Cursor {
    std::size_t slot = 0;
    std::uint32_t before = 0;
};

// Moves the cursor to the slot that holds line `at` (from 0), or to the end
// of the last slot when `at` is the count of lines.
void seek(const Text& t, Cursor& c, std::uint32_t at)
{
    while (c.slot + 1 < t.index.size() && at >= c.before + t.index[c.slot].count) {
        c.before += t.index[c.slot].count;
        ++c.slot;
    }
}

void insert_ids(Text& t, Cursor& c, std::uint32_t at, const std::uint32_t* ids, std::uint32_t n)
{
    seek(t, c, at);
    Slot& slot = t.index[c.slot];
    std::uint32_t* block = t.blocks[slot.block].ids;
    std::uint32_t offset = at - c.before;
    if (slot.count + n <= block_capacity) {
        std::memmove(block + offset + n, block + offset, (slot.count - offset) * sizeof *ids);
        std::memcpy(block + offset, ids, n * sizeof *ids);
        slot.count += n;
    } else {
        t.scratch.assign(block, block + offset);
        t.scratch.insert(t.scratch.end(), ids, ids + n);
        t.scratch.insert(t.scratch.end(), block + offset, block + slot.count);
        spread(t, c.slot, t.scratch.data(), static_cast<std::uint32_t>(t.scratch.size()));
    }
    t.lines += n;
}

// Returns whether a slot was emptied.
bool delete_ids(Text& t, Cursor& c, std::uint32_t at, std::uint32_t n)
{
    seek(t, c, at);
    bool emptied = false;
    t.lines -= n;
    for (std::size_t s = c.slot; n > 0; ++s) {
        Slot& slot = t.index[s];
        std::uint32_t offset = s == c.slot ? at - c.before : 0;
        std::uint32_t cut = slot.count - offset < n ? slot.count - offset : n;
        std::uint32_t* block = t.blocks[slot.block].ids;
        std::memmove(block + offset, block + offset + cut,
                     (slot.count - offset - cut) * sizeof *block);
        slot.count -= cut;
        n -= cut;
        emptied |= slot.count == 0;
    }
    return emptied;
}

// Drops the empty slots, keeping one so that lines can be added again.
void drop_empty_slots(Text& t)
{
    std::size_t kept = 0;
    for (const Slot& slot : t.index) {
        if (slot.count != 0)
            t.index[kept++] = slot;
        else
            t.free_blocks.push_back(slot.block);
    }
    if (kept == 0) {
        t.index[kept++] = {0, t.free_blocks.back()};
        t.free_blocks.pop_back();
    }
    t.index.resize(kept);
}

// --- the archive's records ---------------------------------------------------------------

// Reads "1.N\nlog\n@...@\ntext\n" at `at` and checks the number; returns the
// offset of the text's opening "@".
std::size_t read_text_heading(const Archive& a, std::size_t at, std::uint32_t expected)
{
    at = expect(a, skip_space(a, at), "1.");
    std::uint32_t number = 0;
    at = read_number(a, at, number);
    if (number != expected) refuse("the texts are not the trunk's, newest first");
    at = expect(a, skip_space(a, at), "log");
    at = skip_space(a, at);
    if (a.bytes[at] != '@') refuse("an unusual layout");
    at = skip_string(a, at);
    at = expect(a, skip_space(a, at), "text");
    at = skip_space(a, at);
    if (a.bytes[at] != '@') refuse("an unusual layout");
    return at;
}

// The head's text: every line a new id. Returns the offset after its string.
std::size_t read_head_text(Archive& a, std::size_t at, std::vector<Line>& lines, Text& t)
{
    ++at;
    while (a.bytes[at] != '@' || a.bytes[at + 1] == '@') {
        at = read_line(a, at, lines);
        if (at == 0) refuse("a text that does not end in a line end");
    }
    std::vector<std::uint32_t> ids(lines.size());
    for (std::uint32_t i = 0; i < ids.size(); ++i) ids[i] = i;
    t.index.push_back({0, new_block(t)});
    spread(t, 0, ids.data(), static_cast<std::uint32_t>(ids.size()));
    t.lines = static_cast<std::uint32_t>(ids.size());
    return at + 1;
}

// Applies the edit script whose string opens at `at`, reading each command
// where it lies; returns the offset after the string.
std::size_t apply_script(Archive& a, std::size_t at, std::vector<Line>& lines, Text& t)
{
    Cursor cursor;
    std::int64_t shift = 0;    // lines added less lines deleted so far
    std::uint32_t passed = 0;  // lines of the older text that the commands have passed
    bool emptied = false;
    std::uint32_t added[block_capacity];
    ++at;
    while (a.bytes[at] != '@') {
        char command = a.bytes[at];
        if (command != 'a' && command != 'd') refuse("a bad edit command");
        std::uint32_t line = 0, count = 0;
        at = read_number(a, at + 1, line);
        if (a.bytes[at] != ' ') refuse("a bad edit command");
        at = read_number(a, at + 1, count);
        if (a.bytes[at++] != '\n' || count == 0) refuse("a bad edit command");
        // Each command starts where the one before it ended, or later.
        std::uint32_t first = command == 'd' ? line - 1 : line;
        if ((command == 'd' && line == 0) || first < passed) refuse("an edit command out of order");
        passed = command == 'd' ? first + count : first;
        std::int64_t where = static_cast<std::int64_t>(first) + shift;
        if (where + (command == 'd' ? count : 0) > t.lines) refuse("an edit command out of range");
        auto position = static_cast<std::uint32_t>(where);
        if (command == 'd') {
            emptied |= delete_ids(t, cursor, position, count);
            shift -= count;
            continue;
        }
        shift += count;
        while (count > 0) {
            std::uint32_t n = count < block_capacity ? count : block_capacity;
            for (std::uint32_t i = 0; i < n; ++i) {
                added[i] = static_cast<std::uint32_t>(lines.size());
                at = read_line(a, at, lines);
                if (at == 0) refuse("a text that does not end in a line end");
            }
            insert_ids(t, cursor, position, added, n);
            position += n;
            count -= n;
        }
    }
    if (a.bytes[at + 1] == '@') refuse("a bad edit command");
    if (emptied) drop_empty_slots(t);
    return at + 1;
}

// Gathers the text with each doubled "@" made single and writes it at once.
void write_text(const Archive& a, const std::vector<Line>& lines, const Text& t)
{
    char* out = static_cast<char*>(std::malloc(a.size + 1));
    if (out == nullptr) refuse("out of memory");
    char* end = out;
    for (const Slot& slot : t.index) {
        const std::uint32_t* ids = t.blocks[slot.block].ids;
        for (std::uint32_t i = 0; i < slot.count; ++i) {
            const Line line = lines[ids[i]];
            const char* from = a.bytes + line.start;
            std::uint32_t size = line.size & ~doubled_at;
            if ((line.size & doubled_at) == 0) {
                std::memcpy(end, from, size);
                end += size;
                continue;
            }
            for (std::uint32_t j = 0; j < size; ++j) {
                *end++ = from[j];
                j += from[j] == '@';
            }
        }
    }
    std::size_t total = static_cast<std::size_t>(end - out);
    if (std::memchr(out, '$', total) != nullptr)
        refuse("a \"$\" in the text: keywords not handled");
    for (std::size_t done = 0; done < total;) {
        ssize_t n = ::write(1, out + done, total - done);
        if (n <= 0) refuse("can't write");
        done += static_cast<std::size_t>(n);
    }
}

Archive read_archive(const char* name)
{
    int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) refuse("can't open the archive");
    auto size = static_cast<std::size_t>(st.st_size);
    if (size >= doubled_at) refuse("an archive too large");
    std::size_t padded = (size + 64 + 63) & ~std::size_t{63};
    char* bytes = static_cast<char*>(std::aligned_alloc(64, padded));
    if (bytes == nullptr) refuse("out of memory");
    if (::read(fd, bytes, size) != static_cast<ssize_t>(size)) refuse("can't read the archive");
    std::memset(bytes + size, 0, padded - size);
    ::close(fd);
    return {bytes, size};
}

int rebuild(std::uint32_t wanted, const char* name)
{
    Archive a = read_archive(name);
    std::uint32_t head = 0;
    std::size_t at = read_number(a, expect(a, skip_space(a, expect(a, 0, "head")), "1."), head);
    at = expect(a, expect(a, at, ";"), "\naccess");
    if (wanted == 0) wanted = head;
    if (wanted > head) refuse("no such revision");
    // The first "@" must open the description: any string before it is an
    // option this does not follow.
    const char* first_at = static_cast<const char*>(std::memchr(a.bytes + at, '@', a.size - at));
    if (first_at == nullptr || first_at - a.bytes < 6 ||
        std::memcmp(first_at - 6, "\ndesc\n", 6) != 0)
        refuse("an unusual header");
    at = skip_string(a, static_cast<std::size_t>(first_at - a.bytes));

    std::vector<Line> lines;
    lines.reserve(a.size / 32);
    Text t;
    t.index.reserve(64);
    at = read_head_text(a, read_text_heading(a, at, head), lines, t);
    for (std::uint32_t number = head - 1; number >= wanted; --number)
        at = apply_script(a, read_text_heading(a, at, number), lines, t);
    write_text(a, lines, t);
    return 0;
}

}  // namespace
}  // namespace dvk

int main(int argc, char** argv)
{
    // -p alone is the head; -p1.N is revision 1.N.
    if (argc != 3 || std::strncmp(argv[1], "-p", 2) != 0) {
        std::fprintf(stderr, "usage: rebuild_floor -p[1.N] ARCHIVE\n");
        return dvk::refused;
    }
    const char* revision = argv[1] + 2;
    unsigned long wanted = 0;
    if (*revision != '\0') {
        char* end = nullptr;
        if (std::strncmp(revision, "1.", 2) != 0) dvk::refuse("only trunk revisions 1.N");
        wanted = std::strtoul(revision + 2, &end, 10);
        if (*end != '\0' || wanted == 0 || wanted > 65535) dvk::refuse("a bad revision number");
    }
    return dvk::rebuild(static_cast<std::uint32_t>(wanted), argv[2]);
}
