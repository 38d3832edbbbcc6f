// SHA-1 as FIPS 180-4 describes it; speed matters little next to reading
// the archives, so the rounds are written plainly.
#include "lib/sha1.h"

#include <cstring>

namespace dvk {

namespace {

// Left rotation of a 32-bit word; the callers pass 1, 5 or 30, so neither shift reaches 32.
std::uint32_t rotate(std::uint32_t value, int bits) { return value << bits | value >> (32 - bits); }

// Folds one 64-byte block into the five state words: sixteen big-endian words are expanded to
// eighty, then eighty rounds run in four groups of twenty, each with its own mixing function and
// constant.
void compress(Sha1& digest, const unsigned char* block)
{
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
               std::uint32_t{block[4 * i + 2]} << 8 | std::uint32_t{block[4 * i + 3]};
    // Each later word is the XOR of four earlier ones rotated by one; for example, w[16] comes
    // from w[13], w[8], w[2] and w[0].
    for (int i = 16; i < 80; ++i) w[i] = rotate(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = digest.state[0], b = digest.state[1], c = digest.state[2],
                  d = digest.state[3], e = digest.state[4];
    for (int i = 0; i < 80; ++i) {
        std::uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5a827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ed9eba1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8f1bbcdc;
        } else {
            f = b ^ c ^ d;
            k = 0xca62c1d6;
        }
        std::uint32_t next = rotate(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotate(b, 30);
        b = a;
        a = next;
    }
    // Adding to the state, rather than replacing it, chains this block onto those before it; the
    // sums wrap modulo 2^32.
    digest.state[0] += a;
    digest.state[1] += b;
    digest.state[2] += c;
    digest.state[3] += d;
    digest.state[4] += e;
}

}  // namespace

void add_bytes(Sha1& digest, const char* bytes, std::size_t count)
{
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    digest.length += count;
    while (count > 0) {
        // With nothing buffered, whole blocks are compressed straight from the input without being
        // copied.
        if (digest.used == 0 && count >= sizeof digest.block) {
            compress(digest, in);
            in += sizeof digest.block;
            count -= sizeof digest.block;
            continue;
        }
        std::size_t part = sizeof digest.block - digest.used;
        if (part > count) part = count;
        std::memcpy(digest.block + digest.used, in, part);
        digest.used += part;
        in += part;
        count -= part;
        // A full buffer is compressed at once, so `used` stays below 64 between calls.
        if (digest.used == sizeof digest.block) {
            compress(digest, digest.block);
            digest.used = 0;
        }
    }
}

std::string finish_hex(Sha1& digest)
{
    // The length is taken before padding, because the padding bytes added next also raise
    // `length`.
    std::uint64_t bits = digest.length * 8;
    static const char one_bit = static_cast<char>(0x80);
    add_bytes(digest, &one_bit, 1);
    static const char zeros[64] = {};
    // Leaves exactly eight bytes of the block for the length. For example, used 60 after the 0x80
    // byte gives 60 zeros, and the block fills at 64 and leaves used at 56.
    std::size_t fill = (digest.used <= 56 ? 56 : 120) - digest.used;
    add_bytes(digest, zeros, fill);
    char length_bytes[8];
    // The bit count goes in big-endian, most significant byte first; these eight bytes complete
    // the final block.
    for (int i = 0; i < 8; ++i) length_bytes[i] = static_cast<char>(bits >> (56 - 8 * i));
    add_bytes(digest, length_bytes, 8);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    // Each state word gives eight hex digits, high nibble first, making forty in all.
    for (std::uint32_t word : digest.state)
        for (int shift = 28; shift >= 0; shift -= 4) text += hex[(word >> shift) & 0xf];
    return text;
}

Sha1 start_blob_id(std::size_t length)
{
    Sha1 digest;
    std::string header = "blob " + std::to_string(length);
    // The +1 takes in the NUL that c_str places after the header, so the header ends with it.
    add_bytes(digest, header.c_str(), header.size() + 1);
    return digest;
}

std::string git_blob_id(std::string_view text)
{
    Sha1 digest = start_blob_id(text.size());
    add_bytes(digest, text);
    return finish_hex(digest);
}

}  // namespace dvk
