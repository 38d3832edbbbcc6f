// Decimal numbers: one run of digits read to its end, a value beyond the
// limit kept as the limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "lib/decimal.h"

namespace dvk {
namespace {

const std::string twenty_nines(20, '9');
const std::string sixty_digits = "1" + std::string(59, '0');

struct Case {
    std::string text;
    std::uint64_t limit;
    std::uint64_t value;
    std::size_t digits;  // read, whatever the value
    bool over;
};

const Case reads[] = {
    {"", UINT64_MAX, 0, 0, false},
    {"x1", UINT64_MAX, 0, 0, false},
    {"0", UINT64_MAX, 0, 1, false},
    {"0007 3", UINT64_MAX, 7, 4, false},
    {"42\n", UINT64_MAX, 42, 2, false},
    // At the limit, one past it, and far past it with every digit still read.
    {"5", 5, 5, 1, false},
    {"6", 5, 5, 1, true},
    {"000005", 5, 5, 6, false},
    {"50", 5, 5, 2, true},
    {"65535", 65535, 65535, 5, false},
    {"65536", 65535, 65535, 5, true},
    {"0", 0, 0, 1, false},
    {"1", 0, 0, 1, true},
    {"18446744073709551615", UINT64_MAX, UINT64_MAX, 20, false},
    {"18446744073709551616", UINT64_MAX, UINT64_MAX, 20, true},
    {"18446744073709551620", UINT64_MAX, UINT64_MAX, 20, true},
    {twenty_nines + ".", UINT64_MAX, UINT64_MAX, 20, true},
    {sixty_digits, 1000, 1000, 60, true},
    {"0000000000000000000000000000001", 1, 1, 31, false},
};

TEST(Decimal, ReadsTheRunOfDigitsAndKeepsAValueTooLargeAtTheLimit)
{
    for (const Case& c : reads) {
        DecimalRead read = read_decimal(c.text.c_str(), c.limit);
        EXPECT_EQ(read.value, c.value) << c.text << " limit " << c.limit;
        EXPECT_EQ(read.end, c.text.c_str() + c.digits) << c.text;
        EXPECT_EQ(read.over, c.over) << c.text << " limit " << c.limit;

        // The same from a view with nothing after its digits.
        std::string_view digits(c.text.data(), c.digits);
        DecimalRead in_view = read_decimal(digits, c.limit);
        EXPECT_EQ(in_view.value, c.value) << c.text;
        EXPECT_EQ(in_view.end, digits.data() + digits.size()) << c.text;
        EXPECT_EQ(in_view.over, c.over) << c.text;
    }
}

TEST(Decimal, AViewIsNotReadPastItsEnd)
{
    const char text[] = "12345";
    DecimalRead read = read_decimal(std::string_view(text, 3));
    EXPECT_EQ(read.value, 123u);
    EXPECT_EQ(read.end, text + 3);
    EXPECT_EQ(read_decimal(std::string_view(text, 0)).end, text);
}

// In place, up to a number of digits: one to `most` digits are read, with
// what follows them left alone; none, or more than `most`, are left to the
// loops, which read the same value where this one reads.
TEST(Decimal, ShortNumbersAreReadInPlaceUpToTheirMostDigits)
{
    const struct {
        const char* bytes;  // `most` + 1 readable
        std::ptrdiff_t most;
        bool read;
        std::uint64_t value;
        std::size_t digits;
    } cases[] = {
        {"7 2\n    ", 7, true, 7, 1},
        {"0000001\n", 7, true, 1, 7},
        {"9999999 ", 7, true, 9999999, 7},
        {"1234567:", 7, true, 1234567, 7},
        {"12/45\n  ", 7, true, 12, 2},
        {"12:45\n  ", 7, true, 12, 2},
        {"12345678", 7, false, 0, 0},
        {" 1234567", 7, false, 0, 0},
        {"\n1234567", 7, false, 0, 0},
        {"@1      ", 7, false, 0, 0},
        {"1\x00"
         "234567",
         7, true, 1, 1},
        {"999999999999999999\n", 18, true, 999999999999999999, 18},
        {"1000000000000000000\n", 18, false, 0, 0},
    };
    for (const auto& c : cases) {
        std::uint64_t value = 99;
        const char* end = read_short_decimal(c.bytes, c.most, value);
        EXPECT_EQ(end != nullptr, c.read) << c.bytes;
        if (end != nullptr) {
            EXPECT_EQ(end, c.bytes + c.digits) << c.bytes;
            EXPECT_EQ(value, c.value) << c.bytes;
            EXPECT_EQ(value, read_decimal(c.bytes).value) << c.bytes;
        }
    }
}

}  // namespace
}  // namespace dvk
