// Walking a whole history: every revision visited once, in the archive's
// order of texts, with the text it has (branch points shared by the trunk
// and several branches, texts without a final newline, "@" and long lines),
// its log and the revision it was made from; and archives whose tree or
// texts are damaged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "lib/archive_reader.h"
#include "lib/history_walk.h"
#include "lib/records.h"
#include "lib/revision_text.h"
#include "tests/support/archive_text.h"
#include "tests/support/capture.h"
#include "tests/support/saved_globals.h"

namespace dvk::test {
namespace {

using testing::ExitedWithCode;
using testing::StrEq;

using HistoryWalk = GlobalsTest;

// One callback call as seen by the test: the revision number, its whole text joined from its
// lines, its log, and the number of the revision it was made from.
struct Visited {
    std::string number;
    std::string text;
    std::string log;
    std::string base;
};

// Shared by every test here. walk() clears it before each walk, and record appends to it, so its
// order is the order of the callbacks.
std::vector<Visited> visits;

// Callback handed to walk_history (the context pointer is unused). It sets the revision's mark to
// the 1-based position of this visit in visits, so a history entry can be traced back to its visit
// through visits[mark - 1].
void record(WalkedRevision& revision, const RevisionText& text, void*)
{
    Visited v;
    v.number = revision.delta->number;
    // Lines are appended by their length rather than as C strings, so long lines, "@" and a last
    // line without a newline are kept exactly as given.
    auto collect = [&](const Line& line) { v.text.append(line.text, line.length); };
    visit_lines(text, collect);
    // A log with no text becomes an empty string.
    v.log.assign(text.log.text == nullptr ? "" : text.log.text, text.log.length);
    // The first revision walked has no base and records "", as 1.4 does in the first test.
    v.base = revision.base == nullptr ? "" : revision.base->number;
    revision.mark = visits.size() + 1;
    visits.push_back(v);
}

// Walks the archive text; false when the walk reported.
bool walk(const std::string& archive, History& history, const WalkRequest& request = {},
          void* context = nullptr)
{
    // Visits and revision texts left by an earlier walk are dropped first. The admin header must
    // be read before the delta tree, and both before the walk.
    visits.clear();
    release_revision_texts();
    start_archive_text(archive);
    read_admin_header();
    read_delta_tree();
    return walk_history(history, record, context, request);
}

struct Version {
    std::string number;
    std::string text;
};

TEST_F(HistoryWalk, EveryRevisionOnceWithItsText)
{
    // 70000 bytes, far longer than the other lines. It is used twice in 1.4 (once with no final
    // newline) and once in the nested branch revision.
    const std::string long_line(70000, 'w');
    const std::vector<Version> versions = {
        {"1.1", "first line\nsecond @ line\n@@\n"},
        {"1.2", "a\nb\nc\n"},
        {"1.3", "no final newline"},
        {"1.4", long_line + "\n@\n" + long_line},
        {"1.2.1.1", "a\nbranch\nc\n"},
        {"1.2.1.2", ""},
        {"1.2.2.1", "@\n@@\nb\n"},
        {"1.2.1.1.1.1", "nested\n" + long_line + "\n"},
        {"1.1.1.1", "first line\r\nsecond @ line\r\n"},
    };
    ScratchDir dir;
    // Each "number=vN" word pairs a revision number with the scratch file that holds its text.
    std::vector<std::string> args = {"-o", "f.c%v"};
    for (std::size_t i = 0; i < versions.size(); ++i) {
        dir.write("v" + std::to_string(i), versions[i].text);
        args.push_back(versions[i].number + "=v" + std::to_string(i));
    }
    // A failed build of the archive stops the test and prints mkhistory's stderr.
    RunResult made = run(program_path("mkhistory"), args, {.cwd = dir.path()});
    ASSERT_EQ(made.status, 0) << made.err;

    History history;
    ASSERT_TRUE(walk(dir.read("f.c%v"), history));
    // mkhistory stores the texts in the order of its tree walk: down the
    // trunk, then each branch from the lowest branch point up, a branch's
    // own revisions before the branches that grow from them.
    const std::map<std::string, std::string> base_of = {
        {"1.4", ""},        {"1.3", "1.4"},     {"1.2", "1.3"},         {"1.1", "1.2"},
        {"1.1.1.1", "1.1"}, {"1.2.1.1", "1.2"}, {"1.2.1.2", "1.2.1.1"}, {"1.2.1.1.1.1", "1.2.1.1"},
        {"1.2.2.1", "1.2"},
    };
    std::map<std::string, std::string> text_of, log_of;
    for (std::size_t i = 0; i < versions.size(); ++i) {
        text_of[versions[i].number] = versions[i].text;
        // The expected log is "from v" plus the index of the file, for example "from v4\n" for
        // 1.2.1.1.
        log_of[versions[i].number] = "from v" + std::to_string(i) + "\n";
    }
    std::vector<std::string> order;
    for (const Visited& v : visits) order.push_back(v.number);
    EXPECT_EQ(order, (std::vector<std::string>{"1.4", "1.3", "1.2", "1.1", "1.1.1.1", "1.2.1.1",
                                               "1.2.1.2", "1.2.1.1.1.1", "1.2.2.1"}));
    for (const Visited& v : visits) {
        const std::string& expected = text_of.at(v.number);
        // EXPECT_TRUE with byte counts is used instead of EXPECT_EQ, so a mismatch does not print
        // 70000-byte strings.
        EXPECT_TRUE(v.text == expected)
            << v.number << ": " << v.text.size() << " bytes instead of " << expected.size();
        EXPECT_EQ(v.base, base_of.at(v.number)) << v.number;
        EXPECT_EQ(v.log, log_of.at(v.number)) << v.number;
    }
    // The history lists the revisions as dvklog does, each with its mark.
    ASSERT_EQ(history.count, versions.size());
    for (std::size_t i = 0; i < history.count; ++i) {
        const WalkedRevision& r = history.revisions[i];
        // Looking up an entry's own delta must return that same entry.
        EXPECT_EQ(find_walked(history, r.delta), &r);
        EXPECT_EQ(visits[r.mark - 1].number, r.delta->number);
        // The trunk numbers here ("1.1" to "1.4") are exactly three characters long and every
        // branch number is longer, so length tells them apart in this archive.
        EXPECT_EQ(r.on_trunk, std::string(r.delta->number).size() == 3) << r.delta->number;
    }
}

const std::string header =
    "head 1.2;\naccess;\nsymbols;\nlocks;\n\n"
    "1.2\ndate 2024.01.02.00.00.00; author ann; state Exp;\nbranches 1.2.1.1;\nnext 1.1;\n\n"
    "1.1\ndate 2024.01.01.00.00.00; author ann; state Exp;\nbranches;\nnext ;\n\n"
    "1.2.1.1\ndate 2024.01.03.00.00.00; author ann; state Exp;\nbranches;\nnext ;\n\n"
    "desc\n@@\n";
const std::string text_1_2 = "\n1.2\nlog\n@two@\ntext\n@a\nb\n@\n";
const std::string text_1_1 = "\n1.1\nlog\n@one@\ntext\n@d2 1\n@\n";
const std::string text_1_2_1_1 = "\n1.2.1.1\nlog\n@branch@\ntext\n@a1 1\nc\n@\n";

TEST_F(HistoryWalk, TextsInAnotherOrderOrTwice)
{
    // Visits follow the archive's order of texts, not the tree's. In the second case the repeated
    // 1.2 text and the text of 1.9, which has no record, are skipped.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {text_1_2 + text_1_2_1_1 + text_1_1, {"1.2", "1.2.1.1", "1.1"}},
        // A second text of a revision, and texts of no revision, are passed over.
        {text_1_2 + text_1_2 + "\n1.9\nlog\n@@\ntext\n@@\n" + text_1_1 + text_1_2_1_1,
         {"1.2", "1.1", "1.2.1.1"}},
    };
    for (const auto& [texts, order] : cases) {
        History history;
        ASSERT_TRUE(walk(header + texts, history));
        std::vector<std::string> seen;
        for (const Visited& v : visits) seen.push_back(v.number + "=" + v.text);
        std::vector<std::string> expected;
        for (const std::string& number : order)
            expected.push_back(number + "=" +
                               (number == "1.2"   ? "a\nb\n"
                                : number == "1.1" ? "a\n"
                                                  : "a\nc\nb\n"));
        EXPECT_EQ(seen, expected);
        // Closed between cases so the next walk starts on a fresh archive.
        close_archive();
    }
}

TEST_F(HistoryWalk, OnlyWhatTheWantedTextsAreMadeFrom)
{
    // The walk stops after the last text it needs: what follows may be missing.
    const struct {
        std::string wanted;
        std::string texts;
        std::vector<std::string> order;
    } cases[] = {
        {"1.2.1.1", text_1_2 + text_1_1 + text_1_2_1_1, {"1.2", "1.2.1.1"}},
        {"1.1", text_1_2 + text_1_1, {"1.2", "1.1"}},
        {"1.2", text_1_2, {"1.2"}},
    };
    for (const auto& c : cases) {
        WalkRequest request;
        request.wanted = [](const Delta* delta, void* context) {
            return *static_cast<const std::string*>(context) == delta->number;
        };
        std::string wanted = c.wanted;
        History history;
        ASSERT_TRUE(walk(header + c.texts, history, request, &wanted));
        std::vector<std::string> seen;
        for (const Visited& v : visits) seen.push_back(v.number);
        EXPECT_EQ(seen, c.order) << c.wanted;
        close_archive();
    }
}

TEST_F(HistoryWalk, DamagedTextsAreFatal)
{
    const std::pair<std::string, std::string> cases[] = {
        // The branch's text before the text that it is made from.
        {text_1_2_1_1 + text_1_2 + text_1_1, "46: can't find the text of revision 1.2.1.1"},
        {text_1_2 + text_1_1, "38: can't find the text of revision 1.2.1.1"},
        {text_1_2 + "\n1.1\nlog\n@one@\ntext\n@d3 1\n@\n" + text_1_2_1_1,
         "36: edit command d3 1 of revision 1.1 is out of range"},
        {text_1_2 + "\nlog\n@x@\n", "32: missing revision number"},
    };
    for (const auto& [texts, message] : cases) {
        // Runs in a child process, which must exit with code 2 and print exactly the located
        // message followed by the abort line.
        EXPECT_EXIT(
            {
                History history;
                walk(header + texts, history);
            },
            ExitedWithCode(2), StrEq("dvktest: DVK/f.c%v:" + message + "\ndvktest aborted\n"))
            << message;
    }
}

TEST_F(HistoryWalk, ATreeWithoutRecordsOrWithALoopIsReported)
{
    // In the first case, 1.2's next names 1.1, which has no record. In the second, 1.1 lists 1.2
    // as a branch even though 1.2 is already on the trunk.
    const std::pair<std::string, std::string> cases[] = {
        {"head 1.2;\naccess;\nsymbols;\nlocks;\n\n"
         "1.2\ndate 2024.01.02.00.00.00; author ann; state Exp;\nbranches;\nnext 1.1;\n\ndesc\n@@\n" +
             text_1_2,
         "dvktest error: revision 1.1 has no record in the archive\n"},
        {"head 1.2;\naccess;\nsymbols;\nlocks;\n\n"
         "1.2\ndate 2024.01.02.00.00.00; author ann; state Exp;\nbranches;\nnext 1.1;\n\n"
         "1.1\ndate 2024.01.01.00.00.00; author ann; state Exp;\nbranches 1.2;\nnext ;\n\ndesc\n@@\n" +
             text_1_2,
         "dvktest error: revision 1.2 appears twice in the revision tree\n"},
    };
    for (const auto& [archive, message] : cases) {
        History history;
        bool walked = true;
        // The report goes to stderr, the walk returns false, and no callback runs.
        std::string err = captured_stderr([&] { walked = walk(archive, history); });
        EXPECT_FALSE(walked) << message;
        EXPECT_EQ(err, message);
        EXPECT_TRUE(visits.empty());
        close_archive();
    }
}

}  // namespace
}  // namespace dvk::test
