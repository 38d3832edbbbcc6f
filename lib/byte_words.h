// The archive's bytes tested eight at a time: each test gives the high bit
// of every byte of a word that passes it, with no branch per byte. The
// readers of the header's records and of revision numbers use them on every
// record, so they are inline here.
//
// Calling sequence: load_word on eight readable bytes, then any of the
// tests. first_marked_byte and before_first take the first byte as the
// lowest, which holds where words_in_byte_order; elsewhere the callers read
// byte by byte.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lib/decimal.h"

namespace dvk {

constexpr std::uint64_t byte_ones = 0x0101010101010101, byte_highs = 0x8080808080808080;
constexpr bool words_in_byte_order = std::endian::native == std::endian::little;

// The eight bytes at `p`.
inline std::uint64_t load_word(const char* p)
{
    std::uint64_t word = 0;
    std::memcpy(&word, p, 8);
    return word;
}

// The bytes that are neither a digit nor a period: a number ends at the
// first of them.
inline std::uint64_t other_than_number_bytes(std::uint64_t word)
{
    std::uint64_t low = word & ~byte_highs;
    // Each sum stays within its byte: its high bit tells low >= the limit.
    std::uint64_t from_period = (low + (0x80 - '.') * byte_ones) & byte_highs;
    std::uint64_t past_nine = (low + (0x80 - ':') * byte_ones) & byte_highs;
    std::uint64_t not_slash = ((low ^ '/' * byte_ones) + 0x7f * byte_ones) & byte_highs;
    std::uint64_t number = from_period & ~past_nine & not_slash & ~word;
    return ~number & byte_highs;
}

// The bytes that are `c`.
inline std::uint64_t bytes_equal_to(std::uint64_t word, unsigned char c)
{
    std::uint64_t x = word ^ (c * byte_ones);
    // A byte's high bit ends up set when any of its bits is: exact for each
    // byte, with no carry from one byte into the next.
    std::uint64_t nonzero = ((x & ~byte_highs) + ~byte_highs) | x;
    return ~nonzero & byte_highs;
}

// How many bytes `bits` marks (it holds high bits only): the multiply sums
// the bytes' low bits into the top byte.
inline unsigned count_marked_bytes(std::uint64_t bits)
{
    return static_cast<unsigned>(((bits >> 7) * byte_ones) >> 56);
}

// The bytes that `bits` marks before the first that `stops` marks (all of
// them when it marks none).
inline std::uint64_t before_first(std::uint64_t bits, std::uint64_t stops)
{
    return bits & ((stops & (0 - stops)) - 1);
}

// The place of the first byte that `bits` marks (which marks one at least).
inline std::size_t first_marked_byte(std::uint64_t bits)
{
    return static_cast<std::size_t>(std::countr_zero(bits)) / 8;
}

// The end of the run of digits and periods from `p` on (before `end`), with
// the periods in it added to `*periods` when that is given.
[[gnu::always_inline]] inline const char* find_number_end(const char* p, const char* end,
                                                          std::size_t* periods)
{
    while (words_in_byte_order && end - p >= 8) {
        std::uint64_t word = load_word(p);
        std::uint64_t other = other_than_number_bytes(word);
        if (periods != nullptr)
            *periods += count_marked_bytes(before_first(bytes_equal_to(word, '.'), other));
        if (other != 0) return p + first_marked_byte(other);
        p += 8;
    }
    for (; p < end && (is_decimal_digit(*p) || *p == '.'); ++p)
        if (periods != nullptr && *p == '.') ++*periods;
    return p;
}

}  // namespace dvk
