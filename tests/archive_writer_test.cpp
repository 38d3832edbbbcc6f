// The archive writer: header and record layouts, the order of the tree walk,
// and revision texts copied whole or from a diff edit script.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/archive_writer.h"
#include "lib/diagnostics.h"
#include "lib/memory.h"
#include "lib/records.h"
#include "tests/support/capture.h"
#include "tests/support/process.h"
#include "tests/support/saved_globals.h"

namespace dvk {
namespace {

using test::captured_stderr;

// Copies s with copy_string_tracked, so each record field gets its own copy rather than a literal.
char* text(const char* s) { return copy_string_tracked(s); }

// An empty string becomes an empty CountedText; any other string is copied together with its
// length.
CountedText counted(const std::string& s)
{
    if (s.empty()) return {};
    return {text(s.c_str()), s.size()};
}

// What a writer operation puts on its output stream.
template <typename Write>
std::string written(Write write)
{
    char* bytes = nullptr;
    std::size_t size = 0;
    // open_memstream gathers everything written into one growing buffer. bytes and size are valid
    // only after fclose, which is why the string is built after closing, and the buffer is
    // released with free.
    std::FILE* output = open_memstream(&bytes, &size);
    write(output);
    std::fclose(output);
    std::string result(bytes, size);
    std::free(bytes);
    return result;
}

// The header that the tests fill, written as an archive's.
void write_open_header(std::FILE* output) { write_admin_header(open_archive.header, output); }

// An input stream holding the given bytes.
std::FILE* input_of(const std::string& bytes)
{
    // tmpfile gives a real stream for the writer to read; the rewind makes it read from the first
    // byte.
    std::FILE* input = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), input);
    std::rewind(input);
    return input;
}

// Writes revision 1.2 with the given log and input, checks that write_delta_text returns 1, and
// closes the input afterwards.
std::string text_written(const std::string& log, const std::string& input, bool edit_script)
{
    std::FILE* in = input_of(input);
    std::string out = written([&](std::FILE* o) {
        EXPECT_EQ(write_delta_text("1.2", counted(log), in, o, edit_script), 1);
    });
    std::fclose(in);
    return out;
}

class Writer : public test::GlobalsTest {
protected:
    // Every delta gets the same date, author and state and is marked selected. Branch links are
    // added in the given order.
    Delta* delta(const char* number, Delta* next = nullptr, std::vector<Delta*> branches = {})
    {
        Delta* d = allocate_tracked_record<Delta>();
        d->number = text(number);
        d->date = text("91.08.23.13.35.57");
        d->author = text("joe");
        d->state = text("Exp");
        d->next = next;
        d->selected = 1;
        // last always points at the slot the next link goes into, so the first link needs no case
        // of its own.
        BranchLink** last = &d->branches;
        for (Delta* b : branches) {
            *last = allocate_tracked_record<BranchLink>();
            (*last)->delta = b;
            last = &(*last)->next;
        }
        return d;
    }

    // Fills every list of the header, two elements each where a list has them.
    void fill_header()
    {
        // Fills the global open_archive.header that write_open_header writes.
        AdminHeader& h = open_archive.header;
        h.head_delta = delta("1.3");
        h.default_branch = text("1.2.1");
        h.access_entries = allocate_tracked_record<AccessEntry>();
        h.access_entries->login = text("joe");
        h.access_entries->next = allocate_tracked_record<AccessEntry>();
        h.access_entries->next->login = text("ann");
        h.symbol_bindings = allocate_tracked_record<SymbolBinding>();
        h.symbol_bindings->name = text("rel");
        h.symbol_bindings->number = text("1.2");
        h.symbol_bindings->next = allocate_tracked_record<SymbolBinding>();
        h.symbol_bindings->next->name = text("beta");
        h.symbol_bindings->next->number = text("1.2.1");
        h.lock_entries = allocate_tracked_record<LockEntry>();
        h.lock_entries->login = text("joe");
        h.lock_entries->delta = delta("1.2");
        h.strict_flag = 1;
        h.comment_leader = counted("# @ ");
        h.expand_mode = ExpandMode::kvl;
        h.header_phrases = counted("owner joe;\n");
    }
};

TEST_F(Writer, AdminHeaderLayout)
{
    // An empty header still writes head, access, symbols and locks, each ending in ";", then a
    // blank line; no comment or expand line appears.
    EXPECT_EQ(written(write_open_header), "head\t;\naccess;\nsymbols;\nlocks;\n\n");

    fill_header();
    // In the comment leader the "@" is doubled inside the "@" delimiters: "# @ " becomes "@# @@
    // @". strict follows the locks on the same line, and the header phrases are copied as given.
    const std::string lists =
        "access\n\tjoe\n\tann;\nsymbols\n\trel:1.2\n\tbeta:1.2.1;\nlocks\n\tjoe:1.2; strict;\n"
        "comment\t@# @@ @;\nexpand\t@kvl@;\nowner joe;\n\n";
    // The default branch exists from format version 4 on.
    const struct {
        int offset;
        std::string expected;
    } versions[] = {
        {0, "head\t1.3;\nbranch\t1.2.1;\n" + lists},
        {-1, "head\t1.3;\nbranch\t1.2.1;\n" + lists},
        {-2, "head\t1.3;\n" + lists},
    };
    for (const auto& v : versions) {
        settings.version_offset = v.offset;
        EXPECT_EQ(written(write_open_header), v.expected) << v.offset;
    }

    // With strict off, no comment leader, no phrases and no locks, none of those lines appear.
    // Mode kv writes no expand line, while o, below, does.
    settings.version_offset = 0;
    open_archive.header.strict_flag = 0;
    open_archive.header.comment_leader = {};
    open_archive.header.expand_mode = ExpandMode::kv;
    open_archive.header.header_phrases = {};
    open_archive.header.lock_entries = nullptr;
    EXPECT_EQ(
        written(write_open_header),
        "head\t1.3;\nbranch\t1.2.1;\naccess\n\tjoe\n\tann;\nsymbols\n\trel:1.2\n\tbeta:1.2.1;\nlocks;\n\n");
    open_archive.header.expand_mode = ExpandMode::o;
    EXPECT_THAT(written(write_open_header), testing::EndsWith("locks;\nexpand\t@o@;\n\n"));
}

TEST_F(Writer, DeltaRecordLayout)
{
    // A null record writes nothing.
    EXPECT_EQ(written([](std::FILE* o) { write_delta_record(nullptr, o); }), "");

    // Branch numbers are written in link order, one per tab-indented line, and then next names
    // 1.1.
    Delta* d = delta("1.2", delta("1.1"), {delta("1.2.1.1"), delta("1.2.2.1")});
    d->phrases = counted("owner joe;\n");
    EXPECT_EQ(
        written([&](std::FILE* o) { write_delta_record(d, o); }),
        "\n1.2\ndate\t91.08.23.13.35.57;\tauthor joe;\tstate Exp;\nbranches\n\t1.2.1.1\n\t1.2.2.1;\n"
        "next\t1.1;\nowner joe;\n");

    // A null state leaves nothing after "state ", and a missing next gives "next\t;".
    Delta* bare = delta("1.1");
    bare->state = nullptr;
    EXPECT_EQ(written([&](std::FILE* o) { write_delta_record(bare, o); }),
              "\n1.1\ndate\t91.08.23.13.35.57;\tauthor joe;\tstate ;\nbranches;\nnext\t;\n");
}

// The numbers of the records that a tree walk writes, in order: each is the
// line before a "date" line.
std::vector<std::string> numbers_written(const Delta* head)
{
    std::string out = written([&](std::FILE* o) { write_delta_tree(head, o); });
    std::vector<std::string> numbers;
    // For "\n1.3\ndate\t...", at is 4; rfind from 3 finds the newline at 0, so the substring from
    // 1 of length 3 is "1.3".
    for (std::size_t at = 0; (at = out.find("\ndate\t", at)) != std::string::npos; ++at) {
        std::size_t start = out.rfind('\n', at - 1) + 1;
        numbers.push_back(out.substr(start, at - start));
    }
    return numbers;
}

TEST_F(Writer, TreeWalkWritesNextChainBeforeBranches)
{
    // Trunk 1.3, 1.2, 1.1; 1.2 has the branch 1.2.1 (two revisions), 1.1
    // has 1.1.1 (one); 1.1 has a second branch 1.1.2 whose first revision
    // has no record of its own, but whose second one has.
    Delta* b1121 = delta("1.1.2.2");
    // Expected order: the whole trunk first, then the branches of 1.1, then those of 1.2. Inside
    // each group the branches follow link order, each one followed by its next chain.
    Delta* b1111 = delta("1.1.1.1");
    Delta* b1121_first = delta("1.1.2.1", b1121);
    // An unselected delta writes no record, yet the walk still follows its next to 1.1.2.2.
    b1121_first->selected = 0;
    Delta* d11 = delta("1.1", nullptr, {b1111, b1121_first});
    Delta* d12 = delta("1.2", d11, {delta("1.2.1.1", delta("1.2.1.2"))});
    Delta* d13 = delta("1.3", d12);
    EXPECT_EQ(numbers_written(d13), (std::vector<std::string>{"1.3", "1.2", "1.1", "1.1.1.1",
                                                              "1.1.2.2", "1.2.1.1", "1.2.1.2"}));
    // A null head writes nothing.
    EXPECT_TRUE(numbers_written(nullptr).empty());

    // A next chain that loops back ends instead of going round for ever.
    d11->next = d13;
    // With the trunk looping back to its head, each record is still written exactly once.
    EXPECT_EQ(numbers_written(d13), (std::vector<std::string>{"1.3", "1.2", "1.1", "1.1.1.1",
                                                              "1.1.2.2", "1.2.1.1", "1.2.1.2"}));
}

TEST_F(Writer, DeepTrunkIsWalkedWithoutRecursion)
{
    constexpr int revisions = 200000;
    Delta* head = nullptr;
    // Each new delta takes the previous head as its next, so the chain runs from 1.200000 down to
    // 1.1, whose next is empty.
    for (int i = 1; i <= revisions; ++i) head = delta(("1." + std::to_string(i)).c_str(), head);
    std::string out = written([&](std::FILE* o) { write_delta_tree(head, o); });
    EXPECT_THAT(out, testing::StartsWith("\n1.200000\n"));
    EXPECT_THAT(out, testing::EndsWith(
                         "next\t1.1;\n\n1.1\ndate\t91.08.23.13.35.57;\tauthor joe;\tstate Exp;\n"
                         "branches;\nnext\t;\n"));
}

struct TextCase {
    std::string log;
    std::string input;
    std::string text;  // what stands between the "@" delimiters of the text
};

TEST_F(Writer, WholeTextDoublesEveryMark)
{
    // Every "@" in the input is doubled. A text with no final newline is written without one
    // added, and a mark far into a 15001-byte line is doubled as well.
    const TextCase cases[] = {
        {"first", "a\nb\n", "a\nb\n"},
        {"", "", ""},
        {"mail joe@x", "@", "@@"},
        {"@@", "no newline at the end", "no newline at the end"},
        {"two\nlines", "@@a@\n@\n", "@@@@a@@\n@@\n"},
        {"x", std::string(10000, 'y') + "@" + std::string(5000, 'z') + "\n",
         std::string(10000, 'y') + "@@" + std::string(5000, 'z') + "\n"},
    };
    for (const auto& c : cases) {
        std::string log = c.log;
        // Builds the expected log by putting a second "@" before each one and stepping past both:
        // "@@" becomes "@@@@".
        for (std::size_t at = 0; (at = log.find('@', at)) != std::string::npos; at += 2)
            log.insert(at, "@");
        // The layout is a blank line, the number, "log", the log between "@" delimiters, then
        // "text" and the text between delimiters.
        EXPECT_EQ(text_written(c.log, c.input, false),
                  "\n\n1.2\nlog\n@" + log + "\n@\ntext\n@" + c.text + "@\n")
            << c.log;
    }
}

TEST_F(Writer, EditScriptCopiesCommandsAndInsertedLines)
{
    // Commands are copied unchanged, and the count of each "a" command decides how many following
    // lines are text. Only in those lines is "@" doubled ("@y" becomes "@@y"). After them, "d6 1"
    // is read as a command again.
    const TextCase cases[] = {
        {"", "", ""},
        {"", "d1 2\na3 2\nx\n@y\nd6 1\n", "d1 2\na3 2\nx\n@@y\nd6 1\n"},
        {"", "a0 1\n" + std::string(9000, 'w') + "\na1 1\nv\n",
         "a0 1\n" + std::string(9000, 'w') + "\na1 1\nv\n"},
        // The last inserted line may end the input, whole, cut or not begun.
        {"", "a3 3\nl1\nl2\nl3\n", "a3 3\nl1\nl2\nl3\n"},
        {"", "a3 3\nl1\nl2\nl3", "a3 3\nl1\nl2\nl3"},
        {"", "a3 3\nl1\nl2\nl", "a3 3\nl1\nl2\nl"},
        {"", "a3 3\nl1\nl2\n", "a3 3\nl1\nl2\n"},
        // Lines past a short final insertion are not read as commands.
        {"", "a3 2\nl1\nl2\n", "a3 2\nl1\nl2\n"},
    };
    for (const auto& c : cases) {
        // An empty log is written as "@\n@".
        EXPECT_EQ(text_written("", c.input, true), "\n\n1.2\nlog\n@\n@\ntext\n@" + c.text + "@\n")
            << c.input;
    }
}

TEST_F(Writer, EditScriptEndingBeforeTheLastInsertedLineIsFatal)
{
    const std::string message = "dvktest error: unexpected EOF in diff output\ndvktest aborted\n";
    // In each input an "a" command announces more lines than arrive before the input ends. Such
    // input ends the run with code 2 rather than writing a short text.
    for (const std::string input : {"a3 3\nl1\nl", "a3 3\nl1\n", "a3 3\n", "d1 1\na3 2\n"}) {
        EXPECT_EXIT(text_written("", input, true), testing::ExitedWithCode(2),
                    testing::StrEq(message))
            << input;
    }
}

TEST_F(Writer, TextFromFile)
{
    test::ScratchDir dir;
    // Reading the revision text from a named file doubles its "@" just as a stream does.
    dir.write("v", "line @\n");
    std::string name = (dir / "v").string();
    std::string out = written([&](std::FILE* o) {
        EXPECT_EQ(write_delta_text_from_file("1.1", counted("log"), name.c_str(), o, false), 1);
    });
    EXPECT_EQ(out, "\n\n1.1\nlog\n@log\n@\ntext\n@line @@\n@\n");

    std::string missing = (dir / "missing").string();
    unsigned errors_before = diagnostics.error_count;
    int result = -1;
    EXPECT_EQ(captured_stderr([&] {
                  out = written([&](std::FILE* o) {
                      // A file that cannot be opened is reported as one error and makes the call
                      // return 0, and nothing reaches the output.
                      result = write_delta_text_from_file("1.1", counted("log"), missing.c_str(), o,
                                                          false);
                  });
              }),
              "dvktest error: " + missing + ": No such file or directory\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(diagnostics.error_count - errors_before, 1u);
}

}  // namespace
}  // namespace dvk
