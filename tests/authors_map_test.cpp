// The authors map's lines: what a line says, and every bad line reported
// with its number before the map is refused.
#include "lib/authors_map.h"

#include <gtest/gtest.h>

#include "tests/support/capture.h"

namespace dvk::test {
namespace {

TEST(AuthorsMap, LinesOfTheForm)
{
    // A null login means the line must be refused, and its other fields are then not read.
    struct Case {
        const char* line;
        const char* login;  // null: refused
        const char* name;
        const char* email;
    };
    // Accepted lines may drop the spaces around "=" and before "<", may have whitespace and a "\r"
    // around them, an empty address, or an "=" inside the name. A line is refused if the address,
    // "=", login or name is missing, the login holds a space, text follows ">", or a "<" or ">" is
    // extra.
    const Case cases[] = {
        {"ann = Ann Smith <ann@example.org>", "ann", "Ann Smith", "ann@example.org"},
        {"  ann=Ann Smith<ann@example.org>  \r", "ann", "Ann Smith", "ann@example.org"},
        {"ann = Ann <>", "ann", "Ann", ""},
        {"ann = A = B <a@b>", "ann", "A = B", "a@b"},
        {"\xEF\xBB\xBF"
         "ann = Ann <a@b>",
         "ann", "Ann", "a@b"},  // saved with a byte order mark
        {"ann = Ann Smith", nullptr},
        {"ann Ann <a@b>", nullptr},
        {"= Ann <a@b>", nullptr},
        {"a nn = Ann <a@b>", nullptr},
        {"ann = <a@b>", nullptr},
        {"ann = Ann <a@b> x", nullptr},
        {"ann = Ann <a<b>", nullptr},
        {"ann = An>n <a@b>", nullptr},
        {"ann = Ann <a@b>>", nullptr},
    };
    for (const Case& c : cases) {
        AuthorsMap map;
        bool parsed = false;
        std::string err = captured_stderr([&] { parsed = parse_authors_map(c.line, "A", map); });
        if (c.login == nullptr) {
            EXPECT_FALSE(parsed) << c.line;
            EXPECT_EQ(err,
                      "dvktest error: A:1: not a line of the form login = Full Name <address>\n")
                << c.line;
            continue;
        }
        ASSERT_TRUE(parsed) << c.line << ": " << err;
        ASSERT_EQ(map.size(), 1u) << c.line;
        EXPECT_EQ(map.begin()->first, c.login) << c.line;
        EXPECT_EQ(map.begin()->second.name, c.name) << c.line;
        EXPECT_EQ(map.begin()->second.email, c.email) << c.line;
    }
}

TEST(AuthorsMap, CommentsBlankLinesAndEveryBadLine)
{
    AuthorsMap map;
    bool parsed = true;
    std::string err = captured_stderr([&] {
        // Comments and blank lines (whitespace only, too) are skipped but still counted. Reading
        // goes on past bad lines, so cid is still added and the first ann is kept, while the
        // result is false.
        parsed = parse_authors_map(
            "# who is who\n\nann = Ann <a@x>\nbob\nann = Ann Again <b@x>\n   \ncid = Cid <c@x>",
            "AUTHORS", map);
    });
    EXPECT_FALSE(parsed);
    EXPECT_EQ(err,
              "dvktest error: AUTHORS:4: not a line of the form login = Full Name <address>\n"
              "dvktest error: AUTHORS:5: login ann given twice\n");
    EXPECT_EQ(map.at("ann").name, "Ann");
    EXPECT_EQ(map.at("cid").email, "c@x");
}

TEST(AuthorsMap, TheMapToFillIn)
{
    AuthorsMap map{{"bob", {"Bob Jones", "bob@example.org"}}};
    // Logins come out sorted. One found in the map gets its name and address; any other gets its
    // login as both.
    EXPECT_EQ(authors_map_text({"cid", "ann", "bob"}, map),
              "ann = ann <ann>\n"
              "bob = Bob Jones <bob@example.org>\n"
              "cid = cid <cid>\n");
}

}  // namespace
}  // namespace dvk::test
