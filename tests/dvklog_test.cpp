// dvklog as a whole process: the example archive listed whole, by header and
// by selected revision; small archives for each field's forms; hostile
// archives and command lines that get their exact message and status 2.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/support/archive_input.h"
#include "tests/support/process.h"

namespace dvk::test {
namespace {

namespace fs = std::filesystem;

struct ExampleCopy {
    ScratchDir dir;
    ExampleCopy() { dir.write("DVK/hello.c%v", read_file(fs::path(source_dir()) / "examples" / "DVK" / "hello.c%v")); }
};

RunResult dvklog(const ScratchDir& dir, const std::vector<std::string>& args)
{
    return run(program_path("dvklog"), args, {.cwd = dir.path()});
}

const std::string end_of_archive =
    "=============================================================================\n";

const std::string example_header =
    "archive: DVK/hello.c%v\n"
    "working file: hello.c\n"
    "head: 1.3\n"
    "default branch:\n"
    "locks: alice:1.3\n"
    "symbolic names: french:1.2.1 release1:1.3\n"
    "description:\n"
    "    The example of the dvk programs: a C program that greets the world.\n";

const std::string example_1_3 =
    "----------------------------\n"
    "revision: 1.3\n"
    "date: 2024/05/03 10:15:00\n"
    "author: alice\n"
    "state: Exp\n"
    "locked by: alice\n"
    "lines: +1 -1\n"
    "log:\n"
    "    Exit with status 1 when the greeting cannot be written.\n";

const std::string example_1_2 =
    "----------------------------\n"
    "revision: 1.2\n"
    "date: 2024/05/02 14:30:00\n"
    "author: bob\n"
    "state: Exp\n"
    "branches: 1.2.1\n"
    "lines: +7 -3\n"
    "log:\n"
    "    Greet whoever is named on the command line.\n"
    "    The greeting itself is a constant of its own.\n";

const std::string example_1_2_1_1 =
    "----------------------------\n"
    "revision: 1.2.1.1\n"
    "date: 2024/05/04 11:00:00\n"
    "author: carol\n"
    "state: Exp\n"
    "lines: +1 -1\n"
    "log:\n"
    "    Say hello in French.\n";

const std::string example_1_2_1_2 =
    "----------------------------\n"
    "revision: 1.2.1.2\n"
    "date: 2024/05/05 16:45:00\n"
    "author: carol\n"
    "state: Exp\n"
    "lines: +1 -1\n"
    "log:\n"
    "    Greet \"le monde\" when no name is given.\n";

const std::string example_1_1 =
    "----------------------------\n"
    "revision: 1.1\n"
    "date: 2024/05/01 09:00:00\n"
    "author: alice\n"
    "state: Exp\n"
    "log:\n"
    "    Initial revision\n";

const std::string example_listing =
    example_header + example_1_3 + example_1_2 + example_1_2_1_1 + example_1_2_1_2 + example_1_1 + end_of_archive;

TEST(Dvklog, ListsTheExampleWholeOrItsHeader)
{
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"hello.c"}, example_listing},
        {{"DVK/hello.c%v"}, example_listing},
        // An empty revision names none.
        {{"-q", "-r", "", "hello.c"}, example_listing},
        {{"-qr", "", "--", "hello.c"}, example_listing},
        {{"-h", "hello.c"}, example_header + end_of_archive},
        {{"-hq", "hello.c%v"}, example_header + end_of_archive},
        // The partner word is the same file: listed once.
        {{"hello.c", "DVK/hello.c%v"}, example_listing},
        {{"hello.c", "hello.c"}, example_listing + example_listing},
    };
    ExampleCopy example;
    for (const auto& [args, out] : cases) {
        RunResult r = dvklog(example.dir, args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.err, "") << args[0];
        EXPECT_EQ(r.out, out) << args[0];
    }
}

TEST(Dvklog, SelectsOneRevisionAsTheOtherProgramsDo)
{
    const std::pair<std::string, std::string> cases[] = {
        {"1.2", example_1_2},
        {"1.1", example_1_1},
        {"1", example_1_3},
        {"release1", example_1_3},
        // A number in a gap or above the highest takes the next lower one.
        {"1.9", example_1_3},
        {"1.2.1", example_1_2_1_2},
        {"1.2.1.9", example_1_2_1_2},
        {"french", example_1_2_1_2},
        {"french.1", example_1_2_1_1},
        {"01.002", example_1_2},
    };
    ExampleCopy example;
    for (const auto& [revision, block] : cases) {
        // The revision in -r's word or in the next one.
        for (const std::vector<std::string>& args : {std::vector<std::string>{"-r" + revision, "hello.c"},
                                                     std::vector<std::string>{"-qr", revision, "--", "hello.c"}}) {
            RunResult r = dvklog(example.dir, args);
            EXPECT_EQ(r.status, 0) << args[0] << revision;
            EXPECT_EQ(r.err, "") << args[0] << revision;
            EXPECT_EQ(r.out, example_header + block + end_of_archive) << args[0] << revision;
        }
    }
}

TEST(Dvklog, ARevisionNotFoundIsAnErrorAndNoListing)
{
    const std::pair<std::string, std::string> cases[] = {
        {"1.0", "revision number 1.0 too low"},
        {"0.1", "branch number 0 too low"},
        {"3.1", "branch number 3 absent"},
        {"1.2.3", "branch number 1.2.3 too high"},
        {"1.1.1", "no side branches present for 1.1"},
        {"1.4.1", "revision 1.4 absent"},
        {"nosuch", "Symbolic number nosuch is undefined."},
        {"1..2", "improper revision number: 1..2"},
    };
    ExampleCopy example;
    for (const auto& [revision, message] : cases) {
        RunResult r = dvklog(example.dir, {"-r" + revision, "hello.c"});
        EXPECT_EQ(r.status, 2) << revision;
        EXPECT_EQ(r.err, "dvklog error: " + message + "\n") << revision;
        EXPECT_EQ(r.out, "") << revision;
    }
}

// --- small archives ---------------------------------------------------------------

RunResult dvklog_on(const ScratchDir& dir, const std::string& archive, std::vector<std::string> args)
{
    dir.write("DVK/f.c%v", archive);
    args.push_back("f.c");
    return dvklog(dir, args);
}

// A default branch, an expansion mode, two locks, an unknown phrase, a
// two-digit year, no state, and logs and a description of every shape.
const std::string shapes_archive =
    "head 1.2;\nbranch 1.1.1;\naccess ann;\nsymbols a:1.1 b:1.1.1;\nlocks ann:1.2 bob:1.1; strict;\n"
    "comment @# @;\nexpand @kvl@;\n"
    "1.2 date 2024.01.02.03.04.05; author ann; state Rel; branches; next 1.1; owner ann;\n"
    "1.1 date 99.12.31.23.59.59; author bob; state; branches 1.1.1.1; next;\n"
    "1.1.1.1 date 2024.02.01.00.00.00; author cy; state Exp; branches; next;\n"
    "desc @two lines\n\nno newline@\n"
    "1.2 log @mail@@host\n    indented\n@ text @one\ntwo\n@\n"
    "1.1 log @@ text @d2 1\n@\n"
    "1.1.1.1 log @no newline@ text @a1 2\nx\ny\n@\n";

TEST(Dvklog, ShowsEachFieldInItsForms)
{
    const std::string header =
        "archive: DVK/f.c%v\n"
        "working file: f.c\n"
        "head: 1.2\n"
        "default branch: 1.1.1\n"
        "locks: ann:1.2 bob:1.1\n"
        "symbolic names: a:1.1 b:1.1.1\n"
        "keyword expansion: kvl\n"
        "description:\n"
        "    two lines\n"
        "    \n"
        "    no newline\n";
    const std::string listing = header +
                                "----------------------------\n"
                                "revision: 1.2\n"
                                "date: 2024/01/02 03:04:05\n"
                                "author: ann\n"
                                "state: Rel\n"
                                "locked by: ann\n"
                                "lines: +1 -0\n"
                                "log:\n"
                                "    mail@host\n"
                                "        indented\n"
                                "----------------------------\n"
                                "revision: 1.1\n"
                                "date: 1999/12/31 23:59:59\n"
                                "author: bob\n"
                                "state:\n"
                                "locked by: bob\n"
                                "branches: 1.1.1\n"
                                "log:\n"
                                "----------------------------\n"
                                "revision: 1.1.1.1\n"
                                "date: 2024/02/01 00:00:00\n"
                                "author: cy\n"
                                "state: Exp\n"
                                "lines: +2 -0\n"
                                "log:\n"
                                "    no newline\n" +
                                end_of_archive;
    const std::string warning = "dvklog warning: Unknown phrases like `owner ...;' are in the DVK file.\n";
    ScratchDir dir;
    RunResult r = dvklog_on(dir, shapes_archive, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, warning);
    EXPECT_EQ(r.out, listing);

    r = dvklog_on(dir, shapes_archive, {"-q", "-V4", "-r1.1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string block = listing.substr(listing.find("----------------------------\nrevision: 1.1\n"));
    block = block.substr(0, block.find("----------------------------\nrevision: 1.1.1.1"));
    block.replace(block.find("1999/12/31"), 10, "99/12/31");
    EXPECT_EQ(r.out, header + block + end_of_archive);
}

TEST(Dvklog, AnArchiveWithoutRevisionsHasAHeaderOnly)
{
    const std::string empty = "head;\naccess;\nsymbols;\nlocks;\ndesc @@\n";
    ScratchDir dir;
    RunResult r = dvklog_on(dir, empty, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "archive: DVK/f.c%v\nworking file: f.c\nhead:\ndefault branch:\nlocks:\nsymbolic names:\n"
              "description:\n" +
                  end_of_archive);
    r = dvklog_on(dir, empty, {"-r1.1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "dvklog error: no revisions present\n");
    EXPECT_EQ(r.out, "");
}

TEST(Dvklog, HostileArchivesGetTheirMessageAndNoListing)
{
    const std::string head = "one\ntwo\nthree\n";
    const std::string good = trunk_archive({head, "d1 1\n"});
    const std::string prefix = "dvklog: DVK/f.c%v:";
    const std::string aborted = "\ndvklog aborted\n";
    const struct {
        std::string archive;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"head 1.2.1;\n", {}, prefix + "1: 1.2.1 isn't a delta number" + aborted},
        {"head;\naccess;\nsymbols;\nlocks;\nexpand @x@;\ndesc @@\n", {"-h"}, prefix + "5: unknown expand mode x" + aborted},
        {good.substr(0, good.find("desc")), {"-h"}, prefix + "18: missing 'desc' keyword" + aborted},
        {trunk_archive({head, "d2 1\nd1 1\n"}), {}, "dvklog error: backward deletion in diff output: d1 1" + aborted},
        {trunk_archive({head, "d4294967297 1\n"}), {},
         prefix + "36: edit command d4294967297 1 of revision 1.1 is out of range" + aborted},
        {trunk_archive({head, "a1 3\nx\ny"}), {"-r1.2"}, prefix + "38: text of revision 1.1 ends inside an insertion" + aborted},
        {good.substr(0, good.rfind("\n\n1.1")), {"-r1.1"}, prefix + "30: can't find the text of revision 1.1" + aborted},
        {"head 1.2;\naccess;\nsymbols;\nlocks;\n"
         "1.2 date 2024.01.01.00.00.00; author a; state; branches; next 1.1;\n"
         "desc @@\n1.2 log @@ text @@\n",
         {},
         "dvklog error: revision 1.1 has no record in the archive\n"},
        {"head 1.2;\naccess;\nsymbols;\nlocks;\n"
         "1.2 date 2024.01.01.00.00.00; author a; state; branches; next 1.1;\n"
         "1.1 date 2024.01.01.00.00.00; author a; state; branches 1.1.1.1; next;\n"
         "1.1.1.1 date 2024.01.01.00.00.00; author a; state; branches; next 1.2;\n"
         "desc @@\n",
         {"-r1.1"},
         "dvklog error: revision 1.2 appears twice in the revision tree\n"},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        RunResult r = dvklog_on(dir, c.archive, c.args);
        EXPECT_EQ(r.status, 2) << c.archive;
        EXPECT_EQ(r.err, c.err) << c.archive;
        EXPECT_EQ(r.out, "") << c.archive;
    }
}

TEST(Dvklog, AFileInErrorDoesNotStopTheOthers)
{
    ExampleCopy example;
    RunResult r = dvklog(example.dir, {"-h", "missing.c", "hello.c", "-q"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "dvklog error: DVK/missing.c%v: No such file or directory\n"
              "dvklog error: -q option is ignored after file names\n");
    EXPECT_EQ(r.out, example_header + end_of_archive);
}

// --- command line -----------------------------------------------------------------------

TEST(Dvklog, HelpAndVersionComeBeforeTheOptionGrammar)
{
    const std::string help =
        "dvklog usage: dvklog [-h] [-q] [-rrev] [-Vn] file ...\n"
        "\n"
        "Lists what an archive holds: its header and description, then each revision\n"
        "with its date, author, state, changed lines and log. Status 0: listed, 2: trouble.\n"
        "\n"
        "  -h          the archive's header and description only\n"
        "  -q          quiet: no warning about unknown phrases in the archive\n"
        "  -rrev       only revision rev: a number, a branch or a symbolic name\n"
        "  -Vn         archive format version n (3, 4 or 5) for the dates shown\n"
        "  --          the end of the options\n"
        "  --help      print this help and exit\n"
        "  --version   print the version and exit\n";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--help"}, help},
        {{"-x", "--help", "f.c"}, help},
        {{"--version"}, "dvklog 1.0.0\n"},
        {{"-q", "--version", "--help"}, "dvklog 1.0.0\n"},
    };
    ScratchDir dir;
    for (const auto& [args, out] : cases) {
        RunResult r = dvklog(dir, args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.err, "") << args[0];
        EXPECT_EQ(r.out, out) << args[0];
    }
}

TEST(Dvklog, BadCommandLinesGetTheirMessageAndStatus2)
{
    const std::string usage = "\ndvklog usage: dvklog [-h] [-q] [-rrev] [-Vn] file ...";
    const std::string aborted = "\ndvklog aborted\n";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "dvklog error: no input file" + usage + aborted},
        {{"-h", "-q"}, "dvklog error: no input file" + usage + aborted},
        {{"-hx", "f.c"}, "dvklog error: unknown option: -hx" + usage + aborted},
        {{"--helpx", "f.c"}, "dvklog error: unknown option: --helpx" + usage + aborted},
        {{"-r1.1", "-qr1.2", "f.c"}, "dvklog error: too many revision numbers" + aborted},
        {{"-V9", "f.c"}, "dvklog error: -V9 out of range 3..5" + aborted},
        {{"-r"}, "dvklog error: -r needs following argument" + usage + aborted},
        {{"-hr"}, "dvklog error: -r needs following argument" + usage + aborted},
        // -V's value is never the next word: alone it means the newest format.
        {{"-V", "4"}, "dvklog error: DVK/4%v: No such file or directory\n"},
        // The word after -r is its value, never --help; after "--" no word
        // is an option, but a file name that begins with "-" is still refused.
        {{"-r", "--help", "f.c"}, "dvklog error: DVK/f.c%v: No such file or directory\n"},
        {{"--", "-q"}, "dvklog error: -q option is ignored after file names\n"},
        {{"f.c", "--help"}, "dvklog error: DVK/f.c%v: No such file or directory\n"
                            "dvklog error: --help option is ignored after file names\n"},
    };
    for (const auto& [args, err] : cases) {
        ScratchDir dir;
        RunResult r = dvklog(dir, args);
        EXPECT_EQ(r.status, 2) << err;
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.out, "") << err;
        EXPECT_TRUE(dir.files().empty()) << err;
    }
}

// --- an archive changed while it is read -------------------------------------------

// A description much larger than a pipe holds: dvklog is still writing the
// listing when the test, having read its start, changes the archive. The
// listing was read whole before, but stands only if the archive does.
TEST(Dvklog, AnArchiveChangedWhileTheListingGoesOutFails)
{
    std::string archive = trunk_archive({"a\nb\n", "d1 1\n"});
    std::string description;
    for (int i = 0; i < 100000; ++i) description += "about " + std::to_string(i) + "\n";
    archive.replace(archive.find("desc\n@@"), 7, "desc\n@" + description + "@");
    const struct {
        std::function<void(const fs::path&)> change;
        std::string message;
    } cases[] = {
        {[&](const fs::path& f) { fs::resize_file(f, archive.size() - 5); }, "archive was cut short while it was read"},
        {[&](const fs::path& f) { write_file(f, archive + archive); }, "archive changed while it was read"},
    };
    for (const auto& c : cases) {
        for (std::vector<std::string> args : {std::vector<std::string>{}, {"-h"}}) {
            ScratchDir dir;
            dir.write("DVK/f.c%v", archive);
            args.push_back("f.c");
            RunOptions options{.cwd = dir.path(), .output_mark = "about 0\n"};
            options.on_output_mark = [&] { c.change(dir / "DVK/f.c%v"); };
            RunResult r = run(program_path("dvklog"), args, options);
            EXPECT_THAT(r.err, testing::MatchesRegex("dvklog: DVK/f\\.c%v:[0-9]+: " + c.message + "\ndvklog aborted\n"))
                << c.message;
            EXPECT_EQ(r.status, 2) << c.message;
        }
    }
}

}  // namespace
}  // namespace dvk::test
