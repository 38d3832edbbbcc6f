// dvkmerge as a whole process, with stand-ins for revout and merge.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>

#include "tests/support/process.h"
#include "tests/support/standin_run.h"

namespace dvk::test {
namespace {

// The usage line follows only the "no input file" and "unknown option" messages; errors about
// revision numbers and -V ranges end without it.
const std::string usage = "dvkmerge usage: dvkmerge -rrev1 [-rrev2] [-p] [-Vn] file";
// What f.c holds when dvkmerge leaves it alone; tests compare f.c with this after a refused or
// failed merge.
const std::string working_text = "working text\n";

// A work folder with DVK/f.c%v and the working file f.c.
struct Work : DriverWork {
    using DriverWork::DriverWork;
    // Runs dvkmerge in this work folder. The returned DriverRun holds the exit status, both output
    // streams and, in calls, one line for each child command started (revout.exe or merge.exe).
    DriverRun merge(const std::vector<std::string>& args,
                    const std::map<std::string, std::optional<std::string>>& env = {},
                    RunOptions options = {}) const
    {
        // options is taken by value, so it can be moved into run.
        return run("dvkmerge", args, env, std::move(options));
    }
};

// Every bad command line must end with status 2 before any child runs and before any file is made
// in the work folder.
TEST(DvkmergeCommandLine, BadCommandLinesGetTheirMessageAndStatus2)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The leading newline ends messages that carry none. For example, "no base revision number
    // given" followed by this gives "...given\ndvkmerge aborted\n".
    const std::string aborted = "\ndvkmerge aborted\n";
    // "-r" with nothing after it sets no base revision. "-p1.2 -q1.3 -r1.4" names three revisions,
    // because -p and -q followed by a number also give a revision. -V accepts only 3 to 5.
    const Case cases[] = {
        {{}, "dvkmerge error: no input file\n" + usage + aborted},
        {{"-r1.1", "-p"}, "dvkmerge error: no input file\n" + usage + aborted},
        {{"f.c"}, "dvkmerge error: no base revision number given" + aborted},
        {{"-r", "-p", "-q", "f.c"}, "dvkmerge error: no base revision number given" + aborted},
        {{"-r1.2", "-r1.3", "-r1.4", "f.c"}, "dvkmerge error: too many revision numbers" + aborted},
        {{"-p1.2", "-q1.3", "-r1.4", "f.c"}, "dvkmerge error: too many revision numbers" + aborted},
        {{"-", "f.c"}, "dvkmerge error: unknown option: -\n" + usage + aborted},
        {{"-c", "f.c"}, "dvkmerge error: unknown option: -c\n" + usage + aborted},
        {{"-R1.1", "f.c"}, "dvkmerge error: unknown option: -R1.1\n" + usage + aborted},
        {{"-kx", "f.c"}, "dvkmerge error: unknown option: -kx\n" + usage + aborted},
        {{"-V2", "f.c"}, "dvkmerge error: -V2 out of range 3..5" + aborted},
    };
    // A fresh Work for each case, so that leftovers() sees only what this case made.
    for (const Case& c : cases) {
        Work work;
        DriverRun r = work.merge(c.args);
        // Printing the arguments labels a failed expectation with the case it came from.
        std::string shown = testing::PrintToString(c.args);
        EXPECT_EQ(r.result.err, c.err) << shown;
        EXPECT_EQ(r.result.status, 2) << shown;
        // An empty calls record means neither revout nor merge was started.
        EXPECT_EQ(r.calls, "") << shown;
        EXPECT_TRUE(work.leftovers().empty()) << shown;
    }
}

// revout runs twice, writing the base revision to TMP1.$$$ and the second to TMP2.$$$. merge then
// gets labels and f.c, TMP1.$$$ and TMP2.$$$ in that order.
TEST(DvkmergeMerge, FetchesBothRevisionsAndRunsMergeOnTheWorkingFile)
{
    struct Case {
        std::vector<std::string> args;
        std::string revout, merge, progress;
    };
    const std::string retrieving = "retrieving revision ";
    // Each revout field is the text between the first "revout.exe -q " and the second "
    // DVK/f.c%v". For case one the full record is "revout.exe -q -p1.1 -q -q DVK/f.c%v
    // >TMP1.$$$\nrevout.exe -q -p1.2 -q -q DVK/f.c%v >TMP2.$$$\nmerge.exe -p -L f.c -L 1.2 ...".
    // In case three -kv -V4 replace "-q -q", and "rel" is the first revision and resolves to 1.2.
    // Without -p, merge gets no -p and the progress line lacks "; result to stdout".
    const Case cases[] = {
        {{"-p", "-r1.1", "-r1.2", "f.c"},
         "-p1.1 -q -q DVK/f.c%v >TMP1.$$$\nrevout.exe -q -p1.2 -q -q",
         "-p -L f.c -L 1.2 f.c TMP1.$$$ TMP2.$$$",
         "1.1\n" + retrieving +
             "1.2\nMerging differences between 1.1 and 1.2 into f.c; result to stdout\n"},
        // The second revision defaults to the head; -p with a revision is -p and -r.
        {{"-p1.1", "f.c"},
         "-p1.1 -q -q DVK/f.c%v >TMP1.$$$\nrevout.exe -q -p1.3 -q -q",
         "-p -L f.c -L 1.3 f.c TMP1.$$$ TMP2.$$$",
         "1.1\n" + retrieving +
             "1.3\nMerging differences between 1.1 and 1.3 into f.c; result to stdout\n"},
        {{"-kv", "-V4", "-rrel", "-r1.1", "f.c"},
         "-p1.2 -kv -V4 DVK/f.c%v >TMP1.$$$\nrevout.exe -q -p1.1 -kv -V4",
         "-L f.c -L 1.1 f.c TMP1.$$$ TMP2.$$$",
         "1.2\n" + retrieving + "1.1\nMerging differences between 1.2 and 1.1 into f.c\n"},
    };
    for (const Case& c : cases) {
        Work work;
        // DVK_MERGE_OUTPUT sets the text the merge run prints. Seeing "merged\n" on dvkmerge's own
        // output shows merge's output reaches it unchanged.
        DriverRun r = work.merge(c.args, {{"DVK_MERGE_OUTPUT", "merged\n"}});
        std::string shown = testing::PrintToString(c.args);
        EXPECT_EQ(r.calls,
                  "revout.exe -q " + c.revout + " DVK/f.c%v >TMP2.$$$\nmerge.exe " + c.merge + "\n")
            << shown;
        // The progress begins with the archive banner. Each revision fetched adds a "retrieving
        // revision" line, then one "Merging differences" line.
        EXPECT_EQ(r.result.err, "DVK file: DVK/f.c%v\n" + retrieving + c.progress) << shown;
        EXPECT_EQ(r.result.out, "merged\n") << shown;
        EXPECT_EQ(r.result.status, 0) << shown;
        EXPECT_TRUE(work.leftovers().empty()) << shown;
    }
}

// A working file whose name starts with "-" or "+" reaches merge as "./-f" so it cannot be read as
// an option. The -L label keeps the plain name. A name that already has a slash, like "a/-f", is
// passed as it is. An archive found in the current folder as "-f%v" is given to revout as
// "./-f%v".
TEST(DvkmergeMerge, NamesThatLookLikeOptionsReachTheChildrenAsPaths)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> files;  // made in the work folder with the sample archive's text
        std::string calls, into;
    };
    const Case cases[] = {
        {{"-r1.1", "-r1.2", "DVK/-f%v"},
         {"DVK/-f%v", "-f"},
         "revout.exe -q -p1.1 -q -q DVK/-f%v >TMP1.$$$\nrevout.exe -q -p1.2 -q -q DVK/-f%v >TMP2.$$$\n"
         "merge.exe -L -f -L 1.2 ./-f TMP1.$$$ TMP2.$$$\n",
         "-f"},
        // An archive in the current folder named by a partner word.
        {{"-r1.1", "-r1.2", "a/-f", "-f%v"},
         {"-f%v", "a/-f"},
         "revout.exe -q -p1.1 -q -q ./-f%v >TMP1.$$$\nrevout.exe -q -p1.2 -q -q ./-f%v >TMP2.$$$\n"
         "merge.exe -L a/-f -L 1.2 a/-f TMP1.$$$ TMP2.$$$\n",
         "a/-f"},
        {{"-r1.1", "-r1.2", "DVK/+f%v"},
         {"DVK/+f%v", "+f"},
         "revout.exe -q -p1.1 -q -q DVK/+f%v >TMP1.$$$\nrevout.exe -q -p1.2 -q -q DVK/+f%v >TMP2.$$$\n"
         "merge.exe -L +f -L 1.2 ./+f TMP1.$$$ TMP2.$$$\n",
         "+f"},
    };
    for (const Case& c : cases) {
        Work work;
        // Every listed file, the working file included, gets the sample archive's text; only the
        // paths matter here.
        for (const std::string& file : c.files) work.dir.write(file, sample_archive());
        DriverRun r = work.merge(c.args);
        std::string shown = testing::PrintToString(c.args);
        EXPECT_EQ(r.calls, c.calls) << shown;
        // The banner names the first listed file, which is the archive dvkmerge chose.
        EXPECT_EQ(r.result.err, "DVK file: " + c.files[0] +
                                    "\nretrieving revision 1.1\nretrieving revision 1.2\n"
                                    "Merging differences between 1.1 and 1.2 into " +
                                    c.into + "\n")
            << shown;
        EXPECT_EQ(r.result.status, 0) << shown;
    }
}

// "-qrel" is -q together with the revision "rel" (1.2 here). The second revision defaults to the
// head, 1.3. -q reaches merge as its first option and silences all of dvkmerge's own progress, the
// banner included.
TEST(DvkmergeMerge, QuietModeReachesMergeAndSilencesProgress)
{
    Work work(sample_archive("locks;\n", "head 1.3;\nbranch 1;\n"));
    DriverRun r = work.merge({"-qrel", "f.c"});
    EXPECT_EQ(r.calls,
              "revout.exe -q -p1.2 -q -q DVK/f.c%v >TMP1.$$$\n"
              "revout.exe -q -p1.3 -q -q DVK/f.c%v >TMP2.$$$\n"
              "merge.exe -q -L f.c -L 1.3 f.c TMP1.$$$ TMP2.$$$\n");
    EXPECT_EQ(r.result.err, "");
    EXPECT_EQ(r.result.status, 0);
}

// merge status 1 passes through as dvkmerge's status with no error. Status 2 and death by signal 9
// are both reported as "merge failed", with status 2. A failing revout stops the run before merge
// starts.
TEST(DvkmergeMerge, MergeStatusBecomesTheExitStatusAndAFailedChildIsFatal)
{
    struct Case {
        std::map<std::string, std::optional<std::string>> env;
        int status;
        std::string err;  // after the progress lines that were printed
        int revout_runs;
        bool merged;
    };
    const std::string both = "retrieving revision 1.1\nretrieving revision 1.2\n";
    const std::string merging = "Merging differences between 1.1 and 1.2 into f.c\n";
    const std::string aborted = "\ndvkmerge aborted\n";
    // With DVK_REVOUT_STATUS "1" the first revout fails, so only one progress line shows and
    // revout ran once. With "0,3" the first run succeeds and the second fails, so both lines show
    // and revout ran twice.
    const Case cases[] = {
        {{{"DVK_MERGE_STATUS", "1"}}, 1, both + merging, 2, true},
        {{{"DVK_MERGE_STATUS", "2"}},
         2,
         both + merging + "dvkmerge error: merge failed" + aborted,
         2,
         true},
        {{{"DVK_MERGE_SIGNAL", "9"}},
         2,
         both + merging + "dvkmerge error: merge failed" + aborted,
         2,
         true},
        {{{"DVK_REVOUT_STATUS", "1"}},
         2,
         "retrieving revision 1.1\ndvkmerge error: revout failed" + aborted,
         1,
         false},
        {{{"DVK_REVOUT_STATUS", "0,3"}},
         2,
         both + "dvkmerge error: revout failed" + aborted,
         2,
         false},
    };
    for (const Case& c : cases) {
        Work work;
        DriverRun r = work.merge({"-r1.1", "-r1.2", "f.c"}, c.env);
        std::string shown = testing::PrintToString(c.env);
        EXPECT_EQ(r.result.err, "DVK file: DVK/f.c%v\n" + c.err) << shown;
        EXPECT_EQ(r.result.status, c.status) << shown;
        // Counts "revout.exe" in the calls record by searching again from one past each match.
        int revout_runs = 0;
        for (std::size_t at = r.calls.find("revout.exe"); at != std::string::npos;
             at = r.calls.find("revout.exe", at + 1))
            ++revout_runs;
        EXPECT_EQ(revout_runs, c.revout_runs) << shown;
        EXPECT_EQ(r.calls.find("merge.exe") != std::string::npos, c.merged) << shown;
        // Even after a failed child, both temporary files are gone.
        EXPECT_TRUE(work.leftovers().empty()) << shown;
    }
}

// PATH is a folder holding only revout.exe, so merge.exe cannot be started. That is reported like
// a failed merge. -q leaves the error as the only text on standard error.
TEST(DvkmergeMerge, AMergeThatCannotBeStartedHasFailed)
{
    Work work;
    // holder must outlive the run, because PATH points into it.
    ScratchDir holder;
    DriverRun r =
        work.merge({"-q", "-r1.1", "f.c"}, {{"PATH", standin_subset_dir(holder, {"revout.exe"})}});
    EXPECT_EQ(r.result.err, "dvkmerge error: merge failed\ndvkmerge aborted\n");
    EXPECT_EQ(r.result.status, 2);
    EXPECT_TRUE(work.leftovers().empty());
}

// "-r1.2 -rrel" names 1.2 twice, so no child runs. With -p the working file is copied to standard
// output unchanged. Status is 2 either way, and the message has no "aborted" line.
TEST(DvkmergeMerge, MergingARevisionWithItselfIsAnErrorThatCopiesTheWorkingFileWithP)
{
    // Runs once without -p and once with it; only the standard output differs.
    for (bool print : {false, true}) {
        Work work;
        std::vector<std::string> args = {"-r1.2", "-rrel", "f.c"};
        if (print) args.insert(args.begin(), "-p");
        DriverRun r = work.merge(args);
        EXPECT_EQ(
            r.result.err,
            "DVK file: DVK/f.c%v\ndvkmerge error: merging revision 1.2 to itself (no change)\n");
        EXPECT_EQ(r.result.out, print ? working_text : "");
        EXPECT_EQ(r.result.status, 2);
        EXPECT_EQ(r.calls, "");
        EXPECT_EQ(work.dir.read("f.c"), working_text);
        EXPECT_TRUE(work.leftovers().empty());
    }
}

// -p1.3 with the head 1.3 as default second revision is a merge with itself, so the working file
// is copied out. Writing to /dev/full fails, and that failure must add its own fatal error rather
// than pass silently.
TEST(DvkmergeMerge, TheCopyOfTheWorkingFileMustReachTheOutput)
{
    Work work;
    DriverRun r = work.merge({"-p1.3", "f.c"}, {}, {.stdout_file = "/dev/full"});
    EXPECT_EQ(r.result.err,
              "DVK file: DVK/f.c%v\ndvkmerge error: merging revision 1.3 to itself (no change)\n"
              "dvkmerge error: input/output error; is the file system full?\ndvkmerge aborted\n");
    EXPECT_EQ(r.result.status, 2);
}

// A working file and its archive name (f.c and f.c%v, in either order) form one pair without a
// warning. A third word, or an unrelated file such as g.c, adds the "too many arguments" warning.
// Only f.c is merged, against the head 1.3.
TEST(DvkmergeMerge, OneFileIsMergedAndFurtherWordsAreOnlyWarnedAbout)
{
    struct Case {
        std::vector<std::string> args;
        std::string warning;
    };
    const std::string warning = "dvkmerge warning: too many arguments\n";
    const Case cases[] = {
        {{"-r1.1", "f.c", "f.c%v"}, ""},
        {{"-r1.1", "f.c%v", "f.c"}, ""},
        {{"-r1.1", "f.c", "g.c"}, warning},
        {{"-r1.1", "f.c", "f.c%v", "g.c"}, warning},
    };
    for (const Case& c : cases) {
        Work work;
        DriverRun r = work.merge(c.args);
        std::string shown = testing::PrintToString(c.args);
        EXPECT_THAT(r.result.err, testing::StartsWith(c.warning + "DVK file: DVK/f.c%v\n"))
            << shown;
        EXPECT_THAT(r.calls, testing::EndsWith("merge.exe -L f.c -L 1.3 f.c TMP1.$$$ TMP2.$$$\n"))
            << shown;
        EXPECT_EQ(r.result.status, 0) << shown;
    }
}

// Each case fails before any child runs and leaves f.c as it was. Missing archive, missing working
// file and an archive without revisions end with "aborted". Unknown revision numbers end with
// their message alone.
TEST(DvkmergeMerge, TroubleWithTheFileOrItsRevisionsEndsWithStatus2)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string archive_text;
        std::string err;
    };
    const std::string banner = "DVK file: DVK/f.c%v\n";
    const std::string aborted = "\ndvkmerge aborted\n";
    // "no archive" fails before the banner. "quiet is no flag" reads -qp as -q plus revision "p",
    // and quiet mode drops the banner. The others print the banner first.
    const Case cases[] = {
        {"no archive",
         {"-r1.1", "g.c"},
         sample_archive(),
         "dvkmerge error: DVK/g.c%v: No such file or directory\n"},
        {"no working file",
         {"-r1.1", "gone.c"},
         sample_archive(),
         "DVK file: DVK/gone.c%v\ndvkmerge error: gone.c: No such file or directory\ndvkmerge aborted\n"},
        {"no revisions",
         {"-r1.1", "f.c"},
         "head;\naccess;\nsymbols;\nlocks;\n\ndesc\n@@\n",
         banner + "dvkmerge error: no revisions present" + aborted},
        {"unknown base",
         {"-r2.1", "f.c"},
         sample_archive(),
         banner + "dvkmerge error: branch number 2 absent\n"},
        {"unknown second",
         {"-r1.1", "-rnosuch", "f.c"},
         sample_archive(),
         banner + "dvkmerge error: Symbolic number nosuch is undefined.\n"},
        {"quiet is no flag",
         {"-qp", "f.c"},
         sample_archive(),
         "dvkmerge error: Symbolic number p is undefined.\n"},
    };
    for (const Case& c : cases) {
        Work work(c.archive_text);
        // Written for every case, so only "no working file" finds an archive for gone.c while
        // gone.c itself is missing.
        work.dir.write("DVK/gone.c%v", sample_archive());
        DriverRun r = work.merge(c.args);
        EXPECT_EQ(r.result.err, c.err) << c.what;
        EXPECT_EQ(r.result.status, 2) << c.what;
        EXPECT_EQ(r.calls, "") << c.what;
        EXPECT_EQ(work.dir.read("f.c"), working_text) << c.what;
        EXPECT_TRUE(work.leftovers().empty()) << c.what;
    }
}

// Folders and named pipes are refused before any revout or merge runs. Without -p a folder fails
// first when opened for writing, giving "Is a directory" and "aborted". With -p, and for a named
// pipe either way, the message is "isn't a regular file" with no "aborted" line.
TEST(DvkmergeMerge, AWorkingFileThatIsNotARegularFileIsRefusedBeforeAnyChildRuns)
{
    struct Case {
        const char* what;
        bool print;
        std::string err;  // after the banner
    };
    const std::string not_regular = "dvkmerge error: f.c isn't a regular file\n";
    const Case cases[] = {
        // Opening a folder for writing fails first.
        {"folder", false, "dvkmerge error: f.c: Is a directory\ndvkmerge aborted\n"},
        {"folder", true, not_regular},
        // merge's diff3 would wait forever on a named pipe.
        {"named pipe", false, not_regular},
        {"named pipe", true, not_regular},
    };
    for (const Case& c : cases) {
        Work work;
        // f.c is removed so that a folder or a named pipe can take its name.
        std::filesystem::remove(work.dir / "f.c");
        // c.what is a const char*, so it is made a std::string to compare text rather than
        // pointers.
        if (c.what == std::string("folder"))
            std::filesystem::create_directory(work.dir / "f.c");
        else
            ASSERT_EQ(mkfifo((work.dir / "f.c").c_str(), 0600), 0);
        std::vector<std::string> args = {"-r1.1", "f.c"};
        if (c.print) args.insert(args.begin(), "-p");
        DriverRun r = work.merge(args);
        std::string shown = std::string(c.what) + (c.print ? " -p" : "");
        EXPECT_EQ(r.result.err, "DVK file: DVK/f.c%v\n" + c.err) << shown;
        EXPECT_EQ(r.result.status, 2) << shown;
        EXPECT_EQ(r.calls, "") << shown;
        EXPECT_TRUE(work.leftovers().empty()) << shown;
    }
}

// The working file is the second file opened, after the archive.
TEST(DvkmergeMerge, AWorkingFileThatCannotBeWrittenIsFatalUnlessTheResultGoesToTheOutput)
{
    // DVK_FAIL makes the second open fail with EACCES. This is the working file, so the run ends
    // before any child starts.
    Work work;
    DriverRun r = work.merge({"-r1.1", "f.c"}, {{"DVK_FAIL", "open:2:EACCES"}});
    EXPECT_EQ(r.result.err,
              "DVK file: DVK/f.c%v\ndvkmerge error: f.c: Permission denied\ndvkmerge aborted\n");
    EXPECT_EQ(r.result.status, 2);
    EXPECT_EQ(r.calls, "");

    // A read-only f.c does not stop -p, because the result goes to standard output and f.c is only
    // read.
    std::filesystem::permissions(work.dir / "f.c", std::filesystem::perms(0444));
    // The second run reuses the same work folder, whose f.c still holds the working text.
    r = work.merge({"-p", "-r1.1", "f.c"});
    EXPECT_THAT(r.calls, testing::EndsWith("merge.exe -p -L f.c -L 1.3 f.c TMP1.$$$ TMP2.$$$\n"));
    EXPECT_EQ(r.result.status, 0);
}

// merge sleeps for 20 seconds and SIGINT arrives after 1.5 seconds, so the signal lands while
// merge runs. dvkmerge reports the interrupt after a blank line, ends with status 2 and removes
// both temporary files.
TEST(DvkmergeMerge, AnInterruptDuringASlowMergeCleansUpAndEndsWithStatus2)
{
    Work work;
    DriverRun r = work.merge({"-r1.1", "f.c"}, {{"DVK_MERGE_SLEEP_MS", "20000"}},
                             {.signal_after_ms = 1500, .signal = SIGINT});
    EXPECT_EQ(
        r.result.err,
        "DVK file: DVK/f.c%v\nretrieving revision 1.1\nretrieving revision 1.3\n"
        "Merging differences between 1.1 and 1.3 into f.c\n\nDVK: Interrupt.  Cleaning up.\n");
    EXPECT_EQ(r.result.status, 2);
    EXPECT_TRUE(work.leftovers().empty());
}

// Progress of a run merging 1.1 into f.c against the head 1.3 without -p, shared by the tests
// below.
const std::string merging =
    "DVK file: DVK/f.c%v\nretrieving revision 1.1\nretrieving revision 1.3\n"
    "Merging differences between 1.1 and 1.3 into f.c\n";

TEST(DvkmergeFiles, ATemporaryFileSwappedDuringRevoutIsNotWrittenThroughAndNothingIsMerged)
{
    // The first revout run swaps a temporary file (its own output, or the
    // one made for the second revision) for a link to a file of someone
    // else's. revout still writes into the file that was made; the swap is
    // found when it ends, and merge never runs.
    for (const std::string swapped : {"TMP1.$$$", "TMP2.$$$"}) {
        // Each swapped file is tried both with -p and with -q. The swap is caught either way, and
        // only the first revout has run.
        for (const char* option : {"-p", "-q"}) {
            Work work;
            work.dir.write("victim", "not to be written\n");
            DriverRun r =
                work.merge({option, "-r1.1", "f.c"}, {{"DVK_REVOUT_LINK", swapped + ":victim"},
                                                      {"DVK_REVOUT_OUTPUT", "revision text\n"}});
            std::string shown = swapped + " " + option;
            EXPECT_EQ(r.result.status, 2) << shown;
            EXPECT_THAT(r.result.err,
                        testing::EndsWith("dvkmerge error: " + swapped +
                                          " was replaced by another file; f.c is unchanged\n"
                                          "dvkmerge aborted\n"))
                << shown;
            // Only the first revout ran; the swap ends the run before the second revout starts.
            EXPECT_EQ(r.calls, "revout.exe -q -p1.1 -q -q DVK/f.c%v >TMP1.$$$\n") << shown;
            EXPECT_EQ(work.dir.read("victim"), "not to be written\n") << shown;
            EXPECT_EQ(work.dir.read("f.c"), working_text) << shown;
            // The planted link is not ours to remove; what was made is gone.
            EXPECT_TRUE(std::filesystem::is_symlink(work.dir / swapped)) << shown;
            // The work folder keeps the planted link and victim; the other temporary file was
            // removed.
            EXPECT_EQ(work.leftovers(), (std::vector<std::string>{swapped, "victim"})) << shown;
        }
    }
}

TEST(DvkmergeFiles, ATemporaryFileSwappedWhileMergeRunsIsReported)
{
    // merge's stand-in swaps the second revision's file for a link to a
    // file of someone else's, as if before merge could take note of it.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, std::optional<std::string>> env;
        int status;
        std::string err;  // after the progress lines
        std::string working;
    };
    const std::string merged = "merged text\n";
    const std::string swap = "TMP2.$$$:victim";
    // With -p, or when merge did not write f.c, the swap is fatal and f.c keeps its text. When
    // merge has already replaced f.c, the run ends with status 0 and a warning instead.
    const Case cases[] = {
        {"result to standard output",
         {"-p", "-r1.1", "f.c"},
         {{"DVK_MERGE_LINK", swap}},
         2,
         "dvkmerge error: TMP2.$$$ was replaced by another file; the merged text shown may be false\n"
         "dvkmerge aborted\n",
         working_text},
        {"working file not replaced",
         {"-r1.1", "f.c"},
         {{"DVK_MERGE_LINK", swap}},
         2,
         "dvkmerge error: TMP2.$$$ was replaced by another file; f.c is unchanged\ndvkmerge aborted\n",
         working_text},
        // The new text cannot be taken back: status 2 would claim the old.
        {"working file replaced",
         {"-r1.1", "f.c"},
         {{"DVK_MERGE_LINK", swap}, {"DVK_MERGE_REPLACE", "f.c:" + merged}},
         0,
         "dvkmerge warning: TMP2.$$$ was replaced by another file while f.c was merged; its new text may be "
         "false\n",
         merged},
    };
    for (const Case& c : cases) {
        Work work;
        work.dir.write("victim", "someone else's\n");
        DriverRun r = work.merge(c.args, c.env);
        std::string progress = merging;
        // For -p runs, "; result to stdout" is inserted before the final newline of the Merging
        // line.
        if (c.args[0] == "-p") progress.insert(progress.size() - 1, "; result to stdout");
        EXPECT_EQ(r.result.err, progress + c.err) << c.what;
        EXPECT_EQ(r.result.status, c.status) << c.what;
        EXPECT_EQ(work.dir.read("f.c"), c.working) << c.what;
        EXPECT_EQ(work.dir.read("victim"), "someone else's\n") << c.what;
        // The planted TMP2.$$$ link is left alone along with victim; TMP1.$$$ has been removed.
        EXPECT_EQ(work.leftovers(), (std::vector<std::string>{"TMP2.$$$", "victim"})) << c.what;
    }
}

TEST(DvkmergeFiles, StandardOutputIntoTheWorkingFileOrTheArchiveIsRefusedBeforeAnythingIsRead)
{
    // "dvkmerge -p ... > f.c": the merge would read its own growing output.
    struct Case {
        const char* what;
        std::string output;  // relative to the work folder
        OutputRoute route;
        bool append;      // ">>" rather than ">"
        std::string err;  // after "dvkmerge error: "
    };
    const Case cases[] = {
        {"emptied by the shell", "f.c", OutputRoute::Named, false,
         "standard output is f.c; not merged (the shell has emptied f.c; its checked-in revisions are in "
         "DVK/f.c%v)"},
        {"appended to", "f.c", OutputRoute::Named, true, "standard output is f.c; not merged"},
        {"a hard link to the working file", "f.c", OutputRoute::HardLink, true,
         "standard output is f.c; not merged"},
        {"the file that a linked working file leads to", "real.c", OutputRoute::Named, true,
         "standard output is f.c; not merged"},
        {"the archive", "DVK/f.c%v", OutputRoute::Named, true,
         "standard output is DVK/f.c%v; not merged"},
        // Read, the emptied archive would be reported as no archive at all.
        {"the archive emptied through a symbolic link", "DVK/f.c%v", OutputRoute::SymbolicLink,
         false, "standard output is DVK/f.c%v; not merged (the shell has emptied DVK/f.c%v)"},
    };
    for (const Case& c : cases) {
        for (const char* option : {"-p", "-q"}) {
            Work work;
            // f.c becomes a symbolic link to real.c. Output into real.c must still be seen as f.c
            // and named that way.
            if (c.output == "real.c") {
                std::filesystem::rename(work.dir / "f.c", work.dir / "real.c");
                std::filesystem::create_symlink("real.c", work.dir / "f.c");
            }
            // The archive text is saved so that append cases can show it was not changed.
            std::string archive = work.dir.read("DVK/f.c%v");
            DriverRun r = work.merge({option, "-r1.1", "f.c"}, {},
                                     {.stdout_file = output_route(work.dir, c.output, c.route),
                                      .stdout_append = c.append});
            std::string shown = std::string(c.what) + " " + option;
            EXPECT_EQ(r.result.err, "dvkmerge error: " + c.err + "\ndvkmerge aborted\n") << shown;
            EXPECT_EQ(r.result.status, 2) << shown;
            EXPECT_EQ(r.calls, "") << shown;
            // Only ">>" leaves contents to compare; with ">" the shell has emptied the file, as
            // the message says.
            if (c.append) {
                EXPECT_EQ(work.dir.read("DVK/f.c%v"), archive) << shown;
                EXPECT_EQ(work.dir.read("f.c"), working_text) << shown;
            }
            std::vector<std::string> left;
            // Any route other than Named leaves an entry named "out" in the work folder, and the
            // real.c case leaves real.c.
            if (c.route != OutputRoute::Named) left.push_back("out");
            if (c.output == "real.c") left.push_back("real.c");
            EXPECT_EQ(work.leftovers(), left) << shown;
        }
    }
}

// With head -1 reading dvkmerge's output, the pipe closes while merge still writes. Whether merge
// dies of that or fails to write and says so, dvkmerge adds nothing of its own and ends with
// status 2.
TEST(DvkmergeMerge, AMergeWhoseReaderWentAwayEndsQuietlyWithStatus2)
{
    // More than a pipe holds, so that head has gone before merge is done.
    std::string long_text;
    for (int i = 0; i < 6000; ++i) long_text += "merged line " + std::to_string(i) + "\n";
    struct Case {
        const char* what;
        std::map<std::string, std::optional<std::string>> env;
    };
    const Case cases[] = {
        {"killed by the closed pipe", {{"DVK_MERGE_OUTPUT", long_text}}},
        // merge ignores the signal, fails to write and says so itself.
        {"failing on the closed pipe",
         {{"DVK_MERGE_OUTPUT", long_text}, {"DVK_MERGE_IGNORE", "13"}}},
    };
    for (const Case& c : cases) {
        Work work;
        // head prints only the first line, so result.out is the first merged line.
        DriverRun r = work.merge({"-p", "-r1.1", "f.c"}, c.env, {.stdout_reader = {"head", "-1"}});
        EXPECT_EQ(r.result.out, "merged line 0\n") << c.what;
        EXPECT_EQ(r.result.err,
                  "DVK file: DVK/f.c%v\nretrieving revision 1.1\nretrieving revision 1.3\n"
                  "Merging differences between 1.1 and 1.3 into f.c; result to stdout\n")
            << c.what;
        EXPECT_EQ(r.result.status, 2) << c.what;
        EXPECT_TRUE(work.leftovers().empty()) << c.what;
    }
}

// Each case sends dvkmerge a signal during merge. Status 2 comes only where f.c was left
// unchanged. When merge ignored the signal and still replaced f.c, the message says so and merge's
// own status 1 is kept.
TEST(DvkmergeMerge, AStopSignalWaitsForMergeAndStatus2MeansTheWorkingFileIsUntouched)
{
    // merge's stand-in signals dvkmerge; dvkmerge passes the signal on and
    // waits for merge to end before it cleans up.
    struct Case {
        const char* what;
        std::map<std::string, std::optional<std::string>> env;
        std::string err;
        int status;
        std::string working;
    };
    const std::string merged = "merged text\n";
    // Signal 15 is reported as "Terminated", 1 as "Hangup" and 2 as "Interrupt". Only the Hangup
    // case adds "after f.c was merged", because only there did merge write f.c.
    const Case cases[] = {
        {"merge ends from the signal before it writes",
         {{"DVK_MERGE_PARENT_SIGNAL", "15"},
          {"DVK_MERGE_SLEEP_MS", "30000"},
          {"DVK_MERGE_REPLACE", "f.c:" + merged}},
         merging + "\nDVK: Terminated.  Cleaning up.\n",
         2,
         working_text},
        {"merge ignores the signal and replaces the file",
         {{"DVK_MERGE_IGNORE", "1"},
          {"DVK_MERGE_PARENT_SIGNAL", "1"},
          {"DVK_MERGE_SLEEP_MS", "200"},
          {"DVK_MERGE_REPLACE", "f.c:" + merged},
          {"DVK_MERGE_STATUS", "1"}},
         merging + "\nDVK: Hangup after f.c was merged.  Cleaning up.\n",
         1,
         merged},
        {"merge ignores the signal and ends without writing",
         {{"DVK_MERGE_IGNORE", "2"},
          {"DVK_MERGE_PARENT_SIGNAL", "2"},
          {"DVK_MERGE_SLEEP_MS", "200"}},
         merging + "\nDVK: Interrupt.  Cleaning up.\n",
         2,
         working_text},
    };
    for (const Case& c : cases) {
        Work work;
        DriverRun r = work.merge({"-r1.1", "f.c"}, c.env);
        EXPECT_EQ(r.result.err, c.err) << c.what;
        EXPECT_EQ(r.result.status, c.status) << c.what;
        EXPECT_EQ(work.dir.read("f.c"), c.working) << c.what;
        EXPECT_TRUE(work.leftovers().empty()) << c.what;
    }
}

// Someone cuts the archive shorter, or writes another over it in place, while
// revout fetches the revisions (here the stand-in does it): what was chosen
// and what was fetched may be of different archives, so nothing is merged.
TEST(DvkmergeMerge, AnArchiveChangedWhileItIsReadIsFatalAndNothingIsMerged)
{
    // The two rewrites differ by one character: one drops the last character of the archive, the
    // other adds a newline.
    const std::string archive = sample_archive();
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {archive.substr(0, archive.size() - 1), "archive was cut short while it was read"},
        {archive + "\n", "archive changed while it was read"},
    };
    for (const auto& c : cases) {
        // Runs with and without -p; either way nothing reaches standard output and f.c keeps its
        // text.
        for (bool print : {false, true}) {
            Work work;
            std::vector<std::string> args = {"-r1.1", "-r1.2", "f.c"};
            if (print) args.insert(args.begin(), "-p");
            DriverRun r = work.merge(args, {{"DVK_REVOUT_REWRITE", "DVK/f.c%v:" + c.text}});
            EXPECT_THAT(r.calls, testing::Not(testing::HasSubstr("merge.exe"))) << c.message;
            // Only the end of the message is fixed; the part before ": " is not checked here.
            EXPECT_THAT(r.result.err, testing::EndsWith(": " + c.message + "\ndvkmerge aborted\n"))
                << c.message;
            EXPECT_EQ(r.result.out, "") << c.message;
            EXPECT_EQ(r.result.status, 2) << c.message;
            EXPECT_EQ(work.dir.read("f.c"), working_text) << c.message;
            EXPECT_TRUE(work.leftovers().empty()) << c.message;
        }
    }
}

}  // namespace
}  // namespace dvk::test
