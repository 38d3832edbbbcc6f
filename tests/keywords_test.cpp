// Keyword expansion: every keyword under every mode, the log that follows a
// Log line, what counts as a keyword, and the values taken from the archive.
#include <gtest/gtest.h>

#include <string>

#include "lib/archive_reader.h"
#include "lib/buffers.h"
#include "lib/diagnostics.h"
#include "lib/keywords.h"
#include "lib/records.h"
#include "tests/support/archive_text.h"
#include "tests/support/capture.h"
#include "tests/support/saved_globals.h"

namespace dvk::test {
namespace {

// Revision 1.2 by ann, locked by joe, selected by the name rel.
struct KeywordTest : GlobalsTest {
    // The revision being expanded; its fields are plain char pointers, so the string literals
    // below need const_cast.
    Delta delta;
    Expansion e;
    TextOutput output;

    KeywordTest()
    {
        delta.number = const_cast<char*>("1.2");
        delta.author = const_cast<char*>("ann");
        delta.state = const_cast<char*>("Exp");
        delta.locker = const_cast<char*>("joe");
        e.delta = &delta;
        e.date_text = "2024/05/01 12:00:01";
        e.file_name = "f.c%v";
        e.source = "/src/DVK/f.c%v";
        e.symbolic_name = "rel";
        // The length 3 is that of " * ", because CountedText carries its length and is not read up
        // to a terminating NUL.
        e.comment_leader = CountedText{" * ", 3};
        // 33 is the length of the text: "Second revision.\n" has 17 bytes and "With two lines.\n"
        // has 16.
        e.log = CountedText{"Second revision.\nWith two lines.\n", 33};
    }
    // The one output buffer is reused by every expand call in a test and freed only here.
    ~KeywordTest() override { free_buffer(output.buffer); }

    // Resetting output.length to 0 starts each expansion empty while keeping the buffer grown by
    // earlier calls. The result is built from exactly output.length bytes, so embedded NULs
    // survive. A buffer that was never allocated gives "".
    std::string expand(ExpandMode mode, const std::string& line)
    {
        e.mode = mode;
        output.length = 0;
        put_expanded_line(e, line.data(), line.size(), output);
        return std::string(output.buffer.data == nullptr ? "" : output.buffer.data, output.length);
    }
};

// Only kv, kvl and v need listing: k and o follow from the keyword name and from the input line.
struct ValueCase {
    const char* keyword;
    std::string kv;   // the whole expansion under kv
    std::string kvl;  // under kvl
    std::string v;    // under v
};

// Each keyword given bare and with an old value: kv, kvl and v replace both
// alike, k keeps only the name, and o copies the line as it stands.
TEST_F(KeywordTest, EveryKeywordUnderEveryMode)
{
    // The common tail of Header and Id: revision, date, author and state, separated by single
    // spaces.
    const std::string id = "1.2 2024/05/01 12:00:01 ann Exp";
    const ValueCase cases[] = {
        {"Author", "$Author: ann $", "$Author: ann $", "ann"},
        {"Date", "$Date: 2024/05/01 12:00:01 $", "$Date: 2024/05/01 12:00:01 $",
         "2024/05/01 12:00:01"},
        {"DVKfile", "$DVKfile: f.c%v $", "$DVKfile: f.c%v $", "f.c%v"},
        {"Header", "$Header: /src/DVK/f.c%v " + id + " $",
         "$Header: /src/DVK/f.c%v " + id + " joe $", "/src/DVK/f.c%v " + id},
        {"Id", "$Id: f.c%v " + id + " $", "$Id: f.c%v " + id + " joe $", "f.c%v " + id},
        {"Locker", "$Locker:  $", "$Locker: joe $", ""},
        {"Name", "$Name: rel $", "$Name: rel $", "rel"},
        {"Revision", "$Revision: 1.2 $", "$Revision: 1.2 $", "1.2"},
        {"Source", "$Source: /src/DVK/f.c%v $", "$Source: /src/DVK/f.c%v $", "/src/DVK/f.c%v"},
        {"State", "$State: Exp $", "$State: Exp $", "Exp"},
    };
    for (const auto& c : cases) {
        const std::string name = c.keyword;
        // The bare form and the form carrying a stale value must expand alike under every mode but
        // o.
        for (const std::string& given : {"$" + name + "$", "$" + name + ": old value $"}) {
            const std::string line = "<" + given + ">\n";
            // The array is indexed by static_cast<int>(mode), so its order (kv, kvl, k, v, o) must
            // match the numeric values of ExpandMode. Under kv the Locker value is blank even with
            // a locker set, while kvl adds it, and to Header and Id too.
            const std::string expected[] = {"<" + c.kv + ">\n", "<" + c.kvl + ">\n",
                                            "<$" + name + "$>\n", "<" + c.v + ">\n", line};
            for (ExpandMode mode : expand_modes)
                EXPECT_EQ(expand(mode, line), expected[static_cast<int>(mode)])
                    << given << " -k" << expand_mode_name(mode);
        }
    }
}

TEST_F(KeywordTest, MissingStateLockerAndNameShowEmpty)
{
    delta.state = nullptr;
    delta.locker = nullptr;
    e.symbolic_name = "";
    // With no state and no locker, Id under kvl ends "ann  $": one space before the empty state,
    // one after it, and no locker appended.
    EXPECT_EQ(expand(ExpandMode::kvl, "$Id$ $State$ $Locker$ $Name$\n"),
              "$Id: f.c%v 1.2 2024/05/01 12:00:01 ann  $ $State:  $ $Locker:  $ $Name:  $\n");
    EXPECT_EQ(expand(ExpandMode::v, "[$State$][$Locker$][$Name$]\n"), "[][][]\n");
}

struct LineCase {
    std::string line;
    std::string expanded;
};

TEST_F(KeywordTest, OnlyWholeKeywordsAreReplaced)
{
    // A keyword must follow "$" at once, with exact case, and end with "$" or ":". The value ends
    // at the first "$" after the colon. "$Id $" is no keyword, so that "$" starts the next one. A
    // NUL breaks the match, and an unclosed keyword is copied as it stands.
    const LineCase cases[] = {
        {"no keyword\n", "no keyword\n"},
        {"$Foo$ $Revisions$ $revision$ $ Revision$\n",
         "$Foo$ $Revisions$ $revision$ $ Revision$\n"},
        {"$Revision\n", "$Revision\n"},
        {"$Revision: never closed\n", "$Revision: never closed\n"},
        {"$Revision", "$Revision"},
        {"$Revision$", "$Revision: 1.2 $"},
        {"$$Revision$$\n", "$$Revision: 1.2 $$\n"},
        {"$Revision:$\n", "$Revision: 1.2 $\n"},
        {"$Revision: a $ b $\n", "$Revision: 1.2 $ b $\n"},
        {"$Revision$$State$\n", "$Revision: 1.2 $$State: Exp $\n"},
        {"$Id $Revision$\n", "$Id $Revision: 1.2 $\n"},
        {"$Revision :x$\n", "$Revision :x$\n"},
        {std::string("$Revision\0$\n", 12), std::string("$Revision\0$\n", 12)},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(expand(ExpandMode::kv, c.line), c.expanded) << c.line;
}

struct LogCase {
    ExpandMode mode;
    std::string leader;
    std::string log;
    std::string line;
    std::string expanded;
};

TEST_F(KeywordTest, ALogLineIsFollowedByTheLog)
{
    // The log header line: "Revision", the number, then two spaces before the date and two before
    // the author.
    const std::string head = "Revision 1.2  2024/05/01 12:00:01  ann\n";
    // Under v the keyword becomes the bare file name but the log still follows. Under k and o no
    // log is added. An empty leader makes the closing line empty. A blank log line keeps its full
    // leader, "# " with its space.
    const LogCase cases[] = {
        {ExpandMode::kv, " * ", "Second.\nTwo lines.\n", " * $Log$\n",
         " * $Log: f.c%v $\n * " + head + " * Second.\n * Two lines.\n *\n"},
        {ExpandMode::kvl, "# ", "x\n", "# $Log: old $\n",
         "# $Log: f.c%v $\n# " + head + "# x\n#\n"},
        {ExpandMode::v, "-- ", "x\n", "$Log$\n", "f.c%v\n-- " + head + "-- x\n--\n"},
        {ExpandMode::k, " * ", "x\n", " * $Log: old $\n", " * $Log$\n"},
        {ExpandMode::o, " * ", "x\n", " * $Log: old $\n", " * $Log: old $\n"},
        // The closing leader loses its trailing blanks and tabs only.
        {ExpandMode::kv, "\t; \t", "x\n", "$Log$\n",
         "$Log: f.c%v $\n\t; \t" + head + "\t; \tx\n\t;\n"},
        {ExpandMode::kv, "", "x\n", "$Log$\n", "$Log: f.c%v $\n" + head + "x\n\n"},
        {ExpandMode::kv, "# ", "", "$Log$\n", "$Log: f.c%v $\n# " + head + "#\n"},
        {ExpandMode::kv, "# ", "no newline", "$Log$\n",
         "$Log: f.c%v $\n# " + head + "# no newline\n#\n"},
        {ExpandMode::kv, "# ", "gap\n\nend\n", "$Log$\n",
         "$Log: f.c%v $\n# " + head + "# gap\n# \n# end\n#\n"},
        // A last line without newline gets one before the log.
        {ExpandMode::kv, "# ", "x\n", "$Log$", "$Log: f.c%v $\n# " + head + "# x\n#\n"},
        // One log for each Log keyword, after the whole line.
        {ExpandMode::kv, "# ", "x\n", "$Log$ $Log$ $Id\n",
         "$Log: f.c%v $ $Log: f.c%v $ $Id\n# " + head + "# x\n#\n# " + head + "# x\n#\n"},
    };
    for (const auto& c : cases) {
        // These views point into the current case's strings, which outlive the expand call below.
        e.comment_leader = CountedText{c.leader.data(), c.leader.size()};
        e.log = CountedText{c.log.data(), c.log.size()};
        EXPECT_EQ(expand(c.mode, c.line), c.expanded)
            << c.line << " -k" << expand_mode_name(c.mode) << " " << c.log;
    }
}

TEST_F(KeywordTest, TheSourceIsTheArchivesFullPathMadeOnFirstUse)
{
    open_archive.name = "/abs/DVK/f.c%v";
    // With no source given, expansion builds it from open_archive.name.
    e.source = nullptr;
    EXPECT_EQ(expand(ExpandMode::kv, "$Source$\n"), "$Source: /abs/DVK/f.c%v $\n");

    // A path that climbs above the root is reported; the name stands in.
    std::string climbing;
    // One hundred "../" climb above any root, so no full path can be formed.
    for (int i = 0; i < 100; ++i) climbing += "../";
    climbing += "f.c%v";
    open_archive.name = climbing.c_str();
    e.source = nullptr;
    std::string expanded;
    EXPECT_EQ(captured_stderr([&] { expanded = expand(ExpandMode::v, "$Source$\n"); }),
              "dvktest error: can't generate full path name for DVK file\n");
    // The error does not stop expansion: the archive name stands in as the value, and one error is
    // counted.
    EXPECT_EQ(expanded, climbing + "\n");
    EXPECT_EQ(diagnostics.error_count, 1u);
}

struct StartCase {
    const char* revision;  // the user's argument
    const char* name;      // the Name value that follows from it
};

using StartExpansion = GlobalsTest;

TEST_F(StartExpansion, TakesItsValuesFromTheOpenArchive)
{
    // The header and delta tree must be read, in this order, before start_expansion can take the
    // head delta and the symbols.
    start_archive_text(
        "head 1.2;\naccess;\nsymbols rel:1.2 rel_2:1.2 side:1.1.1;\nlocks;\ncomment @# @;\n"
        "1.2 date 99.12.31.23.59.59; author ann; state Exp; branches; next;\ndesc @@\n",
        "../up/DVK/f.c%v");
    read_admin_header();
    read_delta_tree();
    CountedText log{"the log", 7};
    // The Name value is set only when the argument is exactly a symbol's name. A branch symbol
    // such as side counts too. A number, a symbol with a suffix, an unknown name or no argument
    // all give "".
    const StartCase cases[] = {
        {"rel", "rel"}, {"rel_2", "rel_2"}, {"side", "side"}, {"other", ""},
        {"rel.1", ""},  {"1.2", ""},        {"2rel", ""},     {nullptr, ""},
    };
    for (const auto& c : cases) {
        Expansion e =
            start_expansion(ExpandMode::kvl, open_archive.header.head_delta, c.revision, log);
        EXPECT_STREQ(e.symbolic_name, c.name) << (c.revision == nullptr ? "none" : c.revision);
        EXPECT_EQ(e.mode, ExpandMode::kvl);
        EXPECT_EQ(e.delta, open_archive.header.head_delta);
        // The archive's two-digit year 99 is shown as 1999.
        EXPECT_STREQ(e.date_text, "1999/12/31 23:59:59");
        // The file name is the archive path with its folders dropped.
        EXPECT_STREQ(e.file_name, "f.c%v");
        // The source stays unset here and is made only on first use.
        EXPECT_EQ(e.source, nullptr);
        EXPECT_EQ(std::string(e.comment_leader.text, e.comment_leader.length), "# ");
        // The log is taken by pointer, not copied.
        EXPECT_EQ(e.log.text, log.text);
    }
}

}  // namespace
}  // namespace dvk::test
