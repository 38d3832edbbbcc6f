// One walked archive as the export takes it: the trunk and each branch as a
// line named by the rules for git branches, symbolic names as tags and
// further names, with a warning for each name left out; dates in seconds,
// and a date that is none.
#include <gtest/gtest.h>

#include <string>

#include "lib/archive_reader.h"
#include "lib/file_history.h"
#include "lib/history_walk.h"
#include "lib/records.h"
#include "lib/revision_text.h"
#include "tests/support/archive_text.h"
#include "tests/support/capture.h"
#include "tests/support/saved_globals.h"

namespace dvk::test {
namespace {

using FileHistory = GlobalsTest;

void number_texts(WalkedRevision& revision, const RevisionText&, void* context)
{
    // Pre-increment, so that the first revision gets mark 1 from a counter that starts at 0.
    revision.mark = ++*static_cast<std::uint64_t*>(context);
}

// The record of an archive, shown one line per part; false after a report.
bool describe(const std::string& archive, std::string& shown)
{
    // The reader is driven in the order it needs: admin header, then delta tree, then the walk
    // over the texts.
    release_revision_texts();
    start_archive_text(archive);
    read_admin_header();
    read_delta_tree();
    History history;
    std::uint64_t marks = 0;
    bool walked = walk_history(history, number_texts, &marks);
    ExportFile file;
    // describe_history runs only when the walk succeeded. Either failure makes the function return
    // false, after the archive is closed below.
    bool described = walked && describe_history(history, file);
    // Closed before the early return, so a failed description does not leave the archive open for
    // the next test.
    close_archive();
    if (!described) return false;
    for (const ExportFile::Revision& r : file.revisions)
        shown += "revision " + r.number + " " + std::to_string(r.time) + " " + r.author + " " +
                 r.log + " :" + std::to_string(r.blob) + "\n";
    for (const ExportFile::Line& line : file.lines) {
        shown += "line " + line.name + " depth " + std::to_string(line.depth);
        // A negative sprout marks a line with no starting revision, which here is only the trunk.
        // Otherwise it is an index into file.revisions.
        if (line.sprout >= 0)
            shown += " from " + file.revisions[static_cast<std::size_t>(line.sprout)].number;
        shown += ":";
        // A line holds indices into file.revisions, printed here by revision number.
        for (std::uint32_t r : line.revisions) shown += " " + file.revisions[r].number;
        shown += "\n";
    }
    // Tags map a name to a revision index, while aliases map a name to the name of a line.
    for (const auto& [name, r] : file.tags)
        shown += "tag " + name + " " + file.revisions[r].number + "\n";
    for (const auto& [name, line] : file.aliases) shown += "alias " + name + " " + line + "\n";
    return true;
}

// Builds one delta-tree entry. A non-empty branches argument must begin with a blank, since it is
// appended straight after the word "branches".
std::string record(const char* number, const char* date, const char* branches, const char* next)
{
    return std::string("\n") + number + "\ndate " + date + "; author ann; state Exp;\nbranches" +
           branches + ";\nnext " + next + ";\n";
}

// Builds the log and text entry of one revision, with both strings between '@' signs.
std::string text(const char* number, const char* log, const char* body)
{
    return std::string("\n") + number + "\nlog\n@" + log + "@\ntext\n@" + body + "@\n";
}

// The trunk runs 1.1 to 1.3, with branches 1.2.1 and 1.2.2 from 1.2 and 1.1.1 from 1.1. The date
// "91.01.01" of 1.1 is a two-digit year and shows up as 662688000, the start of 1991 in UTC.
const std::string records = record("1.3", "2024.01.03.00.00.00", "", "1.2") +
                            record("1.2", "2024.01.02.00.00.00", " 1.2.1.1 1.2.2.1", "1.1") +
                            record("1.1", "91.01.01.00.00.00", " 1.1.1.1", "") +
                            record("1.2.1.1", "2024.01.04.00.00.00", "", "1.2.1.2") +
                            record("1.2.1.2", "2024.01.05.00.00.00", "", "") +
                            record("1.2.2.1", "2024.01.06.00.00.00", "", "") +
                            record("1.1.1.1", "2024.01.07.00.00.00", "", "") + "\ndesc\n@@\n" +
                            text("1.3", "three", "x\n") + text("1.2", "two", "") +
                            text("1.1", "one", "") + text("1.1.1.1", "", "") +
                            text("1.2.1.1", "b1", "") + text("1.2.1.2", "b2", "") +
                            text("1.2.2.1", "b3", "");

TEST_F(FileHistory, LinesTagsAndNamesByTheRules)
{
    // A second branch name (other:1.2.1) becomes an alias of the first, fix. "trunk:1" becomes an
    // alias of main. The later rel:1.1 is dropped with no warning, so rel stays at 1.3. A branch
    // with no revisions (empty:1.3.1) still gets a line. Branches left unnamed, 1.2.2 and 1.1.1,
    // are given "dvk-" names.
    const std::string symbols =
        "symbols rel:1.3 fix:1.2.1 other:1.2.1 rel:1.1 main:1.2.2 dvk-x:1.2.2 gone:1.9 lost:1.4.1 "
        "empty:1.3.1 trunk:1 none:3 a/b:1.2 HEAD:1.1 t~1:1.2 b~1:1.2.2;\n";
    std::string shown;
    bool described = false;
    std::string err = captured_stderr([&] {
        described = describe("head 1.3;\naccess;\n" + symbols + "locks;\n" + records, shown);
    });
    ASSERT_TRUE(described) << err;
    // Revisions come trunk first from the head down, with each trunk revision's branches right
    // after it. Depth matches the count of fields in the branch number: 1 for the trunk, 3 for
    // 1.2.1.
    EXPECT_EQ(shown,
              "revision 1.3 1704240000 ann three :1\n"
              "revision 1.2 1704153600 ann two :2\n"
              "revision 1.2.1.1 1704326400 ann b1 :5\n"
              "revision 1.2.1.2 1704412800 ann b2 :6\n"
              "revision 1.2.2.1 1704499200 ann b3 :7\n"
              "revision 1.1 662688000 ann one :3\n"
              "revision 1.1.1.1 1704585600 ann  :4\n"
              "line main depth 1: 1.1 1.2 1.3\n"
              "line fix depth 3 from 1.2: 1.2.1.1 1.2.1.2\n"
              "line dvk-1.2.2 depth 3 from 1.2: 1.2.2.1\n"
              "line dvk-1.1.1 depth 3 from 1.1: 1.1.1.1\n"
              "line empty depth 3 from 1.3:\n"
              "tag rel 1.3\n"
              "alias other fix\n"
              "alias trunk main\n");
    // Warnings come in the order the names stand in the symbols list. Names that were kept or made
    // aliases produce none.
    EXPECT_EQ(
        err,
        "dvktest warning: symbolic name main of DVK/f.c%v is no name for a git branch; left out\n"
        "dvktest warning: symbolic name dvk-x of DVK/f.c%v is no name for a git branch; left out\n"
        "dvktest warning: symbolic name gone of DVK/f.c%v names 1.9, which it does not have; left out\n"
        "dvktest warning: symbolic name lost of DVK/f.c%v names 1.4.1, which it does not have; left out\n"
        "dvktest warning: symbolic name none of DVK/f.c%v names 3, which it does not have; left out\n"
        "dvktest warning: symbolic name a/b of DVK/f.c%v is no name for a git tag; left out\n"
        "dvktest warning: symbolic name HEAD of DVK/f.c%v is no name for a git tag; left out\n"
        "dvktest warning: symbolic name t~1 of DVK/f.c%v is no name for a git tag; left out\n"
        "dvktest warning: symbolic name b~1 of DVK/f.c%v is no name for a git branch; left out\n");
}

TEST_F(FileHistory, ADateThatIsNoneIsAnError)
{
    // The same archive as above, but with no symbols, so that only the bad date can cause a
    // report.
    std::string archive = "head 1.3;\naccess;\nsymbols;\nlocks;\n" + records;
    // 19 is the length of the date text. find returns the first occurrence, which is revision
    // 1.2's, turning its month into 13.
    archive.replace(archive.find("2024.01.02.00.00.00"), 19, "2024.13.02.00.00.00");
    std::string shown;
    bool described = true;
    std::string err = captured_stderr([&] { described = describe(archive, shown); });
    EXPECT_FALSE(described);
    EXPECT_EQ(err,
              "dvktest error: revision 1.2 has a date that git cannot take: 2024.13.02.00.00.00\n");
}

}  // namespace
}  // namespace dvk::test
