// dvkdiff as a whole process: its command line and exit statuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <csignal>
#include <filesystem>

#include "tests/support/process.h"
#include "tests/support/standin_run.h"

namespace dvk::test {
namespace {

// The usage line follows "no input file" and the option errors. The cases show it is not printed
// after revision-count or -V errors.
const std::string usage =
    "dvkdiff usage: dvkdiff [-q] [-rrev1 [-rrev2]] [-Vn] [diff options] file ...";

struct CommandLineCase {
    std::vector<std::string> args;
    std::string err;
};

TEST(DvkdiffCommandLine, BadCommandLinesGetTheirMessageAndStatus2)
{
    const CommandLineCase cases[] = {
        {{}, "dvkdiff error: no input file\n" + usage + "\ndvkdiff aborted\n"},
        {{"-q", "-c"}, "dvkdiff error: no input file\n" + usage + "\ndvkdiff aborted\n"},
        {{"-C", "foo.c"}, "dvkdiff error: no input file\n" + usage + "\ndvkdiff aborted\n"},
        {{"-C"}, "dvkdiff error: -C needs following argument\n" + usage + "\ndvkdiff aborted\n"},
        {{"-cI"}, "dvkdiff error: -I needs following argument\n" + usage + "\ndvkdiff aborted\n"},
        {{"-g", "f.c"}, "dvkdiff error: unknown option: -g\n" + usage + "\ndvkdiff aborted\n"},
        {{"-cz", "f.c"}, "dvkdiff error: unknown option: -cz\n" + usage + "\ndvkdiff aborted\n"},
        {{"--", "f.c"}, "dvkdiff error: unknown option: --\n" + usage + "\ndvkdiff aborted\n"},
        {{"-c.", "f.c"}, "dvkdiff error: unknown option: -c.\n" + usage + "\ndvkdiff aborted\n"},
        {{"-kx", "f.c"}, "dvkdiff error: unknown option: -kx\n" + usage + "\ndvkdiff aborted\n"},
        {{"-k", "f.c"}, "dvkdiff error: unknown option: -k\n" + usage + "\ndvkdiff aborted\n"},
        {{"-r1.1", "-r1.2", "-r1.3", "f.c"},
         "dvkdiff error: too many revision numbers\ndvkdiff aborted\n"},
        {{"-r1.1", "-qr1.2", "-cr1.3", "f.c"},
         "dvkdiff error: too many revision numbers\ndvkdiff aborted\n"},
        {{"-Vx", "f.c"}, "dvkdiff error: -Vx isn't a number\ndvkdiff aborted\n"},
        {{"-V4x", "f.c"}, "dvkdiff error: -V4x isn't a number\ndvkdiff aborted\n"},
        {{"-V2", "f.c"}, "dvkdiff error: -V2 out of range 3..5\ndvkdiff aborted\n"},
        {{"-V6", "f.c"}, "dvkdiff error: -V6 out of range 3..5\ndvkdiff aborted\n"},
        {{"-V65541", "f.c"}, "dvkdiff error: -V65541 out of range 3..5\ndvkdiff aborted\n"},
        {{"-V99999999999999999999", "f.c"},
         "dvkdiff error: -V99999999999999999999 out of range 3..5\ndvkdiff aborted\n"},
        {{"-V4", "-V2", "f.c"},
         "dvkdiff warning: redefinition of -V option\ndvkdiff error: -V2 out of range 3..5\ndvkdiff aborted\n"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        // Each case runs in an empty folder, which must stay empty: no temporaries or other files
        // are left.
        RunResult r = run(program_path("dvkdiff"), c.args, {.cwd = dir.path()});
        std::string shown;
        // The arguments are joined so that a failure names its command line.
        for (auto& a : c.args) shown += a + " ";
        EXPECT_EQ(r.err, c.err) << shown;
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_TRUE(dir.files().empty()) << shown;
    }
}

TEST(DvkdiffCommandLine, FailedDiagnosticOutputEndsWithStatus2WithoutLooping)
{
    ScratchDir dir;
    // With no arguments dvkdiff reports "no input file" to a stderr that cannot take it. It must
    // still end, with 2.
    RunResult r = run(program_path("dvkdiff"), {}, {.cwd = dir.path(), .stderr_file = "/dev/full"});
    EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace dvk::test

// --- comparing files, with stand-ins for revout and diff ----------------------------

namespace dvk::test {
namespace {

// The banner starts each file's pass on stderr, followed by the archive path.
const std::string banner =
    "===================================================================\nDVK file: ";

// A work folder with DVK/f.c%v and the working file f.c.
struct Work : DriverWork {
    using DriverWork::DriverWork;
    DriverRun diff(const std::vector<std::string>& args,
                   const std::map<std::string, std::optional<std::string>>& env = {},
                   RunOptions options = {}) const
    {
        // This forwards to DriverWork::run with the program name fixed to "dvkdiff".
        return run("dvkdiff", args, env, std::move(options));
    }
};

TEST(DvkdiffCompare, TwoRevisionsRunRevoutTwiceAndDiffOnBothTemporaryFiles)
{
    Work work;
    work.dir.write("other", "");
    // -rrel resolves to 1.2, as the second revout call shows. stdout goes to "other", which the
    // call log records as ">other".
    DriverRun r = work.diff({"-r1.1", "-rrel", "f.c"},
                            {{"DVK_DIFF_STATUS", "1"}, {"DVK_DIFF_OUTPUT", "< a\n> b\n"}},
                            {.stdout_file = (work.dir / "other").string()});
    // Each revision is fetched into its own temporary, and diff labels both sides
    // "f.c<TAB>revision". When neither -k nor -V is given, revout gets "-q -q" in their places.
    EXPECT_EQ(r.calls,
              "revout.exe -q -p1.1 -q -q DVK/f.c%v >TMP1.$$$\n"
              "revout.exe -q -p1.2 -q -q DVK/f.c%v >TMP2.$$$\n"
              "diff.exe -L f.c\t1.1 -L f.c\t1.2 TMP1.$$$ TMP2.$$$ >other\n");
    // The progress summary shows the resolved numbers (-r1.2), not the symbolic name.
    EXPECT_EQ(
        r.result.err,
        banner + "DVK/f.c%v\nretrieving revision 1.1\nretrieving revision 1.2\ndiff -r1.1 -r1.2\n");
    EXPECT_EQ(work.dir.read("other"), "< a\n> b\n");
    // diff's status 1 ("differences") becomes dvkdiff's own status. Only "other" is left; both
    // temporaries are gone.
    EXPECT_EQ(r.result.status, 1);
    EXPECT_EQ(work.leftovers(), std::vector<std::string>{"other"});
}

TEST(DvkdiffCompare, OneRevisionIsComparedWithTheWorkingFile)
{
    struct Case {
        std::vector<std::string> args;
        std::string archive_text;
        std::string revout, diff, progress;
    };
    const std::string default_branch_1 = "head 2.1;\nbranch 1;\n";
    // The head is 2.1 but the default branch is 1. The inserted 2.1 delta has 1.3 as its next, and
    // the case expects the default revision to be 1.3, not the head.
    std::string two_one = sample_archive("locks;\n", default_branch_1);
    two_one.replace(
        two_one.find("\n1.3\n"), 0,
        "\n2.1\ndate 99.02.01.00.00.00; author joe; state Exp;\nbranches;\nnext 1.3;\n");
    // With no -r, the default revision here is 1.3. A bare "-r" followed by -r1.1 fetches only
    // 1.1. -kv and -V4 take the two filler places. Diff options go before the labels, in order,
    // and -x is taken as -I's argument although it looks like an option.
    const Case cases[] = {
        {{"-r1.2", "f.c"},
         sample_archive(),
         "-q -p1.2 -q -q",
         "-L f.c\t1.2 TMP1.$$$ f.c",
         "diff -r1.2 f.c"},
        {{"f.c"}, sample_archive(), "-q -p1.3 -q -q", "-L f.c\t1.3 TMP1.$$$ f.c", "diff -r1.3 f.c"},
        {{"f.c"}, two_one, "-q -p1.3 -q -q", "-L f.c\t1.3 TMP1.$$$ f.c", "diff -r1.3 f.c"},
        {{"-r", "-r1.1", "f.c"},
         sample_archive(),
         "-q -p1.1 -q -q",
         "-L f.c\t1.1 TMP1.$$$ f.c",
         "diff -r1.1 f.c"},
        {{"-kv", "-V4", "-r1.1", "f.c"},
         sample_archive(),
         "-q -p1.1 -kv -V4",
         "-L f.c\t1.1 TMP1.$$$ f.c",
         "diff -r1.1 f.c"},
        {{"-C3", "-bw", "f.c"},
         sample_archive(),
         "-q -p1.3 -q -q",
         "-C3 -bw -L f.c\t1.3 TMP1.$$$ f.c",
         "diff -C3 -bw -r1.3 f.c"},
        {{"-C", "3", "-I", "-x", "f.c"},
         sample_archive(),
         "-q -p1.3 -q -q",
         "-C 3 -I -x -L f.c\t1.3 TMP1.$$$ f.c",
         "diff -C 3 -I -x -r1.3 f.c"},
    };
    for (const Case& c : cases) {
        Work work(c.archive_text);
        DriverRun r = work.diff(c.args);
        std::string shown = testing::PrintToString(c.args);
        EXPECT_EQ(r.calls,
                  "revout.exe " + c.revout + " DVK/f.c%v >TMP1.$$$\ndiff.exe " + c.diff + "\n")
            << shown;
        // "-q -p" is 5 characters, so substr(5, 3) takes the revision number. This only works for
        // three-character numbers such as "1.2".
        std::string number = c.revout.substr(5, 3);
        EXPECT_EQ(r.result.err,
                  banner + "DVK/f.c%v\nretrieving revision " + number + "\n" + c.progress + "\n")
            << shown;
        EXPECT_EQ(r.result.status, 0) << shown;
        EXPECT_TRUE(work.leftovers().empty()) << shown;
    }
}

TEST(DvkdiffCompare, QuietModeSilencesTheBannerAndProgressAndOtherLettersGoToDiff)
{
    Work work;
    // In the cluster "-qc", q stays with dvkdiff and c is passed on to diff as "-c".
    DriverRun r =
        work.diff({"-qc", "-r1.1", "-r1.2", "f.c"}, {{"DVK_DIFF_OUTPUT", "differences\n"}});
    EXPECT_EQ(r.calls,
              "revout.exe -q -p1.1 -q -q DVK/f.c%v >TMP1.$$$\n"
              "revout.exe -q -p1.2 -q -q DVK/f.c%v >TMP2.$$$\n"
              "diff.exe -c -L f.c\t1.1 -L f.c\t1.2 TMP1.$$$ TMP2.$$$\n");
    // Quiet mode drops both the banner and the progress lines. diff's output still reaches stdout.
    EXPECT_EQ(r.result.err, "");
    EXPECT_EQ(r.result.out, "differences\n");
    EXPECT_EQ(r.result.status, 0);
}

TEST(DvkdiffCompare, ALockedRevisionAgainstAWorkingFileCheckedOutForEditingExpandsWithLockers)
{
    namespace fs = std::filesystem;
    const fs::perms read_only =
        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const fs::perms editable = read_only | fs::perms::owner_write;
    struct Case {
        const char* what;
        std::string header;
        std::vector<std::string> args;
        fs::perms working;
        std::string expansion;
    };
    // Locker expansion (-kkvl) needs four things: a lock on the revision compared (1.3 by
    // default), kv mode (default or explicit), no -k, and a working file that its owner alone may
    // write. Each later case breaks one of these and gets the "-q" filler instead. A given -k mode
    // is passed as it stands.
    const Case cases[] = {
        {"all four hold", "locks joe:1.3;\n", {"f.c"}, editable, "-kkvl"},
        {"explicit kv mode", "locks joe:1.3; strict;\nexpand @kv@;\n", {"f.c"}, editable, "-kkvl"},
        {"-k given", "locks joe:1.3;\n", {"-kkv", "f.c"}, editable, "-kkv"},
        {"other revision locked", "locks joe:1.2;\n", {"f.c"}, editable, "-q"},
        {"archive mode kvl", "locks joe:1.3;\nexpand @kvl@;\n", {"f.c"}, editable, "-q"},
        {"working file read-only", "locks joe:1.3;\n", {"f.c"}, read_only, "-q"},
        {"group may write", "locks joe:1.3;\n", {"f.c"}, editable | fs::perms::group_write, "-q"},
    };
    for (const Case& c : cases) {
        Work work(sample_archive(c.header));
        // The archive is made read-only in every case.
        fs::permissions(work.dir / "DVK/f.c%v", read_only);
        fs::permissions(work.dir / "f.c", c.working);
        DriverRun r = work.diff(c.args);
        EXPECT_THAT(r.calls,
                    testing::StartsWith("revout.exe -q -p1.3 " + c.expansion + " -q DVK/f.c%v >"))
            << c.what;
        EXPECT_EQ(r.result.status, 0) << c.what;
    }
    // With two revisions the working file plays no part.
    Work work(sample_archive("locks joe:1.3;\n"));
    fs::permissions(work.dir / "DVK/f.c%v", read_only);
    fs::permissions(work.dir / "f.c", editable);
    EXPECT_THAT(work.diff({"-r1.3", "-r1.2", "f.c"}).calls,
                testing::StartsWith("revout.exe -q -p1.3 -q -q"));
}

TEST(DvkdiffCompare, NamesThatLookLikeOptionsReachTheChildrenAsPaths)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> files;  // made in the work folder with the sample archive's text
        std::string calls, err;
    };
    // "+f.c" reaches diff as "./+f.c" so it cannot be taken as an option, while labels and
    // progress keep the bare name. The archive DVK/--help%v gives the working file "--help",
    // passed as "./--help". "a/-f" and "-f%v" form one pass, with the archive in the current
    // folder passed to revout as "./-f%v". With two revisions a/-f need not exist.
    const Case cases[] = {
        {{"+f.c"},
         {"DVK/+f.c%v", "+f.c"},
         "revout.exe -q -p1.3 -q -q DVK/+f.c%v >TMP1.$$$\ndiff.exe -L +f.c\t1.3 TMP1.$$$ ./+f.c\n",
         banner + "DVK/+f.c%v\nretrieving revision 1.3\ndiff -r1.3 +f.c\n"},
        {{"-r1.1", "DVK/--help%v"},
         {"DVK/--help%v", "--help"},
         "revout.exe -q -p1.1 -q -q DVK/--help%v >TMP1.$$$\ndiff.exe -L --help\t1.1 TMP1.$$$ ./--help\n",
         banner + "DVK/--help%v\nretrieving revision 1.1\ndiff -r1.1 --help\n"},
        // An archive in the current folder named by a partner word.
        {{"-r1.1", "-r1.2", "a/-f", "-f%v"},
         {"-f%v"},
         "revout.exe -q -p1.1 -q -q ./-f%v >TMP1.$$$\nrevout.exe -q -p1.2 -q -q ./-f%v >TMP2.$$$\n"
         "diff.exe -L a/-f\t1.1 -L a/-f\t1.2 TMP1.$$$ TMP2.$$$\n",
         banner + "-f%v\nretrieving revision 1.1\nretrieving revision 1.2\ndiff -r1.1 -r1.2\n"},
    };
    for (const Case& c : cases) {
        Work work;
        // Every listed file, the working files included, gets the sample archive's text.
        for (const std::string& file : c.files) work.dir.write(file, sample_archive());
        DriverRun r = work.diff(c.args);
        std::string shown = testing::PrintToString(c.args);
        EXPECT_EQ(r.calls, c.calls) << shown;
        EXPECT_EQ(r.result.err, c.err) << shown;
        EXPECT_EQ(r.result.status, 0) << shown;
    }
}

TEST(DvkdiffCompare, EachFileArgumentHasItsPassAndTheWorstOutcomeDecides)
{
    struct Case {
        std::vector<std::string> args;
        const char* diff_statuses;
        int diff_runs;
        int status;
    };
    // DVK_DIFF_STATUS supplies one status per diff run, in order. A file with its archive word is
    // one pass and one diff run. h.c has no archive, so its pass runs no diff and makes the result
    // 2 wherever it comes. The worst status wins: 2 over 1 over 0, so "2,0" ends with 2.
    const Case cases[] = {
        // A partner word is part of its file's pass.
        {{"f.c", "f.c%v"}, "1", 1, 1}, {{"f.c%v", "f.c"}, "0", 1, 0}, {{"f.c", "g.c"}, "0,0", 2, 0},
        {{"f.c", "g.c"}, "0,1", 2, 1}, {{"f.c", "g.c"}, "1,0", 2, 1}, {{"f.c", "h.c"}, "1", 1, 2},
        {{"h.c", "f.c"}, "1", 1, 2},   {{"f.c", "g.c"}, "2,0", 2, 2},
    };
    for (const Case& c : cases) {
        Work work;
        work.dir.write("DVK/g.c%v", sample_archive());
        work.dir.write("g.c", "");
        DriverRun r = work.diff(c.args, {{"DVK_DIFF_STATUS", c.diff_statuses}});
        std::string shown = testing::PrintToString(c.args) + c.diff_statuses;
        // This counts the occurrences of "diff.exe" in the call log. Each search starts one
        // character past the last match.
        std::size_t runs = 0;
        for (std::size_t at = r.calls.find("diff.exe"); at != std::string::npos;
             at = r.calls.find("diff.exe", at + 1))
            ++runs;
        EXPECT_EQ(runs, static_cast<std::size_t>(c.diff_runs)) << shown;
        EXPECT_EQ(r.result.status, c.status) << shown;
        // Only g.c, which the test itself wrote, remains, so every temporary was removed.
        EXPECT_EQ(work.leftovers(), std::vector<std::string>{"g.c"}) << shown;
    }
}

TEST(DvkdiffCompare, APassThatFailsReportsAndTheNextOneStillRuns)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, std::optional<std::string>> env;
        std::string err;  // after the banner of f.c, when there is one
    };
    const std::string retrieving = "retrieving revision 1.3\n";
    // Each failure ends its pass with status 2 and removes the temporaries. A revout that exits 1
    // and one killed by signal 9 give the same "revout failed", and neither reaches diff. The diff
    // failure comes after the progress line.
    const Case cases[] = {
        {"no archive", {"h.c"}, {}, "dvkdiff error: DVK/h.c%v: No such file or directory\n"},
        {"no working file", {"gone.c"}, {}, "dvkdiff error: gone.c: No such file or directory\n"},
        {"unknown revision", {"-r2.1", "f.c"}, {}, "dvkdiff error: branch number 2 absent\n"},
        {"unbound name",
         {"-rnosuch", "f.c"},
         {},
         "dvkdiff error: Symbolic number nosuch is undefined.\n"},
        {"second revision",
         {"-r1.1", "-r1.0", "f.c"},
         {},
         "dvkdiff error: revision number 1.0 too low\n"},
        {"revout fails",
         {"f.c"},
         {{"DVK_REVOUT_STATUS", "1"}},
         retrieving + "dvkdiff error: revout failed\n"},
        {"revout killed",
         {"f.c"},
         {{"DVK_REVOUT_SIGNAL", "9"}},
         retrieving + "dvkdiff error: revout failed\n"},
        {"diff fails",
         {"f.c"},
         {{"DVK_DIFF_STATUS", "2"}},
         retrieving + "diff -r1.3 f.c\ndvkdiff error: diff failed\n"},
    };
    for (const Case& c : cases) {
        Work work;
        work.dir.write("DVK/gone.c%v", sample_archive());
        DriverRun r = work.diff(c.args, c.env);
        std::string name = c.args.back();
        std::string expected = c.err;
        // The banner follows the finding of an archive. h.c has none, so its error stands alone,
        // while gone.c has an archive but no working file and shows the banner first.
        if (name != "h.c") expected = banner + "DVK/" + name + "%v\n" + expected;
        EXPECT_EQ(r.result.err, expected) << c.what;
        EXPECT_EQ(r.result.status, 2) << c.what;
        EXPECT_TRUE(work.leftovers().empty()) << c.what;
    }
}

TEST(DvkdiffCompare, AFolderPartThatNamesAPlainFileIsNotFound)
{
    Work work;
    work.dir.write("x", "");
    // Because x is a plain file, x/f.c's archive x/DVK/f.c%v is not found, and the archive named
    // directly is not found either. Both passes report and no banner is printed.
    DriverRun r = work.diff({"x/f.c", "x/g.c%v"});
    EXPECT_EQ(r.result.err,
              "dvkdiff error: x/DVK/f.c%v: No such file or directory\n"
              "dvkdiff error: x/g.c%v: No such file or directory\n");
    // Nothing is run at all.
    EXPECT_EQ(r.calls, "");
    EXPECT_EQ(r.result.status, 2);
}

TEST(DvkdiffCompare, TheWorkingFileMustBeARegularFileUnlessTwoRevisionsAreCompared)
{
    Work work;
    std::filesystem::remove(work.dir / "f.c");
    std::filesystem::create_directory(work.dir / "f.c");
    work.dir.write("DVK/p.c%v", sample_archive());
    // A directory and a FIFO each stand where a working file should be.
    ASSERT_EQ(mkfifo((work.dir / "p.c").c_str(), 0600), 0);

    DriverRun r = work.diff({"f.c", "p.c"});
    EXPECT_EQ(r.result.err, banner + "DVK/f.c%v\ndvkdiff error: f.c isn't a regular file\n" +
                                banner + "DVK/p.c%v\ndvkdiff error: p.c isn't a regular file\n");
    // Both are rejected after the banner and before revout runs.
    EXPECT_EQ(r.calls, "");
    EXPECT_EQ(r.result.status, 2);

    std::filesystem::remove(work.dir / "f.c");
    // With two revisions, f.c may be missing altogether.
    r = work.diff({"-r1.1", "-r1.2", "f.c"});
    EXPECT_EQ(r.result.status, 0);
}

TEST(DvkdiffCompare, AnArchiveWithoutRevisionsIsAnErrorOfItsPass)
{
    // "head;" has no number and the archive has no deltas, so the pass fails after its banner with
    // "no revisions present".
    Work work("head;\naccess;\nsymbols;\nlocks;\n\ndesc\n@@\n");
    DriverRun r = work.diff({"f.c"});
    EXPECT_EQ(r.result.err, banner + "DVK/f.c%v\ndvkdiff error: no revisions present\n");
    EXPECT_EQ(r.result.status, 2);
}

TEST(DvkdiffCompare, ADiffThatCannotBeStartedHasFailed)
{
    Work work;
    ScratchDir holder;
    // PATH holds only revout.exe, so diff cannot be started. That is reported just like a diff
    // that exits with 2, after its progress line.
    DriverRun r = work.diff({"f.c"}, {{"PATH", standin_subset_dir(holder, {"revout.exe"})}});
    EXPECT_EQ(
        r.result.err,
        banner +
            "DVK/f.c%v\nretrieving revision 1.3\ndiff -r1.3 f.c\ndvkdiff error: diff failed\n");
    EXPECT_EQ(r.result.status, 2);
    EXPECT_TRUE(work.leftovers().empty());
}

TEST(DvkdiffCompare, ADiffWhoseReaderWentAwayEndsTheRunQuietlyWithStatus2)
{
    // More than a pipe holds, so that head has gone before diff is done; the
    // files after the first are never compared.
    std::string long_text;
    // Each line is 17 to 20 bytes, about 110 KB in all.
    for (int i = 0; i < 6000; ++i) long_text += "> changed line " + std::to_string(i) + "\n";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, std::optional<std::string>> env;
    };
    const std::map<std::string, std::optional<std::string>> killed = {
        {"DVK_DIFF_OUTPUT", long_text}, {"DVK_DIFF_STATUS", "1"}};
    std::map<std::string, std::optional<std::string>> failing = killed;
    // In this case diff outlives the closed pipe and fails by itself. dvkdiff must still end
    // quietly.
    failing["DVK_DIFF_IGNORE"] = "13";  // diff fails to write and says so itself
    const Case cases[] = {
        {"one file", {"f.c"}, killed},
        {"several files", {"f.c", "g.c", "f.c"}, killed},
        {"several files, diff failing on the closed pipe", {"f.c", "g.c"}, failing},
    };
    for (const Case& c : cases) {
        Work work;
        work.dir.write("DVK/g.c%v", sample_archive());
        work.dir.write("g.c", "");
        // stdout is piped into "head -1", which exits after one line.
        DriverRun r = work.diff(c.args, c.env, {.stdout_reader = {"head", "-1"}});
        EXPECT_EQ(r.result.out, "> changed line 0\n") << c.what;
        // No dvkdiff error follows the progress line: the closed reader ends the run silently,
        // with 2.
        EXPECT_EQ(r.result.err, banner + "DVK/f.c%v\nretrieving revision 1.3\ndiff -r1.3 f.c\n")
            << c.what;
        EXPECT_EQ(r.result.status, 2) << c.what;
        // g.c never shows up in the call log because the run ends with the first pass.
        EXPECT_EQ(r.calls.find("g.c"), std::string::npos) << c.what;
        EXPECT_EQ(work.leftovers(), std::vector<std::string>{"g.c"}) << c.what;
    }
}

TEST(DvkdiffFiles, ATemporaryFileSwappedForAnotherEndsTheRunWithStatus2)
{
    // A child swaps a temporary file for a link to a file of someone else's,
    // which diff would compare (or has compared) in its place. The run ends
    // there: the next file argument would use the same names.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, std::optional<std::string>> env;
        std::string err;  // after the banner of f.c
        std::string swapped;
    };
    const std::string aborted = "\ndvkdiff aborted\n";
    // If revout swaps its own output, the swap is found before diff runs, so f.c "is not
    // compared". If diff swaps TMP2 while it runs, the comparison has already happened, so its
    // differences "may be false". Either way the run aborts before g.c.
    const Case cases[] = {
        {"revout swaps its own output",
         {"-r1.1", "f.c", "g.c"},
         {{"DVK_REVOUT_LINK", "TMP1.$$$:victim"}, {"DVK_REVOUT_OUTPUT", "revision text\n"}},
         "retrieving revision 1.1\ndvkdiff error: TMP1.$$$ was replaced by another file; f.c is not compared" +
             aborted,
         "TMP1.$$$"},
        {"diff swaps a revision",
         {"-r1.1", "-r1.2", "f.c", "g.c"},
         {{"DVK_DIFF_LINK", "TMP2.$$$:victim"}},
         "retrieving revision 1.1\nretrieving revision 1.2\ndiff -r1.1 -r1.2\n"
         "dvkdiff error: TMP2.$$$ was replaced by another file; the differences shown for f.c may be false" +
             aborted,
         "TMP2.$$$"},
    };
    for (const Case& c : cases) {
        Work work;
        work.dir.write("DVK/g.c%v", sample_archive());
        work.dir.write("victim", "someone else's\n");
        DriverRun r = work.diff(c.args, c.env);
        EXPECT_EQ(r.result.err, banner + "DVK/f.c%v\n" + c.err) << c.what;
        EXPECT_EQ(r.result.status, 2) << c.what;
        EXPECT_EQ(r.calls.find("g.c"), std::string::npos) << c.what;
        // The victim file's text is left untouched.
        EXPECT_EQ(work.dir.read("victim"), "someone else's\n") << c.what;
        EXPECT_TRUE(std::filesystem::is_symlink(work.dir / c.swapped)) << c.what;
        // The swapped link stays in place. Every other temporary is removed.
        EXPECT_EQ(work.leftovers(), (std::vector<std::string>{c.swapped, "victim"})) << c.what;
    }
}

TEST(DvkdiffFiles, StandardOutputIntoAFileThatTheRunReadsIsRefusedBeforeAnythingRuns)
{
    // "dvkdiff f.c > f.c" would compare the file that diff writes into, and
    // ">> DVK/f.c%v" would leave text after the archive's last revision. The
    // whole run is checked before its first file: g.c's differences would
    // otherwise be in f.c's archive already.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string target;  // the file that standard output is
        OutputRoute route;
        bool append;      // ">>" rather than ">"
        std::string err;  // after "dvkdiff error: "
    };
    // Hard and symbolic links count the same as the name itself. An archive of a later file (f.c
    // after g.c) is refused before g.c's pass. When ">" has already emptied the working file, the
    // message says where its revisions still are.
    const Case cases[] = {
        {"the working file, emptied",
         {"-r1.1", "f.c"},
         "f.c",
         OutputRoute::Named,
         false,
         "standard output is f.c; not compared (the shell has emptied f.c; its checked-in revisions "
         "are in DVK/f.c%v)"},
        {"the working file through a hard link",
         {"f.c"},
         "f.c",
         OutputRoute::HardLink,
         true,
         "standard output is f.c; not compared"},
        {"the archive",
         {"-r1.1", "-r1.2", "f.c"},
         "DVK/f.c%v",
         OutputRoute::Named,
         true,
         "standard output is DVK/f.c%v; not compared"},
        {"the archive through a symbolic link",
         {"f.c%v"},
         "DVK/f.c%v",
         OutputRoute::SymbolicLink,
         true,
         "standard output is DVK/f.c%v; not compared"},
        {"the archive of a later file",
         {"g.c", "f.c"},
         "DVK/f.c%v",
         OutputRoute::Named,
         true,
         "standard output is DVK/f.c%v; not compared"},
    };
    for (const Case& c : cases) {
        Work work;
        work.dir.write("DVK/g.c%v", sample_archive());
        work.dir.write("g.c", "");
        // The target's text is read before the run so that append cases can show it was left
        // alone.
        std::string target = work.dir.read(c.target);
        std::string output = output_route(work.dir, c.target, c.route);
        DriverRun r = work.diff(c.args, {}, {.stdout_file = output, .stdout_append = c.append});
        EXPECT_EQ(r.result.err, "dvkdiff error: " + c.err + "\ndvkdiff aborted\n") << c.what;
        EXPECT_EQ(r.result.status, 2) << c.what;
        EXPECT_EQ(r.calls, "") << c.what;
        // Only appended targets keep their text; ">" has already truncated the others.
        if (c.append) {
            EXPECT_EQ(work.dir.read(c.target), target) << c.what;
        }
    }

    // Two revisions are compared without the working file, which may then
    // take their differences.
    Work work;
    // The output is appended to f.c. "working text\n" is f.c's text before the run.
    DriverRun r = work.diff({"-q", "-r1.1", "-r1.2", "f.c"}, {{"DVK_DIFF_OUTPUT", "< a\n"}},
                            {.stdout_file = (work.dir / "f.c").string(), .stdout_append = true});
    EXPECT_EQ(r.result.err, "");
    EXPECT_EQ(r.result.status, 0);
    EXPECT_EQ(work.dir.read("f.c"), "working text\n< a\n");
}

TEST(DvkdiffCompare, AnInterruptDuringASlowChildCleansUpAndEndsWithStatus2)
{
    for (bool quiet : {false, true}) {
        Work work;
        std::vector<std::string> args = {"-r1.1", "-r1.2", "f.c"};
        if (quiet) args.insert(args.begin(), "-q");
        // SIGINT arrives 1.5 s into a revout that sleeps 20 s, while the first revision is being
        // fetched.
        DriverRun r = work.diff(args, {{"DVK_REVOUT_SLEEP_MS", "20000"}},
                                {.signal_after_ms = 1500, .signal = SIGINT});
        // The interrupt notice starts with a newline. Quiet mode silences even this notice, yet
        // the cleanup still runs and the status is 2.
        EXPECT_EQ(
            r.result.err,
            quiet
                ? ""
                : banner + "DVK/f.c%v\nretrieving revision 1.1\n\nDVK: Interrupt.  Cleaning up.\n");
        EXPECT_EQ(r.result.status, 2);
        EXPECT_TRUE(work.leftovers().empty());
    }
}

// Someone cuts the archive shorter, or writes another over it in place, while
// revout fetches the revisions (here the stand-in does it): what was chosen
// and what was fetched may be of different archives, so nothing is compared.
TEST(DvkdiffCompare, AnArchiveChangedWhileItIsReadIsFatalAndNothingIsCompared)
{
    const std::string archive = sample_archive();
    std::string as_long = archive;
    // The first "1.1" becomes "1.9", which keeps the length the same.
    as_long.replace(as_long.find("1.1"), 3, "1.9");
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {archive.substr(0, archive.size() / 2), "archive was cut short while it was read"},
        {archive.substr(0, archive.size() - 1), "archive was cut short while it was read"},
        {as_long, "archive changed while it was read"},
        {archive + "\n", "archive changed while it was read"},
    };
    for (const auto& c : cases) {
        Work work;
        DriverRun r =
            work.diff({"-r1.1", "-r1.2", "f.c"}, {{"DVK_REVOUT_REWRITE", "DVK/f.c%v:" + c.text}});
        // Both revisions are fetched, but diff never runs.
        EXPECT_EQ(r.calls,
                  "revout.exe -q -p1.1 -q -q DVK/f.c%v >TMP1.$$$\n"
                  "revout.exe -q -p1.2 -q -q DVK/f.c%v >TMP2.$$$\n")
            << c.message;
        // The line number depends on where reading stopped, so it is matched with [0-9]+. The dots
        // are escaped for the regex.
        EXPECT_THAT(r.result.err,
                    testing::MatchesRegex(
                        banner +
                        "DVK/f\\.c%v\nretrieving revision 1\\.1\nretrieving revision 1\\.2\n"
                        "dvkdiff: DVK/f\\.c%v:[0-9]+: " +
                        c.message + "\ndvkdiff aborted\n"))
            << c.message;
        EXPECT_EQ(r.result.status, 2) << c.message;
        EXPECT_TRUE(work.leftovers().empty()) << c.message;
    }
}

}  // namespace
}  // namespace dvk::test
