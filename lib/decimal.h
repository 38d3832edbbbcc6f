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

#include <cstddef>
#include <cstdint>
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

// A number of one to `most` digits at `p`, read in place with no check of
// an end: the caller knows that `most` + 1 bytes there can be read. Returns
// the place after it, or null when no digit or more than `most` are there
// (which the loops above then read). With `most` at 18 or fewer it takes no
// limit: 18 digits lie below any that a caller of it needs. For the numbers
// of edit commands, which are short and read by the thousand: a loop of this
// kind costs less on them than the loops above or reading eight bytes at once.
inline const char* read_short_decimal(const char* p, std::ptrdiff_t most, std::uint64_t& value)
{
    auto digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
    if (digit > 9) return nullptr;
    const char* last = p + most - 1;
    std::uint64_t number = digit;
    while ((digit = static_cast<unsigned>(static_cast<unsigned char>(*++p)) - '0') <= 9) {
        if (p > last) return nullptr;
        number = number * 10 + digit;
    }
    value = number;
    return p;
}

}  // namespace dvk
