// Revision numbers: counting, comparing and cutting them.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "lib/buffers.h"
#include "lib/revision_numbers.h"

namespace dvk {
namespace {

int sign(int value) { return (value > 0) - (value < 0); }

std::string shown(const char* text)
{
    return text == nullptr ? "(null)" : '"' + std::string(text) + '"';
}

// A number written by a user: fields of digits after single dots, each
// field's value without its leading zeros.
TEST(RevisionNumbers, ReadRevisionNumberTakesFieldsOfDigitsAfterSingleDots)
{
    const std::string huge(40, '9');
    const struct {
        std::string text;
        std::string values;  // each field's value, "." between; empty: refused
    } cases[] = {
        {"1.1", "1.1"},
        {"1.01", "1.1"},
        {"01.1", "1.1"},
        {"001.0002.03.4", "1.2.3.4"},
        {"7", "7"},
        {"1.0", "1.0"},
        {"0.000", "0.0"},
        {"1." + huge, "1." + huge},
        {"0000" + huge + ".1", huge + ".1"},
        {"", ""},
        {"1..2", ""},
        {"1.", ""},
        {".1", ""},
        {".", ""},
        {"1.2 ", ""},
        {" 1.2", ""},
        {"1.-2", ""},
        {"rel.1", ""},
        {std::string("1.2\0.3", 5), ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string_view> fields;
        bool read = read_revision_number(c.text, fields);
        EXPECT_EQ(read, !c.values.empty()) << c.text;
        if (!read || c.values.empty()) continue;
        std::string values;
        for (std::string_view field : fields)
            values += (values.empty() ? "" : ".") + std::string(written_field(field_value(field)));
        EXPECT_EQ(values, c.values) << c.text;
        // The fields are the text's own digits, leading zeros and all.
        std::string rejoined;
        for (std::string_view field : fields)
            rejoined += (rejoined.empty() ? "" : ".") + std::string(field);
        EXPECT_EQ(rejoined, c.text);
    }
    // The numbers that an archive holds as written compare by the same values.
    EXPECT_EQ(compare_numbers("1.01", "1.1"), 0);
    EXPECT_EQ(compare_numbers("01.1.000.2", "1.1.0.02"), 0);
}

TEST(RevisionNumbers, CountFields)
{
    const struct {
        const char* number;
        int fields;
    } cases[] = {
        {nullptr, 0}, {"", 0},      {"7", 1}, {"1.2", 2},
        {"1.2.", 2},  {"1.2.1", 3}, {".", 1}, {"1.2.3.4.", 4},
    };
    for (const auto& c : cases) EXPECT_EQ(count_fields(c.number), c.fields) << shown(c.number);
}

TEST(RevisionNumbers, CompareNumbersOrdersFieldByFieldWithExactValues)
{
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"1.2", "1.2", 0},
        {"1.9", "1.10", -1},
        {"2.1", "1.99", 1},
        // A number that is a leading part of another is the greater.
        {"1.2", "1.2.1", 1},
        {"1.2.", "1.2", 0},
        {nullptr, nullptr, 0},
        {nullptr, "1.1", -1},
        {"", "0.5", 1},
        {"91.03.15.10.20.30", "91.03.15.10.20.31", -1},
        {"91.03.15.10.20.30", "91.03.15.9.59.59", 1},
        // Field values are exact: no wrap-around, no overflowing difference.
        {"1.65537", "1.1", 1},
        {"1.40000", "1.1", 1},
        {"1.65536", "1.0", 1},
        {"1.123456789012345678901234567890", "1.123456789012345678901234567891", -1},
        {"1.99999999999999999999", "1.100000000000000000000", -1},
        // Leading zeros do not change a value.
        {"1.002", "1.2", 0},
        {"1.000000000000000000009", "1.10", -1},
        {"00.000", "0.0", 0},
        // A stray character separates fields like "."; the walk still ends.
        {"1a2", "1.2", 0},
        {"a", "b", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(compare_numbers(c.a, c.b)), c.order)
            << shown(c.a) << " against " << shown(c.b);
        EXPECT_EQ(sign(compare_numbers(c.b, c.a)), -c.order)
            << shown(c.b) << " against " << shown(c.a);
    }
}

TEST(RevisionNumbers, CompareFieldGivesMinusOneZeroOrOne)
{
    const struct {
        const char* a;
        const char* b;
        int n;
        int order;
    } cases[] = {
        {"1.2.3.4", "1.2.5.1", 3, -1},
        {"1.2.5.1", "1.2.3.4", 3, 1},
        {"2.1", "2.7", 1, 0},
        {"1.65537", "1.1", 2, 1},
        {"1.40000", "1.1", 2, 1},
        {"1.10", "1.9", 2, 1},
        {"1.010", "1.10", 2, 0},
        {"1.1", "1.999999999999999999999", 2, -1},
        // A missing field reads as 0, without walking past the text.
        {"1.2", "1.2.1.1", 3, -1},
        {"1.2", "1.2", 5, 0},
        {nullptr, "3", 1, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compare_field(c.a, c.b, c.n), c.order)
            << shown(c.a) << " against " << shown(c.b) << " at " << c.n;
}

TEST(RevisionNumbers, CompareLeadingFields)
{
    const struct {
        const char* a;
        const char* b;
        int n;
        int order;
    } cases[] = {
        {"1.2.3", "1.2.4", 2, 0},
        {"1.2.3", "1.2.4", 3, -1},
        {"1.3", "1.2.9", 3, 1},
        // Equal numbers shorter than the count: the first counts as greater.
        {"1.2", "1.2", 3, 1},
        {"1.2", "1.2.1", 3, 1},
        {"1.2.1", "1.2", 3, -1},
        {"", "", 1, 1},
        {nullptr, "1.2", 2, 1},
        {"1.2", "", 2, -1},
        {"1.2", nullptr, 2, -1},
        {"1.40000", "1.1", 2, 1},
        {"1.65537", "1.1", 2, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sign(compare_leading_fields(c.a, c.b, c.n)), c.order)
            << shown(c.a) << " against " << shown(c.b) << " over " << c.n;
}

TEST(RevisionNumbers, MakePartialNumberAndTakeBranchNumber)
{
    const struct {
        const char* number;
        int n;
        const char* partial;
    } partials[] = {
        {"1.2.1.3", 1, "1"}, {"1.2.1.3", 2, "1.2"}, {"1.2.1.3", 4, "1.2.1.3"},
        {"1.2.", 2, "1.2"},  {"1.2", 4, "1.2"},     {"1.2", 0, ""},
    };
    GrowBuffer buffer;
    for (const auto& c : partials)
        EXPECT_STREQ(make_partial_number(buffer, c.number, c.n), c.partial)
            << c.number << " with " << c.n;

    const struct {
        const char* number;
        const char* branch;
        int result;
    } branches[] = {
        {"1.2.1.3", "1.2.1", 0}, {"1.2.1", "1.2.1", 3},    {"1.2", "1", 0},
        {"7", "7", 1},           {"1.2.3.4.", "1.2.3", 0}, {"", "", 0},
    };
    for (const auto& c : branches) {
        EXPECT_EQ(take_branch_number(c.number, buffer), c.result) << c.number;
        EXPECT_STREQ(buffer.data, c.branch) << c.number;
    }
    free_buffer(buffer);
}

}  // namespace
}  // namespace dvk
