// Rebuilding revisions: the head's text, edit scripts applied exactly along
// trunk and branch paths, the log, and malformed texts and scripts that end
// with their message and archive line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/archive_reader.h"
#include "lib/buffers.h"
#include "lib/records.h"
#include "lib/revision_text.h"
#include "lib/selection.h"
#include "tests/support/archive_text.h"
#include "tests/support/broken_archives.h"
#include "tests/support/saved_globals.h"

namespace dvk::test {
namespace {

using testing::ExitedWithCode;
using testing::StrEq;

// The tests' fixture; the library's record of a text is dvk::RevisionText.
using RevisionText = GlobalsTest;

struct Rebuilt {
    std::string text;
    std::string log;
};

// Reads the archive as revout does and rebuilds `revision`, which must
// select a revision; `after_records`, when given, runs between reading the
// records and the texts. With `file_dir`, the archive is read from a file
// there, mapped as revout maps it.
Rebuilt rebuild(const std::string& archive, const char* revision,
                const std::function<void()>& after_records = {},
                const ScratchDir* file_dir = nullptr)
{
    if (file_dir != nullptr)
        start_archive_file(*file_dir, archive);
    else
        start_archive_text(archive);
    read_admin_header();
    read_delta_tree();
    if (after_records) after_records();
    static GrowBuffer number;
    if (expand_revision(revision, number) == 0) throw std::runtime_error("no such revision");
    DeltaPathElement* path = nullptr;
    if (select_revision(number.data, nullptr, nullptr, nullptr, path) == nullptr)
        throw std::runtime_error("no such revision");
    dvk::RevisionText text = build_revision_text(path);
    Rebuilt result;
    auto collect = [&](const Line& line) { result.text.append(line.text, line.length); };
    visit_lines(text, collect);
    result.log.assign(text.log.text == nullptr ? "" : text.log.text, text.log.length);
    release_revision_texts();
    close_archive();
    return result;
}

struct ScriptCase {
    std::string head;
    std::string script;
    std::string text;
};

TEST_F(RevisionText, AppliesEditScriptsExactly)
{
    const ScriptCase cases[] = {
        {"1\n2\n3\n4\n5\n", "d2 1\na3 2\nx\ny\nd5 1\n", "1\n3\nx\ny\n4\n"},
        // An insertion that names a line inside the deletion before it.
        {"1\n2\n3\n4\n5\n", "d2 3\na2 1\nX\n", "1\nX\n5\n"},
        {"1\n2\n3\n4\n5\n", "d2 3\na4 1\nX\n", "1\nX\n5\n"},
        {"1\n2\n3\n", "a0 1\nfirst\na3 1\nlast\n", "first\n1\n2\n3\nlast\n"},
        {"1\n2\n3\n", "d1 3\n", ""},
        {"", "a0 2\nx\ny\n", "x\ny\n"},
        {"", "", ""},
        {"a\n", "a1 1\nmail@@host\n", "a\nmail@host\n"},
        // The string's end stands for the newline of the last line inserted.
        {"one\ntwo", "d2 1\na2 1\nTWO", "one\nTWO"},
        {"one\ntwo\n", "a2 1\nthree", "one\ntwo\nthree"},
        {"one\ntwo", "d2 1\n", "one\n"},
        {"one\ntwo", "a0 1\nzero\n", "zero\none\ntwo"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rebuild(trunk_archive({c.head, c.script}), "1.1").text, c.text) << c.script;
}

// Runs of inserted lines long enough to be found many lines at a time, with
// lines holding a doubled "@" among them, at their end, and where the string
// ends inside the last line.
TEST_F(RevisionText, LongInsertionsKeepEveryLineAndDecodeDoubledMarks)
{
    std::string stored_lines;
    std::string lines;
    for (int i = 0; i < 150; ++i) {
        std::string line =
            "line " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 37), '.');
        if (i % 41 == 7) line += "@@mail@@@@";
        stored_lines += line + "\n";
        for (std::size_t k = 0; k < line.size(); ++k) {
            lines += line[k];
            if (line[k] == '@') ++k;
        }
        lines += "\n";
    }
    const std::string count = std::to_string(150);
    const ScriptCase cases[] = {
        {"1\n2\n", "a1 " + count + "\n" + stored_lines, "1\n" + lines + "2\n"},
        {"1\n2\n", "d1 1\na1 " + count + "\n" + stored_lines + "a2 1\nx@@y@@\n",
         lines + "2\nx@y@\n"},
        // The last line of the script holds a doubled "@" and no newline.
        {"1\n", "a1 " + count + "\n" + stored_lines.substr(0, stored_lines.size() - 1) + "@@",
         "1\n" + lines.substr(0, lines.size() - 1) + "@"},
        {"1\n", "a1 3\n@@@@\n@@\n@@x", "1\n@@\n@\n@x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rebuild(trunk_archive({c.head, c.script}), "1.1").text, c.text) << c.script;
    EXPECT_EQ(rebuild(trunk_archive({stored_lines, "d1 1\n"}), "1.2").text, lines);
}

TEST_F(RevisionText, TheHeadIsItsTextWhole)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"one\ntwo\n", "one\ntwo\n"},
        {"one\ntwo", "one\ntwo"},
        {"@@\n\n@@@@", "@\n\n@@"},
        {std::string("\0\xFF\r\n", 4), std::string("\0\xFF\r\n", 4)},
    };
    for (const auto& [stored, text] : cases)
        EXPECT_EQ(rebuild(trunk_archive({stored, "d1 1\n"}), "1.2").text, text);
}

// Trunk 1.2 and 1.1; the branch 1.1.1 grows from 1.1 with 1.1.1.1 and
// 1.1.1.2. Trunk scripts lead back from the head, branch scripts forward
// from the revision they grow from.
const std::string branch_archive =
    "head 1.2;\naccess;\nsymbols;\nlocks;\n"
    "1.2 date 2024.01.02.00.00.00; author ann; state Exp; branches; next 1.1;\n"
    "1.1 date 2024.01.01.00.00.00; author ann; state Exp; branches 1.1.1.1; next;\n"
    "1.1.1.1 date 2024.01.03.00.00.00; author bob; state Exp; branches; next 1.1.1.2;\n"
    "1.1.1.2 date 2024.01.04.00.00.00; author bob; state Exp; branches; next;\n"
    "desc @@\n"
    "1.2 log @two@ text @a\nb\nc\n@\n"
    "1.1 log @one\n@ text @d3 1\n@\n"
    "1.1.1.1 log @side@ text @a2 1\nside\n@\n"
    "1.1.1.2 log @side @@ two@ text @d1 1\n@\n";

TEST_F(RevisionText, FollowsThePathAndGivesTheLastRevisionsLog)
{
    const struct {
        const char* revision;
        Rebuilt expected;
    } cases[] = {
        {"1.2", {"a\nb\nc\n", "two"}},
        {"1.1", {"a\nb\n", "one\n"}},
        {"1.1.1.1", {"a\nb\nside\n", "side"}},
        {"1.1.1.2", {"b\nside\n", "side @ two"}},
    };
    for (const auto& c : cases) {
        Rebuilt r = rebuild(branch_archive, c.revision);
        EXPECT_EQ(r.text, c.expected.text) << c.revision;
        EXPECT_EQ(r.log, c.expected.log) << c.revision;
    }
}

TEST_F(RevisionText, TextsOutOfOrderAreNotFound)
{
    // The texts of 1.1 and 1.2 are swapped: 1.1's script would have to be
    // applied to 1.2's text, which comes after it.
    std::string archive = trunk_archive({"a\nb\nc\n", "d1 1\n", "d2 1\n"});
    std::size_t text_1_2 = archive.find("\n\n1.2\nlog");
    std::size_t text_1_1 = archive.find("\n\n1.1\nlog");
    archive = archive.substr(0, text_1_2) + archive.substr(text_1_1) +
              archive.substr(text_1_2, text_1_1 - text_1_2);
    EXPECT_EXIT(rebuild(archive, "1.1"), ExitedWithCode(2),
                StrEq(archive_fatal(51, "can't find the text of revision 1.1")));
    EXPECT_EQ(rebuild(archive, "1.2").text, "b\nc\n");
}

// A long history leaves many more deleted lines behind than its text holds;
// the lines in use are then moved together and the pieces renumbered. Each
// script here keeps the text's first five lines, drops the ten after them and
// adds ten at the end, so the oldest revisions are rebuilt after several such
// moves from lines of every age.
TEST_F(RevisionText, ALongHistoryRebuildsExactlyAfterItsLinesAreMovedTogether)
{
    constexpr int revisions = 4000;
    std::vector<std::string> text;
    std::string head;
    for (int i = 0; i < 25; ++i) {
        text.push_back("head " + std::to_string(i) + "\n");
        head += text.back();
    }
    std::vector<std::string> texts{head};
    std::map<int, std::string> expected;  // revision's last number -> text
    for (int r = revisions - 1; r >= 1; --r) {
        std::string script = "d6 10\na25 10\n";
        text.erase(text.begin() + 5, text.begin() + 15);
        for (int i = 0; i < 10; ++i) {
            text.push_back("of 1." + std::to_string(r) + " line " + std::to_string(i) + "\n");
            script += text.back();
        }
        texts.push_back(script);
        if (r == 1 || r == revisions / 2 || r == 7)
            expected[r] = std::accumulate(text.begin(), text.end(), std::string());
    }
    std::string archive = trunk_archive(texts);
    for (const auto& [r, want] : expected) {
        std::string revision = "1." + std::to_string(r);
        EXPECT_EQ(rebuild(archive, revision.c_str()).text, want) << revision;
    }
}

// Histories of scattered edits, long deletions and texts that empty and fill
// again, checked line for line against a plain list of lines: thousands of
// small runs of lines from every age, many more than one block of them holds,
// so that blocks are split, thinned by deletions, emptied and joined again.
// Long insertions fill several blocks at once, and long deletions run over
// many blocks and the groups that list them.
struct EditShape {
    int head_lines;
    int revisions;
    int longest_deletion;
    int longest_insertion;
    int percent_touched;  // of the lines, where a command starts
};

TEST_F(RevisionText, ScatteredHistoriesRebuildLikeAPlainListOfLines)
{
    const EditShape shapes[] = {
        {600, 200, 3, 4, 8},      {120, 400, 40, 4, 10},  {30, 200, 30, 4, 30},
        {3000, 40, 1200, 400, 1}, {500, 80, 600, 300, 2},
    };
    for (const auto& shape : shapes) {
        std::uint32_t random = 12345;
        auto next = [&](int below) {
            random = random * 1103515245u + 12345u;
            return static_cast<int>((random >> 8) % static_cast<std::uint32_t>(below));
        };
        std::vector<std::string> text;
        for (int i = 0; i < shape.head_lines; ++i)
            text.push_back("head line " + std::to_string(i) + "\n");
        std::vector<std::string> texts{std::accumulate(text.begin(), text.end(), std::string())};
        std::map<int, std::string> expected;  // revision's last number -> text
        for (int r = shape.revisions - 1; r >= 1; --r) {
            // Commands in increasing order over the text before them, each
            // after a gap of at least one line; the text after them is built
            // alongside.
            std::string script;
            std::vector<std::string> older;
            int size = static_cast<int>(text.size());
            int line = 1;  // the next line of `text` to keep or drop
            auto insert = [&](int after) {
                int count = 1 + next(shape.longest_insertion);
                script += "a" + std::to_string(after) + " " + std::to_string(count) + "\n";
                for (int i = 0; i < count; ++i) {
                    older.push_back("of 1." + std::to_string(r) + " line " + std::to_string(i) +
                                    "\n");
                    script += older.back();
                }
            };
            if (size == 0) insert(0);
            while (line <= size) {
                if (next(100) < shape.percent_touched) {
                    int kind = next(3);  // an insertion, a deletion or a change
                    if (kind != 0) {
                        int count = 1 + next(shape.longest_deletion);
                        if (count > size - line + 1) count = size - line + 1;
                        script += "d" + std::to_string(line) + " " + std::to_string(count) + "\n";
                        line += count;
                    }
                    // A change inserts after the last line it deleted.
                    if (kind != 1) insert(line - 1);
                }
                if (line <= size) {
                    older.push_back(text[static_cast<std::size_t>(line - 1)]);
                    ++line;
                }
            }
            text = older;
            texts.push_back(script);
            if (r == 1 || r % 61 == 0)
                expected[r] = std::accumulate(text.begin(), text.end(), std::string());
        }
        std::string archive = trunk_archive(texts);
        for (const auto& [r, want] : expected) {
            std::string revision = "1." + std::to_string(r);
            ASSERT_EQ(rebuild(archive, revision.c_str()).text, want)
                << revision << " of " << shape.head_lines;
        }
    }
}

std::string replace(std::string text, const std::string& from, const std::string& to)
{
    text.replace(text.find(from), from.size(), to);
    return text;
}

// Someone cuts the archive file shorter, or writes another over it in place,
// while it is read: the bytes lost neither end the process with a bus error
// nor make a text, and the bytes of the other archive make none either; the
// reader says what happened, whatever it would have made of them.
TEST_F(RevisionText, AnArchiveCutShortOrRewrittenWhileReadIsReported)
{
    std::string head;
    for (int i = 0; i < 3000; ++i) head += "line " + std::to_string(i) + "\n";
    std::string archive = trunk_archive({head, "d1 1\n", "a0 1\nfirst\n"});
    // As long and well formed, with another first line in 1.1.
    const std::string other = replace(archive, "first\n", "other\n");
    ScratchDir dir;
    EXPECT_EQ(rebuild(archive, "1.1").text, "first\n" + head.substr(head.find('\n') + 1));
    EXPECT_EQ(rebuild(other, "1.1").text, "other\n" + head.substr(head.find('\n') + 1));
    const std::string cut = "archive was cut short while it was read";
    const std::string changed = "archive changed while it was read";
    const struct {
        std::function<void(const std::filesystem::path&)> change;
        std::string message;
    } cases[] = {
        {[](const std::filesystem::path& f) { std::filesystem::resize_file(f, 0); }, cut},
        {[&](const std::filesystem::path& f) {
             std::filesystem::resize_file(f, archive.size() / 2);
         },
         cut},
        // Within the last page: the lost bytes read as NULs without a fault.
        {[&](const std::filesystem::path& f) {
             std::filesystem::resize_file(f, archive.size() - 9);
         },
         cut},
        {[&](const std::filesystem::path& f) { write_file(f, other); }, changed},
        {[&](const std::filesystem::path& f) { write_file(f, archive + "\n"); }, changed},
    };
    for (const auto& c : cases) {
        auto change = [&] {
            for (const std::string& file : dir.files()) c.change(dir / file);
        };
        EXPECT_EXIT(rebuild(archive, "1.1", change, &dir), ExitedWithCode(2),
                    testing::EndsWith(": " + c.message + "\ndvktest aborted\n"))
            << c.message;
    }
}

struct HostileCase {
    std::string archive;
    std::string message;
};

TEST_F(RevisionText, MalformedTextsEndWithTheirMessageAndLine)
{
    for (const BrokenArchive& c : archives_with_broken_texts())
        EXPECT_EXIT(rebuild(c.archive, "1.1"), ExitedWithCode(2), StrEq(c.message)) << c.archive;

    // What only the texts show: a line beyond the text it edits, a last line
    // without newline that is not the last.
    const std::string head = "one\ntwo\nthree\n";
    const HostileCase cases[] = {
        {trunk_archive({head, "d4 1\n"}),
         archive_fatal(36, "edit command d4 1 of revision 1.1 is out of range")},
        {trunk_archive({head, "d3 2\n"}),
         archive_fatal(36, "edit command d3 2 of revision 1.1 is out of range")},
        {trunk_archive({head, "a4 1\nx\n"}),
         archive_fatal(36, "edit command a4 1 of revision 1.1 is out of range")},
        {trunk_archive({head, "a0 1\nx"}),
         archive_fatal(37, "text of revision 1.1 has a line without newline before its end")},
        {trunk_archive({"one\ntwo", "a2 1\nthree\n"}),
         archive_fatal(36, "text of revision 1.1 has a line without newline before its end")},
    };
    for (const auto& c : cases)
        EXPECT_EXIT(rebuild(c.archive, "1.1"), ExitedWithCode(2), StrEq(c.message)) << c.archive;
}

// Whether a text's last line lacks its newline is carried from one script
// to the next along a path: the line stays open while it stays last, goes
// when replaced, and a line after it is fatal however many scripts later.
TEST_F(RevisionText, ALastLineWithoutNewlineIsFollowedFromScriptToScript)
{
    const std::string head = "a\nb\n";
    const std::string open = "d2 1\na2 1\nB";  // "a\nB", its last line open
    EXPECT_EQ(rebuild(trunk_archive({head, open, "a0 1\nx\n", "a1 1\ny\n"}), "1.1").text,
              "x\ny\na\nB");
    EXPECT_EQ(rebuild(trunk_archive({head, open, "d2 1\na2 1\nb\n", "a2 1\nc\n"}), "1.1").text,
              "a\nb\nc\n");
    EXPECT_EXIT(
        rebuild(trunk_archive({head, open, "a0 1\nx\n", "a3 1\nc\n"}), "1.1"), ExitedWithCode(2),
        testing::HasSubstr("text of revision 1.1 has a line without newline before its end"));
}

// Line numbers and counts past 32 bits once wrapped round ("d4294967297 1"
// deleted line 1); every one lies beyond the text, as far as 64 bits go and
// further.
TEST_F(RevisionText, NumbersBeyondThirtyTwoBitsAreOutOfRange)
{
    const std::string head = "one\ntwo\nthree\n";
    const std::string out_of_range = "of revision 1.1 is out of range";
    const std::string filler = "a3 1\n" + std::string(60, 'x') + "\n";
    const HostileCase cases[] = {
        {trunk_archive({head, "d4294967297 1\n"}),
         archive_fatal(36, "edit command d4294967297 1 " + out_of_range)},
        {trunk_archive({head, "d4294967296 1\n"}),
         archive_fatal(36, "edit command d4294967296 1 " + out_of_range)},
        {trunk_archive({head, "d1 4294967297\n"}),
         archive_fatal(36, "edit command d1 4294967297 " + out_of_range)},
        {trunk_archive({head, "d1 4294967296\n"}),
         archive_fatal(36, "edit command d1 4294967296 " + out_of_range)},
        {trunk_archive({head, "a4294967297 1\nx\n"}),
         archive_fatal(36, "edit command a4294967297 1 " + out_of_range)},
        // A sum of number and count that overflows 64 bits is no way back
        // into the text.
        {trunk_archive({head, "d18446744073709551615 2\n"}),
         archive_fatal(36, "edit command d18446744073709551615 2 " + out_of_range)},
        {trunk_archive({head, "d99999999999999999999 1\n"}),
         archive_fatal(36, "edit command d18446744073709551615 1 " + out_of_range)},
        {trunk_archive({head, "d2 1\nd4294967299 1\n"}),
         archive_fatal(37, "edit command d4294967299 1 " + out_of_range)},
        // An insertion of that many lines runs out of string first.
        {trunk_archive({head, "a1 4294967297\nx\n"}),
         archive_fatal(38, "text of revision 1.1 ends inside an insertion")},
        // Numbers of up to seven digits and of more, with bytes enough after
        // them that the whole command can be read at once.
        {trunk_archive({head, "d1234567 1\n" + filler}),
         archive_fatal(36, "edit command d1234567 1 " + out_of_range)},
        {trunk_archive({head, "d12345678 1\n" + filler}),
         archive_fatal(36, "edit command d12345678 1 " + out_of_range)},
        {trunk_archive({head, "d0000004 0000001\n" + filler}),
         archive_fatal(36, "edit command d4 1 " + out_of_range)},
        {trunk_archive({head, "d1 1\na9999999 7654321\n" + filler}),
         archive_fatal(37, "edit command a9999999 7654321 " + out_of_range)},
    };
    for (const auto& c : cases)
        EXPECT_EXIT(rebuild(c.archive, "1.1"), ExitedWithCode(2), StrEq(c.message)) << c.archive;
}

}  // namespace
}  // namespace dvk::test
