// merge as a whole process: clean merges, conflicts, output to standard
// output, and file1 kept whole and unchanged on every failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "tests/support/process.h"

namespace dvk::test {
namespace {

namespace fs = std::filesystem;

const std::string usage = "merge usage: merge [-p] [-q] [-L label1 [-L label3 [-L label2]]] file1 file2 file3";
const std::string base_text = "one\ntwo\nthree\nfour\n";
const std::string mine_text = "one\nTWO\nthree\nfour\n";
const std::string theirs_text = "one\ntwo\nthree\nFOUR\n";
const std::string clashing_text = "one\n2\nthree\nfour\n";
const std::string merged_text = "one\nTWO\nthree\nFOUR\n";
const std::string conflict_text = "one\n<<<<<<< mine.c\nTWO\n=======\n2\n>>>>>>> 1.3\nthree\nfour\n";

// A folder with file1 (f.c), file2 (base) and file3 (other).
struct MergeFiles {
    ScratchDir dir;
    explicit MergeFiles(const std::string& other)
    {
        dir.write("f.c", mine_text);
        dir.write("base", base_text);
        dir.write("other", other);
    }
    RunResult merge(std::vector<std::string> options, const RunOptions& extra = {}) const
    {
        RunOptions run_options = extra;
        run_options.cwd = dir.path();
        for (const char* file : {"f.c", "base", "other"}) options.push_back(file);
        return run(program_path("merge"), options, run_options);
    }
};

TEST(Merge, CleanMergeReplacesFirstFileAndKeepsItsPermissions)
{
    MergeFiles files(theirs_text);
    fs::permissions(files.dir / "f.c", fs::perms(0640));
    RunResult r = files.merge({"-L", "mine.c", "-L", "1.3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(files.dir.read("f.c"), merged_text);
    EXPECT_EQ(fs::status(files.dir / "f.c").permissions(), fs::perms(0640));
    EXPECT_EQ(files.dir.files(), (std::vector<std::string>{"base", "f.c", "other"}));
}

TEST(Merge, ConflictsAreMarkedWithTheLabelsAndGiveStatus1)
{
    MergeFiles files(clashing_text);
    RunResult r = files.merge({"-L", "mine.c", "-L", "1.3", "-L", "1.1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "merge warning: conflicts during merge\n");
    EXPECT_EQ(files.dir.read("f.c"), conflict_text);

    MergeFiles quiet(clashing_text);
    r = quiet.merge({"-q", "-Lmine.c", "-L1.3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(quiet.dir.read("f.c"), conflict_text);
}

TEST(Merge, OutputOptionWritesTheResultAndLeavesFirstFileAlone)
{
    MergeFiles files(clashing_text);
    RunResult r = files.merge({"-p", "-L", "mine.c", "-L", "1.3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, conflict_text);
    EXPECT_EQ(files.dir.read("f.c"), mine_text);

    MergeFiles clean(theirs_text);
    r = clean.merge({"-pq", "-L", "mine.c", "-L", "1.3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, merged_text);
    EXPECT_EQ(r.err, "");
}

TEST(Merge, LabelsDefaultToTheFileNames)
{
    MergeFiles files(clashing_text);
    RunResult r = files.merge({"-p"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "one\n<<<<<<< f.c\nTWO\n=======\n2\n>>>>>>> other\nthree\nfour\n");
}

struct CommandLineCase {
    std::vector<std::string> args;
    std::string err;
};

TEST(Merge, BadCommandLinesGetTheirMessageAndStatus2)
{
    const CommandLineCase cases[] = {
        {{}, "merge error: three file names needed\n" + usage + "\nmerge aborted\n"},
        {{"a", "b"}, "merge error: three file names needed\n" + usage + "\nmerge aborted\n"},
        {{"a", "b", "c", "d"}, "merge error: three file names needed\n" + usage + "\nmerge aborted\n"},
        {{"-x", "a", "b", "c"}, "merge error: unknown option: -x\n" + usage + "\nmerge aborted\n"},
        {{"-pz", "a", "b", "c"}, "merge error: unknown option: -pz\n" + usage + "\nmerge aborted\n"},
        {{"-", "a", "b", "c"}, "merge error: unknown option: -\n" + usage + "\nmerge aborted\n"},
        {{"-L"}, "merge error: -L needs following argument\n" + usage + "\nmerge aborted\n"},
        {{"-L1", "-L2", "-L3", "-L4", "a", "b", "c"}, "merge error: too many -L options\n" + usage + "\nmerge aborted\n"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        RunResult r = run(program_path("merge"), c.args, {.cwd = dir.path()});
        std::string shown;
        for (auto& a : c.args) shown += a + " ";
        EXPECT_EQ(r.err, c.err) << shown;
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_TRUE(dir.files().empty()) << shown;
    }
}

TEST(Merge, FailuresLeaveFirstFileUnchangedAndNoFileBehind)
{
    // A missing first file is found before diff3 runs.
    {
        MergeFiles files(theirs_text);
        fs::remove(files.dir / "f.c");
        RunResult r = files.merge({});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "merge error: f.c: No such file or directory\nmerge aborted\n");
        EXPECT_EQ(files.dir.files(), (std::vector<std::string>{"base", "other"}));
    }
    // diff3 fails on a missing third file after it may have written output.
    {
        MergeFiles files(theirs_text);
        fs::remove(files.dir / "other");
        RunResult r = files.merge({});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "diff3: other: No such file or directory\nmerge error: diff3 failed\nmerge aborted\n");
        EXPECT_EQ(files.dir.read("f.c"), mine_text);
        EXPECT_EQ(files.dir.files(), (std::vector<std::string>{"base", "f.c"}));
    }
    // No diff3 to be found.
    {
        MergeFiles files(theirs_text);
        RunResult r = files.merge({}, {.env = {{"PATH", (files.dir / "nowhere").string()}}});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "merge error: can't run diff3\nmerge aborted\n");
        EXPECT_EQ(files.dir.read("f.c"), mine_text);
        EXPECT_EQ(files.dir.files(), (std::vector<std::string>{"base", "f.c", "other"}));
    }
    // A first file that is not a regular file.
    {
        MergeFiles files(theirs_text);
        fs::remove(files.dir / "f.c");
        fs::create_directory(files.dir / "f.c");
        RunResult r = files.merge({});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "merge error: f.c isn't a regular file\nmerge aborted\n");
    }
}

// A diff3 that writes half a result and then fails, or hangs until stopped.
void write_fake_diff3(const ScratchDir& dir, const std::string& body)
{
    dir.write("bin/diff3", "#!/bin/sh\necho half a result\n" + body + "\n");
    fs::permissions(dir / "bin/diff3", fs::perms(0755));
}

TEST(Merge, HalfWrittenResultNeverReachesFirstFile)
{
    MergeFiles files(theirs_text);
    write_fake_diff3(files.dir, "exit 2");
    RunResult r = files.merge({}, {.env = {{"PATH", (files.dir / "bin").string()}}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "merge error: diff3 failed\nmerge aborted\n");
    EXPECT_EQ(files.dir.read("f.c"), mine_text);
    EXPECT_EQ(files.dir.files(), (std::vector<std::string>{"base", "f.c", "other"}));
}

TEST(Merge, InterruptedMergeLeavesFirstFileAndNoPartialResult)
{
    MergeFiles files(theirs_text);
    write_fake_diff3(files.dir, "exec /bin/sleep 10");
    RunResult r = files.merge({}, {.env = {{"PATH", (files.dir / "bin").string()}},
                                   .signal_after_ms = 300,
                                   .signal = SIGTERM});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "\nDVK: Terminated.  Cleaning up.\n");
    EXPECT_EQ(files.dir.read("f.c"), mine_text);
    EXPECT_EQ(files.dir.files(), (std::vector<std::string>{"base", "f.c", "other"}));
}

TEST(Merge, ASignalForMergeAloneReachesDiff3AndIsActedOnWhenItHasEnded)
{
    // diff3 signals merge itself; merge passes the signal on, waits, and
    // only then removes its result: file1 is never replaced after status 2.
    const char* bodies[] = {
        "kill -TERM $PPID; exec /bin/sleep 10",
        "trap '' TERM; kill -TERM $PPID; /bin/sleep 0.2; echo more; exit 0",
    };
    for (const char* body : bodies) {
        MergeFiles files(theirs_text);
        write_fake_diff3(files.dir, body);
        RunResult r = files.merge({}, {.env = {{"PATH", (files.dir / "bin").string() + ":/bin:/usr/bin"}}});
        EXPECT_EQ(r.status, 2) << body;
        EXPECT_EQ(r.err, "\nDVK: Terminated.  Cleaning up.\n") << body;
        EXPECT_EQ(files.dir.read("f.c"), mine_text) << body;
        EXPECT_EQ(files.dir.files(), (std::vector<std::string>{"base", "f.c", "other"})) << body;
    }
}

TEST(Merge, AResultFileSwappedForALinkIsNotRenamedIntoPlace)
{
    MergeFiles files(theirs_text);
    files.dir.write("victim", "someone else's\n");
    write_fake_diff3(files.dir, "rm -f 'MRG1.$$$' && ln -s victim 'MRG1.$$$'");
    RunResult r = files.merge({}, {.env = {{"PATH", (files.dir / "bin").string() + ":/bin:/usr/bin"}}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "merge error: MRG1.$$$ was replaced by another file; f.c is unchanged\nmerge aborted\n");
    EXPECT_EQ(files.dir.read("f.c"), mine_text);
    EXPECT_EQ(files.dir.read("victim"), "someone else's\n");
    EXPECT_TRUE(fs::is_symlink(files.dir / "MRG1.$$$"));
}

TEST(Merge, ReadOnlyFirstFileIsRefusedUnlessTheResultGoesToOutput)
{
    if (geteuid() == 0) GTEST_SKIP() << "the superuser may write any file";
    MergeFiles files(theirs_text);
    fs::permissions(files.dir / "f.c", fs::perms(0444));
    RunResult r = files.merge({});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "merge error: f.c: Permission denied\nmerge aborted\n");
    EXPECT_EQ(files.dir.read("f.c"), mine_text);

    r = files.merge({"-p"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, merged_text);
}

}  // namespace
}  // namespace dvk::test
