// The revision listing: the order of the tree, damaged trees reported, the
// lines counted from edit scripts and turned into each revision's change,
// and malformed texts that end with their message and archive line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/archive_reader.h"
#include "lib/buffers.h"
#include "lib/diagnostics.h"
#include "lib/edit_script.h"
#include "lib/file_names.h"
#include "lib/paths.h"
#include "lib/revision_log.h"
#include "lib/temp_files.h"
#include "lib/tokens.h"
#include "tests/support/archive_text.h"
#include "tests/support/broken_archives.h"
#include "tests/support/capture.h"
#include "tests/support/saved_globals.h"

namespace dvk::test {
namespace {

using testing::ExitedWithCode;
using testing::StrEq;

using RevisionLog = GlobalsTest;

struct Record {
    std::string number;
    std::string branches;  // first revisions, separated by blanks
    std::string next;
};

// An archive of the records, head first; every record has a text (the
// head's whole, the others the script given or an empty one).
std::string tree_archive(const std::vector<Record>& records, const std::string& head)
{
    std::string archive = "head " + head + ";\naccess;\nsymbols;\nlocks;\n";
    for (const auto& r : records)
        archive += r.number + " date 2024.01.01.00.00.00; author ann; state Exp; branches " +
                   r.branches + "; next " + r.next + ";\n";
    archive += "desc @@\n";
    for (const auto& r : records) archive += r.number + " log @" + r.number + "@ text @@\n";
    return archive;
}

// Reads the archive up to its description and lists its tree.
bool list_archive(const std::string& archive, RevisionListing& listing)
{
    start_archive_text(archive);
    read_admin_header();
    read_delta_tree();
    GrowBuffer description;
    read_description_text(description);
    free_buffer(description);
    return list_revisions(listing);
}

// The listed numbers in order, a branch revision marked with a "+".
std::string order_of(const RevisionListing& listing)
{
    std::string order;
    for (std::size_t i = 0; i < listing.count; ++i) {
        if (!order.empty()) order += " ";
        order +=
            std::string(listing.entries[i].on_trunk ? "" : "+") + listing.entries[i].delta->number;
    }
    return order;
}

TEST_F(RevisionLog, ListsTheTrunkDownAndEachBranchAfterItsSprout)
{
    const struct {
        std::vector<Record> records;
        std::string order;
    } cases[] = {
        {{}, ""},
        {{{"1.1", "", ""}}, "1.1"},
        // Branches in their list's order, each walked whole (its own
        // branches after their sprout) before the line it grows from goes on.
        {{{"1.3", "", "1.2"},
          {"1.2", "1.2.1.1 1.2.3.1", "1.1"},
          {"1.1", "1.1.1.1", ""},
          {"1.2.1.1", "1.2.1.1.1.1", "1.2.1.2"},
          {"1.2.1.2", "", ""},
          {"1.2.1.1.1.1", "", ""},
          {"1.2.3.1", "", ""},
          {"1.1.1.1", "", ""}},
         "1.3 1.2 +1.2.1.1 +1.2.1.1.1.1 +1.2.1.2 +1.2.3.1 1.1 +1.1.1.1"},
        {{{"1.1", "1.1.3.1 1.1.1.1", ""}, {"1.1.1.1", "", ""}, {"1.1.3.1", "", ""}},
         "1.1 +1.1.3.1 +1.1.1.1"},
    };
    for (const auto& c : cases) {
        RevisionListing listing;
        std::string head = c.records.empty() ? "" : c.records[0].number;
        EXPECT_TRUE(list_archive(tree_archive(c.records, head), listing)) << c.order;
        EXPECT_EQ(order_of(listing), c.order);
        for (std::size_t i = 0; i < listing.count; ++i)
            EXPECT_EQ(find_entry(listing, listing.entries[i].delta), listing.entries + i)
                << c.order;
        // The walk leaves nothing behind that a second walk of the same
        // tree would take for a revision met before.
        RevisionListing again;
        EXPECT_TRUE(list_revisions(again)) << c.order;
        EXPECT_EQ(order_of(again), c.order);
        close_archive();
    }
}

TEST_F(RevisionLog, DamagedTreesAreReportedWithoutLooping)
{
    const struct {
        std::vector<Record> records;
        std::string head;
        std::string err;
    } cases[] = {
        {{{"1.1", "", ""}}, "1.2", "revision 1.2 has no record in the archive"},
        {{{"1.3", "", "1.2"}, {"1.2", "1.2.1.1", ""}},
         "1.3",
         "revision 1.2.1.1 has no record in the archive"},
        {{{"1.2", "", "1.1"}, {"1.1", "", "1.2"}},
         "1.2",
         "revision 1.2 appears twice in the revision tree"},
        {{{"1.1", "1.1", ""}}, "1.1", "revision 1.1 appears twice in the revision tree"},
        {{{"1.2", "1.1.1.1", "1.1"}, {"1.1", "1.1.1.1", ""}, {"1.1.1.1", "", ""}},
         "1.2",
         "revision 1.1.1.1 appears twice in the revision tree"},
        {{{"1.2", "", "1.1"}, {"1.1", "1.1.1.1", ""}, {"1.1.1.1", "", "1.1"}},
         "1.2",
         "revision 1.1 appears twice in the revision tree"},
    };
    for (const auto& c : cases) {
        RevisionListing listing;
        bool listed = true;
        std::string err = captured_stderr(
            [&] { listed = list_archive(tree_archive(c.records, c.head), listing); });
        EXPECT_FALSE(listed) << c.err;
        EXPECT_EQ(err, "dvktest error: " + c.err + "\n");
        close_archive();
    }
}

// Lists a two-revision trunk archive and reads every text it asks for.
RevisionListing read_all(const std::string& archive)
{
    RevisionListing listing;
    if (!list_archive(archive, listing)) throw std::runtime_error("damaged tree");
    for (std::size_t i = 0; i < listing.count; ++i) want_texts_for(listing, listing.entries[i]);
    read_revision_texts(listing);
    return listing;
}

TEST_F(RevisionLog, CountsTheLinesThatAScriptInsertsAndDeletes)
{
    const struct {
        std::string head;
        std::string script;
        std::uint64_t inserted;
        std::uint64_t deleted;
    } cases[] = {
        {"1\n2\n3\n4\n5\n", "d2 1\na3 2\nx\ny\nd5 1\n", 2, 2},
        {"1\n2\n3\n", "", 0, 0},
        {"", "a0 2\nx\ny\n", 2, 0},
        {"1\n2\n3\n", "d1 3\n", 0, 3},
        // Inserted lines are text, whatever they look like.
        {"1\n", "a1 3\nd1 1\na9 9\n@@\n", 3, 0},
        // The string's end stands for the newline of the last line inserted.
        {"one\ntwo", "d2 1\na2 1\nTWO", 1, 1},
    };
    for (const auto& c : cases) {
        RevisionListing listing = read_all(trunk_archive({c.head, c.script}));
        ASSERT_EQ(order_of(listing), "1.2 1.1");
        EXPECT_EQ(listing.entries[1].script.inserted, c.inserted) << c.script;
        EXPECT_EQ(listing.entries[1].script.deleted, c.deleted) << c.script;
        EXPECT_EQ(std::string(listing.entries[0].log.text, listing.entries[0].log.length),
                  "change");
        close_archive();
    }
}

// Trunk 1.3, 1.2, 1.1; 1.2 has the branch 1.2.1 with 1.2.1.1 and 1.2.1.2.
// Trunk scripts lead back from the head, branch scripts forward.
const std::string branch_archive =
    "head 1.3;\naccess;\nsymbols;\nlocks;\n"
    "1.3 date 2024.01.03.00.00.00; author ann; state Exp; branches; next 1.2;\n"
    "1.2 date 2024.01.02.00.00.00; author ann; state Exp; branches 1.2.1.1; next 1.1;\n"
    "1.1 date 2024.01.01.00.00.00; author ann; state Exp; branches; next;\n"
    "1.2.1.1 date 2024.01.04.00.00.00; author bob; state Exp; branches; next 1.2.1.2;\n"
    "1.2.1.2 date 2024.01.05.00.00.00; author bob; state Exp; branches; next;\n"
    "desc @@\n"
    "1.3 log @three@ text @a\nb\nc\nd\n@\n"
    "1.2 log @two@ text @d1 2\na4 1\nX\n@\n"
    "1.1 log @one@ text @d1 1\n@\n"
    "1.2.1.1 log @side@ text @a0 3\nx\ny\nz\n@\n"
    "1.2.1.2 log @side two@ text @d1 2\n@\n";

TEST_F(RevisionLog, ChangesAreCountedFromTheRevisionEachWasMadeFrom)
{
    const struct {
        std::string number;
        bool counted;
        std::uint64_t added;
        std::uint64_t removed;
    } cases[] = {
        // 1.2's script turns 1.3 into 1.2: what it deletes, 1.3 added.
        {"1.3", true, 2, 1},     {"1.2", true, 1, 0},  {"1.2.1.1", true, 3, 0},
        {"1.2.1.2", true, 0, 2}, {"1.1", false, 0, 0},
    };
    RevisionListing listing = read_all(branch_archive);
    ASSERT_EQ(order_of(listing), "1.3 1.2 +1.2.1.1 +1.2.1.2 1.1");
    for (const auto& c : cases) {
        const RevisionEntry* entry = nullptr;
        for (std::size_t i = 0; i < listing.count; ++i)
            if (c.number == listing.entries[i].delta->number) entry = listing.entries + i;
        ASSERT_NE(entry, nullptr) << c.number;
        std::uint64_t added = 0;
        std::uint64_t removed = 0;
        EXPECT_EQ(change_counts(listing, *entry, added, removed), c.counted) << c.number;
        EXPECT_EQ(added, c.added) << c.number;
        EXPECT_EQ(removed, c.removed) << c.number;
    }
}

TEST_F(RevisionLog, OnlyTheTextsWantedAreRead)
{
    // Wanting 1.2.1.1 alone reads its log and script and stops there: the
    // damaged text after it is never reached.
    std::string archive = branch_archive;
    archive.replace(archive.find("@d1 2\n@\n"), 8, "@x\n@\n");
    RevisionListing listing;
    ASSERT_TRUE(list_archive(archive, listing));
    want_texts_for(listing, listing.entries[2]);
    read_revision_texts(listing);
    EXPECT_EQ(listing.entries[2].script.inserted, 3u);
    EXPECT_EQ(std::string(listing.entries[2].log.text, listing.entries[2].log.length), "side");
    EXPECT_FALSE(listing.entries[0].log_read);
    close_archive();
    EXPECT_EXIT(read_all(archive), ExitedWithCode(2),
                StrEq("dvktest error: bad diff output: x\ndvktest aborted\n"));
}

// The same archives give the same messages as the rebuilding of a revision.
TEST_F(RevisionLog, MalformedTextsEndWithTheirMessageAndLine)
{
    for (const BrokenArchive& c : archives_with_broken_texts())
        EXPECT_EXIT(read_all(c.archive), ExitedWithCode(2), StrEq(c.message)) << c.archive;
    const std::string head = "one\ntwo\nthree\n";
    EXPECT_EXIT(read_all(trunk_archive({head, "a1 4000000000\nx\n"})), ExitedWithCode(2),
                StrEq(archive_fatal(38, "text of revision 1.1 ends inside an insertion")));
}

// Without the texts, the listing knows only that no text has more lines than
// 32 bits count: a command beyond them is out of range, never wrapped round
// onto a line within ("d4294967297 1" once counted as "d1 1").
TEST_F(RevisionLog, NumbersBeyondAnyTextAreOutOfRange)
{
    const std::string head = "one\ntwo\nthree\n";
    const std::string out_of_range = "of revision 1.1 is out of range";
    const std::pair<std::string, std::string> cases[] = {
        {trunk_archive({head, "d4294967297 1\n"}),
         archive_fatal(36, "edit command d4294967297 1 " + out_of_range)},
        {trunk_archive({head, "d4294967296 1\n"}),
         archive_fatal(36, "edit command d4294967296 1 " + out_of_range)},
        {trunk_archive({head, "d4294967295 2\n"}),
         archive_fatal(36, "edit command d4294967295 2 " + out_of_range)},
        {trunk_archive({head, "d1 4294967296\n"}),
         archive_fatal(36, "edit command d1 4294967296 " + out_of_range)},
        {trunk_archive({head, "a4294967296 1\nx\n"}),
         archive_fatal(36, "edit command a4294967296 1 " + out_of_range)},
        {trunk_archive({head, "d18446744073709551615 2\n"}),
         archive_fatal(36, "edit command d18446744073709551615 2 " + out_of_range)},
        {trunk_archive({head, "a1 4294967297\nx\n"}),
         archive_fatal(38, "text of revision 1.1 ends inside an insertion")},
    };
    for (const auto& [archive, message] : cases)
        EXPECT_EXIT(read_all(archive), ExitedWithCode(2), StrEq(message)) << archive;
}

}  // namespace
}  // namespace dvk::test
