// mkhistory's manifest from its text: what a good line gives, the lines
// before a bad one kept with its message (mkhistory checks their files
// first), and the bounds of the revision numbers it takes.
#include "lib/manifest.h"

#include <gtest/gtest.h>

namespace dvk::test {
namespace {

TEST(Manifest, GoodLinesAndTheFirstBadOne)
{
    Manifest m = parse_manifest(
        "\n# revision text author date log\n"
        "1.1\tv/1  ann 2021-01-01T02:00:00+02:00 logs/1\r\n"
        "   \n"
        "1.1.1.1 v/b bob 2021.01.02.00.00.00 logs/b\n"
        "1.2 v/2 ann 2021-01-03T00:00:00Z\n"
        "1.3 v/3 ann 2021-01-04T00:00:00Z logs/3\n",
        "net.m");
    ASSERT_EQ(m.entries.size(), 2u);
    EXPECT_EQ(m.entries[0].where, "net.m:3: ");
    EXPECT_EQ(m.entries[0].number, "1.1");
    EXPECT_EQ(m.entries[0].fields, (std::vector<unsigned>{1, 1}));
    EXPECT_EQ(m.entries[0].file, "v/1");
    EXPECT_EQ(m.entries[0].author, "ann");
    EXPECT_EQ(m.entries[0].time, 1609459200);  // the offset taken off: midnight UTC
    EXPECT_EQ(m.entries[0].log_file, "logs/1");
    EXPECT_EQ(m.entries[1].where, "net.m:5: ");
    EXPECT_EQ(m.entries[1].fields, (std::vector<unsigned>{1, 1, 1, 1}));
    EXPECT_EQ(m.entries[1].time, 1609545600);
    EXPECT_EQ(m.error, "net.m:6: not a line of the form: revision file author date log-file");

    EXPECT_EQ(parse_manifest("# nothing\n\n", "m").error, "m: no revisions in the manifest");
    std::string with_nul("1.1 v ann 2021-01-01T00:00:00Z l\0\n", 34);
    EXPECT_EQ(parse_manifest(with_nul, "m").error,
              "m:1: not a line of the form: revision file author date log-file");
}

TEST(Manifest, RevisionNumbers)
{
    struct Case {
        const char* text;
        std::vector<unsigned> fields;  // empty: refused
    };
    const Case cases[] = {
        {"1.1", {1, 1}},  {"65535.2", {65535, 2}},
        {"1.02", {1, 2}}, {"1.2.3.4", {1, 2, 3, 4}},
        {"1.65536", {}},  {"1.000001", {}},
        {"1.0", {}},      {"", {}},
        {"1.", {}},       {".1", {}},
        {"1..2", {}},     {"1.+2", {}},
        {"1. 2", {}},     {"99999999999.1", {}},
    };
    for (const Case& c : cases) {
        std::vector<unsigned> fields;
        bool read = parse_revision_fields(c.text, fields);
        EXPECT_EQ(read, !c.fields.empty()) << c.text;
        if (read) {
            EXPECT_EQ(fields, c.fields) << c.text;
        }
    }
}

}  // namespace
}  // namespace dvk::test
