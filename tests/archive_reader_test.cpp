// The archive reader: the administrative header, the revision records, the
// phrase skipper and the description, on small inline archives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/archive_reader.h"
#include "lib/char_classes.h"
#include "lib/records.h"
#include "lib/tokens.h"
#include "tests/support/archive_text.h"
#include "tests/support/capture.h"
#include "tests/support/saved_globals.h"

namespace dvk::test {
namespace {

using testing::ExitedWithCode;
using testing::StrEq;

std::string archive_fatal(unsigned line, const std::string& message)
{
    return "dvktest: DVK/f.c%v:" + std::to_string(line) + ": " + message + "\ndvktest aborted\n";
}

// An archive with every element of the header and a small tree: 1.3, 1.2,
// 1.1 on the trunk and the branch 1.2.1 with 1.2.1.1.
const std::string full_archive =
    "head\t1.3;\n"
    "branch\t1.2.1;\n"
    "access\n\tjoe\n\tmary;\n"
    "symbols\n\trel1:1.3\n\trel0:1.1\n\tside:1.2.1;\n"
    "locks\n\tjoe:1.2; strict;\n"
    "comment\t@# @@ @;\n"
    "expand\t@kvl@;\n"
    "\n\n"
    "1.3\n"
    "date\t91.08.23.13.35.57;\tauthor joe;\tstate Exp;\n"
    "branches;\n"
    "next\t1.2;\n"
    "\n"
    "1.2\n"
    "date\t91.08.20.10.00.00;\tauthor mary;\tstate;\n"
    "branches\n\t1.2.1.1;\n"
    "next\t1.1;\n"
    "\n"
    "1.2.1.1\n"
    "date\t91.08.21.10.00.00;\tauthor joe;\tstate Rel;\n"
    "branches;\n"
    "next\t;\n"
    "\n"
    "1.1\n"
    "date\t91.08.19.10.00.00;\tauthor joe;\tstate Exp;\n"
    "branches;\n"
    "next\t;\n"
    "\n\n"
    "desc\n"
    "@the description\n@\n";

// A minimal header; revision records follow it from line 5 on.
const std::string plain_header = "head 1.1;\naccess;\nsymbols;\nlocks;\n";

// The Delta of a number text, without creating one.
Delta* find_delta(const char* number) { return find_number(number); }

// Each test reads its archives through this fixture, which derives from GlobalsTest.
class ArchiveReader : public GlobalsTest {
protected:
    // The header must be read before the tree, because the tree reader starts at whatever token
    // the header reader stopped on. Neither call consumes the "desc" keyword, so after a
    // successful read the current token is "desc".
    void read_archive(const std::string& text)
    {
        start_archive_text(text);
        read_admin_header();
        read_delta_tree();
    }
};

TEST_F(ArchiveReader, ReadsEveryElementOfTheHeader)
{
    // An archive without unknown phrases reads without any warning, so stderr stays empty.
    EXPECT_EQ(captured_stderr([&] { read_archive(full_archive); }), "");
    const AdminHeader& h = open_archive.header;
    ASSERT_NE(h.head_delta, nullptr);
    EXPECT_STREQ(h.head_delta->number, "1.3");
    // A default branch may have an odd number of fields.
    EXPECT_STREQ(h.default_branch, "1.2.1");

    ASSERT_NE(h.access_entries, nullptr);
    EXPECT_STREQ(h.access_entries->login, "joe");
    ASSERT_NE(h.access_entries->next, nullptr);
    EXPECT_STREQ(h.access_entries->next->login, "mary");
    EXPECT_EQ(h.access_entries->next->next, nullptr);

    // Bindings come out in the order the archive lists them (rel1, rel0, side), not sorted.
    const char* names[] = {"rel1", "rel0", "side"};
    const char* numbers[] = {"1.3", "1.1", "1.2.1"};
    const SymbolBinding* binding = h.symbol_bindings;
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(binding, nullptr);
        EXPECT_STREQ(binding->name, names[i]);
        // The binding shares the interned number's text.
        EXPECT_EQ(binding->number, find_delta(numbers[i])->number);
        binding = binding->next;
    }
    EXPECT_EQ(binding, nullptr);

    ASSERT_NE(h.lock_entries, nullptr);
    EXPECT_STREQ(h.lock_entries->login, "joe");
    EXPECT_EQ(h.lock_entries->delta, find_delta("1.2"));
    EXPECT_EQ(h.lock_entries->next, nullptr);

    EXPECT_EQ(h.strict_flag, 1);
    // The archive holds "@# @@ @"; the doubled @ collapses to one, so the leader is the four bytes
    // "# @ ".
    EXPECT_EQ(std::string(h.comment_leader.text, h.comment_leader.length), "# @ ");
    // The leader points into the header's own comment buffer, not into the archive text.
    EXPECT_EQ(h.comment_leader.text, h.comment_buffer.data);
    EXPECT_EQ(h.expand_mode, ExpandMode::kvl);
    // Every phrase in this header is known, so nothing is kept as an unknown phrase.
    EXPECT_EQ(h.header_phrases.length, 0u);
}

// Reads the four records of full_archive and checks each Delta's fields, the next and branch links
// between them, and which numbers were entered in the number table.
TEST_F(ArchiveReader, ReadsTheRevisionRecordsIntoOneDeltaEach)
{
    read_archive(full_archive);
    EXPECT_EQ(open_archive.header.delta_count, 4u);
    // The tree reader stops on "desc" and leaves it as the current token for the description
    // reader.
    EXPECT_EQ(token_kind(), TokenIdentifier);
    EXPECT_EQ(token_text(), "desc");

    Delta* d13 = find_delta("1.3");
    Delta* d12 = find_delta("1.2");
    Delta* d11 = find_delta("1.1");
    Delta* d1211 = find_delta("1.2.1.1");
    ASSERT_TRUE(d13 && d12 && d11 && d1211);
    EXPECT_EQ(open_archive.header.head_delta, d13);

    EXPECT_STREQ(d13->date, "91.08.23.13.35.57");
    EXPECT_STREQ(d13->author, "joe");
    EXPECT_STREQ(d13->state, "Exp");
    EXPECT_EQ(d13->branches, nullptr);
    EXPECT_EQ(d13->next, d12);
    EXPECT_EQ(d13->locker, nullptr);

    EXPECT_STREQ(d12->author, "mary");
    // "state;" with no value leaves the state null rather than an empty string.
    EXPECT_EQ(d12->state, nullptr);
    ASSERT_NE(d12->branches, nullptr);
    EXPECT_EQ(d12->branches->delta, d1211);
    EXPECT_EQ(d12->branches->next, nullptr);
    EXPECT_EQ(d12->next, d11);
    // The lock was read before the record it names.
    EXPECT_STREQ(d12->locker, "joe");

    EXPECT_STREQ(d1211->state, "Rel");
    EXPECT_EQ(d1211->next, nullptr);
    EXPECT_EQ(d11->next, nullptr);
    for (Delta* d : {d13, d12, d11, d1211}) {
        EXPECT_EQ(d->selected, 1) << d->number;
        EXPECT_EQ(d->phrases.length, 0u) << d->number;
    }

    // Dates are numbers to the token reader but never revisions; the
    // default branch 1.2.1 is named only, so it keeps neutral values.
    EXPECT_EQ(find_delta("91.08.23.13.35.57"), nullptr);
    // Five numbers: the four record numbers plus 1.2.1, which only the branch element and the side
    // symbol name; the lock's 1.2 and the symbols' 1.3 and 1.1 are already among the four.
    EXPECT_EQ(number_table_size(), 5u);
    Delta* branch = find_delta("1.2.1");
    EXPECT_EQ(branch->selected, 0);
    EXPECT_EQ(branch->date, nullptr);
}

// A trunk's records repeat the one before them but for their numbers and
// dates; one that differs anywhere else still gets fields of its own.
TEST_F(ArchiveReader, RecordsLikeTheOneBeforeKeepFieldsOfTheirOwn)
{
    auto record = [](const std::string& number, const std::string& date, const std::string& author,
                     const std::string& branches, const std::string& next) {
        return number + "\ndate\t" + date + ";\tauthor " + author + ";\tstate Exp;\nbranches" +
               branches + ";\nnext\t" + next + ";\n\n";
    };
    // 1.4 differs from 1.5 only in number, date and next; 1.3 changes the author; 1.2 adds a
    // branch and a date with fewer fields; 1.1 keeps 1.2's branch but has an empty next.
    read_archive("head\t1.5;\naccess;\nsymbols;\nlocks;\n\n\n" +
                 record("1.5", "2020.01.01.00.00.05", "ann", "", "1.4") +
                 record("1.4", "2020.01.01.00.00.04", "ann", "", "1.3") +
                 record("1.3", "2020.01.01.00.00.13", "bobby", "", "1.2") +
                 record("1.2", "2020.01.01.00.09", "bobby", "\n\t1.2.1.1", "1.1") +
                 record("1.1", "2020.01.01.00.08", "bobby", "\n\t1.2.1.1", "") + "desc\n@@\n");
    struct Expected {
        const char* number;
        const char* date;
        const char* author;
        const char* branch;
        const char* next;
    };
    const Expected expected[] = {
        {"1.5", "2020.01.01.00.00.05", "ann", nullptr, "1.4"},
        {"1.4", "2020.01.01.00.00.04", "ann", nullptr, "1.3"},
        {"1.3", "2020.01.01.00.00.13", "bobby", nullptr, "1.2"},
        {"1.2", "2020.01.01.00.09", "bobby", "1.2.1.1", "1.1"},
        {"1.1", "2020.01.01.00.08", "bobby", "1.2.1.1", nullptr},
    };
    // Each record must carry its own values, even where a field's text repeats the record before
    // it.
    for (const Expected& e : expected) {
        Delta* delta = find_delta(e.number);
        ASSERT_NE(delta, nullptr) << e.number;
        EXPECT_STREQ(delta->date, e.date) << e.number;
        EXPECT_STREQ(delta->author, e.author) << e.number;
        EXPECT_STREQ(delta->state, "Exp") << e.number;
        EXPECT_EQ(delta->branches == nullptr ? nullptr : delta->branches->delta,
                  e.branch == nullptr ? nullptr : find_delta(e.branch))
            << e.number;
        EXPECT_EQ(delta->next, e.next == nullptr ? nullptr : find_delta(e.next)) << e.number;
    }
    EXPECT_EQ(open_archive.header.delta_count, 5u);
    EXPECT_EQ(token_text(), "desc");
    EXPECT_EQ(archive_line(), 34u);
}

TEST_F(ArchiveReader, HeaderWithoutRevisions)
{
    // "head;" with no number is allowed and leaves every header field at its default.
    read_archive("head;\naccess;\nsymbols;\nlocks;\ndesc\n@@\n");
    const AdminHeader& h = open_archive.header;
    EXPECT_EQ(h.head_delta, nullptr);
    EXPECT_EQ(h.default_branch, nullptr);
    EXPECT_EQ(h.access_entries, nullptr);
    EXPECT_EQ(h.symbol_bindings, nullptr);
    EXPECT_EQ(h.lock_entries, nullptr);
    // Without a strict element the flag stays 0.
    EXPECT_EQ(h.strict_flag, 0);
    EXPECT_EQ(h.comment_leader.length, 0u);
    // Without an expand element the mode defaults to kv.
    EXPECT_EQ(h.expand_mode, ExpandMode::kv);
    EXPECT_EQ(h.delta_count, 0u);
    EXPECT_EQ(token_text(), "desc");
    EXPECT_EQ(number_table_size(), 0u);
}

TEST_F(ArchiveReader, OptionalHeaderElementsWithoutValues)
{
    // Optional elements given without values leave the same defaults as elements left out.
    read_archive("head;\nbranch;\naccess;\nsymbols;\nlocks;\ncomment;\nexpand;\ndesc\n@@\n");
    EXPECT_EQ(open_archive.header.default_branch, nullptr);
    EXPECT_EQ(open_archive.header.comment_leader.length, 0u);
    EXPECT_EQ(open_archive.header.expand_mode, ExpandMode::kv);
    EXPECT_EQ(token_text(), "desc");
}

TEST_F(ArchiveReader, ExpandModesByName)
{
    const std::pair<const char*, ExpandMode> cases[] = {{"kv", ExpandMode::kv},
                                                        {"kvl", ExpandMode::kvl},
                                                        {"k", ExpandMode::k},
                                                        {"v", ExpandMode::v},
                                                        {"o", ExpandMode::o}};
    for (const auto& [name, mode] : cases) {
        // "desc" with no string is enough here, since read_archive stops at the keyword. The
        // archive is closed after each pass so the next read starts from a fresh state.
        read_archive(plain_header + "expand @" + name + "@;\ndesc\n");
        EXPECT_EQ(open_archive.header.expand_mode, mode) << name;
        close_archive();
    }
}

TEST_F(ArchiveReader, OptionalElementOutOfPlaceIsAnUnknownPhrase)
{
    // branch belongs before access, so after locks it is read as an unknown phrase and warned
    // about.
    EXPECT_EQ(captured_stderr([&] { read_archive(plain_header + "branch 1.1;\ndesc\n"); }),
              "dvktest warning: Unknown phrases like `branch ...;' are in the DVK file.\n");
    EXPECT_EQ(open_archive.header.default_branch, nullptr);
    const CountedText& phrases = open_archive.header.header_phrases;
    // The phrase is kept verbatim, including its trailing newline.
    EXPECT_EQ(std::string(phrases.text, phrases.length), "branch 1.1;\n");
}

TEST_F(ArchiveReader, UnknownPhrasesAfterRecordsAreKeptAndWarnedOnce)
{
    // The phrase after the header and the one after 1.2's record each give a warning, yet only the
    // first is printed.
    EXPECT_EQ(captured_stderr([&] {
                  read_archive(plain_header +
                               "owner x;\n"
                               "1.2 date 1; author a; state; branches; next 1.1;\n"
                               "flags @a@@b@ 1:2;\n"
                               "1.1 date 1; author a; state; branches; next;\n"
                               "desc\n");
              }),
              "dvktest warning: Unknown phrases like `owner ...;' are in the DVK file.\n");
    EXPECT_EQ(std::string(open_archive.header.header_phrases.text,
                          open_archive.header.header_phrases.length),
              "owner x;\n");
    Delta* d12 = find_delta("1.2");
    // The phrase following a record belongs to that record and keeps its doubled @ as written.
    EXPECT_EQ(std::string(d12->phrases.text, d12->phrases.length), "flags @a@@b@ 1:2;\n");
    EXPECT_EQ(open_archive.header.delta_count, 2u);
    // 1.1's record is still read after the skipped phrase.
    EXPECT_EQ(find_delta("1.1")->selected, 1);
    // Numbers inside phrases are not revisions.
    EXPECT_EQ(number_table_size(), 2u);
}

TEST_F(ArchiveReader, LaterRecordAndLaterLockWin)
{
    // 1.1 has two records and two locks. The later of each overwrites the earlier, while ann's
    // lock names 1.5, which has no record.
    read_archive(
        "head 1.1;\naccess;\nsymbols;\nlocks joe:1.1 mary:1.1 ann:1.5;\n"
        "1.1 date 1; author a; state; branches 1.1.1.1; next;\n"
        "1.1 date 2; author b; state X; branches; next 1.1;\n"
        "desc\n");
    Delta* d11 = find_delta("1.1");
    // Both records of 1.1 count, although they fill one Delta.
    EXPECT_EQ(open_archive.header.delta_count, 2u);
    EXPECT_STREQ(d11->date, "2");
    EXPECT_STREQ(d11->author, "b");
    EXPECT_STREQ(d11->state, "X");
    EXPECT_EQ(d11->branches, nullptr);
    // A record may name itself; the reader does not check the tree.
    EXPECT_EQ(d11->next, d11);
    // mary's lock comes after joe's on the same revision and replaces it.
    EXPECT_STREQ(d11->locker, "mary");
    // A lock on a revision without a record.
    Delta* d15 = find_delta("1.5");
    EXPECT_STREQ(d15->locker, "ann");
    EXPECT_EQ(d15->selected, 0);
    EXPECT_EQ(d15->author, nullptr);
}

TEST_F(ArchiveReader, HostileButReadableBytes)
{
    // A number field of 100000 digits, CRLF line ends, bytes above 127 in logins and a NUL inside
    // a string must all read without error.
    std::string long_number = "1." + std::string(100000, '7');
    read_archive("head " + long_number +
                 ";\r\naccess \xFF \xE9t\xE9;\r\nsymbols;\r\nlocks;\r\ncomment @" +
                 std::string("\0\xFF@@", 4) + "@;\r\ndesc\r\n");
    EXPECT_EQ(std::string(open_archive.header.head_delta->number), long_number);
    EXPECT_STREQ(open_archive.header.access_entries->login, "\xFF");
    EXPECT_STREQ(open_archive.header.access_entries->next->login, "\xE9t\xE9");
    EXPECT_EQ(std::string(open_archive.header.comment_leader.text,
                          open_archive.header.comment_leader.length),
              std::string("\0\xFF@", 3));
    EXPECT_EQ(archive_line(), 6u);
}

// An archive that must end the program, paired with its exact expected stderr.
struct FatalCase {
    std::string archive;
    std::string message;
};

TEST_F(ArchiveReader, MalformedArchivesEndWithTheirMessageAndLine)
{
    const std::string h = plain_header;
    const FatalCase cases[] = {
        {"", archive_fatal(1, "missing 'head' keyword")},
        {"\n\nhead 1.2.1;", archive_fatal(3, "1.2.1 isn't a delta number")},
        {"head 1.1\naccess;", archive_fatal(2, "missing ';' after 'head'")},
        {"head;\nbranch 1.1\naccess;", archive_fatal(3, "missing ';' after 'branch'")},
        {"head;\naccess joe 1.1;", archive_fatal(2, "missing ';' after 'access'")},
        {"head;\naccess;\nsymbols;\nstrict;\nlocks;", archive_fatal(4, "missing 'locks' keyword")},
        {"head;\naccess;\nsymbols rel1 1.1;",
         archive_fatal(3, "missing ':' in symbolic name definition")},
        {"head;\naccess;\nsymbols rel1:;",
         archive_fatal(3, "missing number in symbolic name definition")},
        {"head;\naccess;\nsymbols rel1:1.1\n", archive_fatal(4, "missing ';' after 'symbols'")},
        {"head;\naccess;\nsymbols;\nlocks joe 1.1;", archive_fatal(4, "missing ':' in lock")},
        {"head;\naccess;\nsymbols;\nlocks joe:;", archive_fatal(4, "missing number in lock")},
        {"head;\naccess;\nsymbols;\nlocks joe:1.2.1;",
         archive_fatal(4, "1.2.1 isn't a delta number")},
        {h + "strict\ncomment;", archive_fatal(6, "missing ';' after 'strict'")},
        {h + "comment @x@\nexpand;", archive_fatal(6, "missing ';' after 'comment'")},
        {h + "comment @x\n", archive_fatal(6, "unterminated string")},
        {h + "expand @x@;", archive_fatal(5, "unknown expand mode x")},
        {h + "expand @kv\nl@;", archive_fatal(6, "unknown expand mode kv\nl")},
        {h + "expand @" + std::string("k\0v", 3) + "@;", archive_fatal(5, "unknown expand mode k")},
        {h + "expand @@;", archive_fatal(5, "unknown expand mode ")},
        {h + "expand @kv@\n", archive_fatal(6, "missing ';' after 'expand'")},
        {h + "1.1\nauthor joe;", archive_fatal(6, "missing 'date' keyword")},
        {h + "1.1\ndate;", archive_fatal(6, "missing date")},
        {h + "1.1 date 1; author;", archive_fatal(5, "missing author")},
        {h + "1.1 date 1; author 9;", archive_fatal(5, "missing author")},
        {h + "1.1 date 1; author a; branches;", archive_fatal(5, "missing 'state' keyword")},
        {h + "1.1 date 1; author a; state 1;", archive_fatal(5, "missing ';' after 'state'")},
        {h + "1.1 date 1; author a; state; next;", archive_fatal(5, "missing 'branches' keyword")},
        {h + "1.1 date 1; author a; state; branches 1.1.1;",
         archive_fatal(5, "1.1.1 isn't a delta number")},
        {h + "1.1 date 1; author a; state; branches;\n",
         archive_fatal(6, "missing 'next' keyword")},
        {h + "1.1 date 1; author a; state; branches; next 1.2.1;",
         archive_fatal(5, "1.2.1 isn't a delta number")},
        {h + "1.1 date 1; author a; state; branches; next;\nowner",
         archive_fatal(6, "unexpected EOF")},
        {h + "1.1.1 date 1;", archive_fatal(5, "1.1.1 isn't a delta number")},
        // Records as the programs write them, then one that is not: its
        // message counts the lines of those before it.
        {h + "1.3\ndate\t1;\tauthor a;\tstate s;\nbranches\n\t1.3.1.1;\nnext\t1.2;\n\n" +
             "1.2\ndate\t1;\tauthor a;\tstate s;\nbranches;\nnext\t1.1;\n\n" +
             "1.1\ndate\t1;\tauthor 9;",
         archive_fatal(17, "missing author")},
        // The same after a record that it repeats but for a byte.
        {h + "1.3\ndate\t2020.01.01;\tauthor a;\tstate s;\nbranches;\nnext\t1.2;\n\n" +
             "1.2\ndate\t2020.01.0x;\tauthor a;\tstate s;\nbranches;\nnext\t1.1;\n\n" +
             "1.1\ndate\t2020.01.01;\tauthor a;\tstate s;\nbranches;\nnext\t;\n\ndesc\n@@\n",
         archive_fatal(11, "missing ';' after 'date'")},
        {h + "1.3\ndate\t2020.01.01;\tauthor a;\tstate s;\nbranches;\nnext\t1.2;\n\n" +
             "1.2\ndate\t2020.01.02;\tauthxr a;\tstate s;\nbranches;\nnext\t1.1;\n\n" +
             "1.1\ndate\t2020.01.01;\tauthor a;\tstate s;\nbranches;\nnext\t;\n\ndesc\n@@\n",
         archive_fatal(11, "missing 'author' keyword")},
        {h + "1.3\ndate\t2020.01.01;\tauthor a;\tstate s;\nbranches;\nnext\t1.2;\n\n" +
             "1.2\ndate\t.020.01.01;\tauthor a;\tstate s;\nbranches;\nnext\t1.1;\n\n" +
             "1.1\ndate\t2020.01.01;\tauthor a;\tstate s;\nbranches;\nnext\t;\n\ndesc\n@@\n",
         archive_fatal(11, "unknown character `.'")},
        {h + "1.1 date 1.\x01;", archive_fatal(5, "unknown character `\x01'")},
        {"head;\naccess" + std::string("\0", 1) + ";",
         archive_fatal(2, std::string("unknown character `\0'", 21))},
    };
    // EXPECT_EXIT runs each case in a child process, so a fatal read ends only that child; it must
    // exit with status 2 and print exactly the expected text.
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                settings.quiet_mode = true;
                read_archive(c.archive);
            },
            ExitedWithCode(2), StrEq(c.message))
            << c.archive;
    }
}

// Every archive cut short ends either in a fatal message or in a header and
// tree read so far; the reader never crashes or reads on without end.
TEST_F(ArchiveReader, EveryTruncationEndsCleanly)
{
    // An unknown phrase containing a string that spans two lines goes before "desc", so cuts also
    // fall inside the phrase skipper and inside a string.
    std::string archive = full_archive;
    archive.insert(archive.find("desc"), "owner x @y\n@;\n");
    int fatal = 0;
    for (std::size_t length = 0; length < archive.size(); ++length) {
        // Buffered output is flushed before fork so that the child cannot write it a second time.
        std::fflush(nullptr);
        // Each truncated archive is read in its own child, because a fatal error ends the whole
        // process.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, which skips atexit handlers and the test framework's
        // teardown in the copied process.
        if (child == 0) {
            // Only the status matters here; the messages are tested above.
            if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(3);
            read_archive(archive.substr(0, length));
            // Status 0 means the cut archive was read without a fatal error.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child killed by a signal, for example a crash, fails here, and the cut length is
        // reported.
        ASSERT_TRUE(WIFEXITED(status)) << "cut after " << length << " bytes";
        EXPECT_THAT(WEXITSTATUS(status), testing::AnyOf(0, 2))
            << "cut after " << length << " bytes";
        if (WEXITSTATUS(status) == 2) ++fatal;
    }
    // Most cuts are fatal; those right after a complete record are not.
    EXPECT_GT(fatal, static_cast<int>(archive.size()) * 3 / 4);
    EXPECT_LT(fatal, static_cast<int>(archive.size()));
}

TEST_F(ArchiveReader, SkipsAnUnknownPhraseWithoutKeepingItsNumbers)
{
    // The skipper passes over the identifiers, the number 1.1, the string with a doubled @ and the
    // colon up to ';', then leaves the next token, 1.2, current.
    start_archive_text("owner joe 1.1 @s@@t@ : x;\n1.2 date");
    EXPECT_EQ(captured_stderr([] { skip_unknown_phrase(); }),
              "dvktest warning: Unknown phrases like `owner ...;' are in the DVK file.\n");
    ASSERT_EQ(token_kind(), TokenNumber);
    EXPECT_EQ(token_text(), "1.2");
    // Numbers inside a skipped phrase are not entered in the number table.
    EXPECT_EQ(find_delta("1.1"), nullptr);
    EXPECT_EQ(archive_line(), 2u);

    // A phrase that reaches the end of the text before its ';' is fatal at the line where the text
    // ends.
    EXPECT_EXIT(
        {
            settings.quiet_mode = true;
            start_archive_text("owner joe\n@x@");
            skip_unknown_phrase();
        },
        ExitedWithCode(2), StrEq(archive_fatal(2, "unexpected EOF")));
}

TEST_F(ArchiveReader, CopiesOrSkipsTheDescription)
{
    for (bool copy : {true, false}) {
        // The string spans two lines and holds a doubled @.
        start_archive_text("desc\n@the @@ text\n@\n1.1");
        // With copy set, the string goes to stdout with @@ undoubled; otherwise nothing is
        // written.
        EXPECT_EQ(captured_stdout([&] { read_description(copy); }), copy ? "the @ text\n" : "");
        EXPECT_EQ(token_kind(), TokenString);
        EXPECT_EQ(lookahead_char(), '\n');
        EXPECT_EQ(archive_line(), 3u);
        close_archive();
    }
    // Text that does not start with "desc" is fatal.
    EXPECT_EXIT(
        {
            start_archive_text("head");
            read_description(false);
        },
        ExitedWithCode(2), StrEq(archive_fatal(1, "missing 'desc' keyword")));
    // "desc" followed by anything other than a string, here the number 1.1, is fatal at the line
    // of that token.
    EXPECT_EXIT(
        {
            start_archive_text("desc\n1.1");
            read_description(false);
        },
        ExitedWithCode(2), StrEq(archive_fatal(2, "missing string after 'desc' keyword")));
}

}  // namespace
}  // namespace dvk::test
