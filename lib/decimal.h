// Reading decimal numbers: the one loop that turns a run of digits into a
// value, with one rule for a number too large, used by every reader of
// numbers (edit scripts, options, dates, revision fields). Nothing here
// reports or allocates; the readers are inline, since one of them reads the
// numbers of every edit command.
//
// The rule: a number is read to its last digit whatever its length, and a
// value beyond the caller's `limit` is kept as the limit, with `over` set.
// A caller that also bounds how many digits may be written (a date's field,
// an option's value) checks the count of digits read, from `end`.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace dvk {

constexpr bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

struct DecimalRead {
    const char* end = nullptr;  // on the first character that is no digit
    std::uint64_t value = 0;    // at most the limit
    bool over = false;          // the number written lies beyond the limit
};

// One more digit of a number that stays at `limit` once beyond it.
constexpr void add_decimal_digit(DecimalRead& read, char digit, std::uint64_t limit)
{
    auto d = static_cast<std::uint64_t>(digit - '0');
    if (read.value <= limit / 10 && d <= limit - read.value * 10) {
        read.value = read.value * 10 + d;
    } else {
        read.value = limit;
        read.over = true;
    }
}

// The digits at `p`, up to the first character that is no digit (a C
// string's NUL ends them). No digits reads as 0 with `end` at `p`.
constexpr DecimalRead read_decimal(const char* p, std::uint64_t limit = UINT64_MAX)
{
    DecimalRead read;
    for (; is_decimal_digit(*p); ++p) add_decimal_digit(read, *p, limit);
    read.end = p;
    return read;
}

// The same for the digits at the start of `text`, which it never reads past.
constexpr DecimalRead read_decimal(std::string_view text, std::uint64_t limit = UINT64_MAX)
{
    DecimalRead read;
    const char* p = text.data();
    const char* end = p + text.size();
    for (; p != end && is_decimal_digit(*p); ++p) add_decimal_digit(read, *p, limit);
    read.end = p;
    return read;
}

// A number of one to seven digits at `p`, read from the eight bytes there at
// once (all eight must be readable), with `p` moved past it; false, with `p`
// left as it is, for any other (none, or eight digits and more), which the
// loops above then read. It takes no limit: seven digits lie below any that
// a caller of it needs. For the numbers of edit commands, which cost more
// than the rest of a command when read a digit at a time.
inline bool read_short_decimal(const char*& p, std::uint64_t& value)
{
    if constexpr (std::endian::native != std::endian::little) return false;
    constexpr std::uint64_t ones = 0x0101010101010101;
    std::uint64_t word = 0;
    std::memcpy(&word, p, 8);
    // A byte is a digit when its high half is 3 and stays 3 with 6 added. A
    // carry out of a byte that is no digit reaches only the bytes after it.
    std::uint64_t not_digits =
        ((word & 0xf0 * ones) ^ 0x30 * ones) | (((word + 0x06 * ones) & 0xf0 * ones) ^ 0x30 * ones);
    if (not_digits == 0) return false;
    int count = std::countr_zero(not_digits) / 8;
    if (count == 0) return false;
    // The digits' values moved to the word's last bytes, behind zeros, then
    // joined two by two, four by four and eight by eight.
    std::uint64_t v = (word - 0x30 * ones) << (8 * (8 - count));
    v = v * 10 + (v >> 8);
    v = (((v & 0x000000ff000000ff) * (100 + (1000000ULL << 32))) +
         (((v >> 16) & 0x000000ff000000ff) * (1 + (10000ULL << 32)))) >>
        32;
    value = v & 0xffffffff;
    p += count;
    return true;
}

}  // namespace dvk
