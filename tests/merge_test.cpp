// merge as a whole process: clean merges, conflicts, output to standard
// output, and file1 kept whole and unchanged on every failure.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <functional>

#include "tests/support/process.h"

namespace dvk::test {
namespace {

namespace fs = std::filesystem;

// Every command-line error below ends with this line, followed by "merge aborted".
const std::string usage =
    "merge usage: merge [-p] [-q] [-L label1 [-L label3 [-L label2]]] file1 file2 file3";
const std::string base_text = "one\ntwo\nthree\nfour\n";
// Mine changes line two and theirs changes line four. These changes do not overlap, so merged_text
// holds both.
const std::string mine_text = "one\nTWO\nthree\nfour\n";
const std::string theirs_text = "one\ntwo\nthree\nFOUR\n";
// This changes line two as mine does, but differently, so merging it with mine gives a conflict.
const std::string clashing_text = "one\n2\nthree\nfour\n";
const std::string merged_text = "one\nTWO\nthree\nFOUR\n";
// The first -L labels file1's lines and the second labels file3's. No third label appears, because
// this output has no section for the base text.
const std::string conflict_text =
    "one\n<<<<<<< mine.c\nTWO\n=======\n2\n>>>>>>> 1.3\nthree\nfour\n";

// A folder with file1 (f.c), file2 (base) and file3 (other).
struct MergeFiles {
    ScratchDir dir;
    // file1 is always mine_text; only file3's text varies from test to test.
    explicit MergeFiles(const std::string& other)
    {
        dir.write("f.c", mine_text);
        dir.write("base", base_text);
        dir.write("other", other);
    }
    // The options come first, then the three names in order f.c, base, other. The run happens
    // inside the scratch folder.
    RunResult merge(std::vector<std::string> options, const RunOptions& extra = {}) const
    {
        // A copy, so that forcing cwd leaves the caller's env, signal and output settings as they
        // were.
        RunOptions run_options = extra;
        run_options.cwd = dir.path();
        for (const char* file : {"f.c", "base", "other"}) options.push_back(file);
        return run(program_path("merge"), options, run_options);
    }
};

TEST(Merge, CleanMergeReplacesFirstFileAndKeepsItsPermissions)
{
    MergeFiles files(theirs_text);
    // An unusual mode, to show that the replaced file1 takes its old permissions rather than new
    // defaults.
    fs::permissions(files.dir / "f.c", fs::perms(0640));
    RunResult r = files.merge({"-L", "mine.c", "-L", "1.3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(files.dir.read("f.c"), merged_text);
    EXPECT_EQ(fs::status(files.dir / "f.c").permissions(), fs::perms(0640));
    // No temporary result file may remain after a clean merge.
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
    // -q silences the conflict warning but not status 1. -Lmine.c shows the label attached to the
    // option.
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
    // With -p, file1 keeps its own text even when there are conflicts.
    EXPECT_EQ(files.dir.read("f.c"), mine_text);

    MergeFiles clean(theirs_text);
    // -pq shows that single-letter flags may be combined.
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
    // With no -L, the markers name file1 and file3 as given on the command line.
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
        {{"a", "b", "c", "d"},
         "merge error: three file names needed\n" + usage + "\nmerge aborted\n"},
        {{"-x", "a", "b", "c"}, "merge error: unknown option: -x\n" + usage + "\nmerge aborted\n"},
        {{"-pz", "a", "b", "c"},
         "merge error: unknown option: -pz\n" + usage + "\nmerge aborted\n"},
        {{"-", "a", "b", "c"}, "merge error: unknown option: -\n" + usage + "\nmerge aborted\n"},
        {{"-L"}, "merge error: -L needs following argument\n" + usage + "\nmerge aborted\n"},
        {{"-L1", "-L2", "-L3", "-L4", "a", "b", "c"},
         "merge error: too many -L options\n" + usage + "\nmerge aborted\n"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        RunResult r = run(program_path("merge"), c.args, {.cwd = dir.path()});
        std::string shown;
        for (auto& a : c.args) shown += a + " ";
        EXPECT_EQ(r.err, c.err) << shown;
        EXPECT_EQ(r.status, 2) << shown;
        // Nothing is created in the working folder before the command line is refused.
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
        // file1 is checked before diff3 runs, so no result file is ever made.
        EXPECT_EQ(r.err, "merge error: f.c: No such file or directory\nmerge aborted\n");
        EXPECT_EQ(files.dir.files(), (std::vector<std::string>{"base", "other"}));
    }
    // diff3 fails on a missing third file after it may have written output.
    {
        MergeFiles files(theirs_text);
        fs::remove(files.dir / "other");
        RunResult r = files.merge({});
        EXPECT_EQ(r.status, 2);
        // diff3's own message comes first, and merge then adds its own. The partial file is
        // removed all the same.
        EXPECT_EQ(
            r.err,
            "diff3: other: No such file or directory\nmerge error: diff3 failed\nmerge aborted\n");
        EXPECT_EQ(files.dir.read("f.c"), mine_text);
        EXPECT_EQ(files.dir.files(), (std::vector<std::string>{"base", "f.c"}));
    }
    // No diff3 to be found.
    {
        MergeFiles files(theirs_text);
        // A PATH naming only a missing folder leaves diff3 unfound, with file1 untouched.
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

// Every name under a folder, links not followed, with what each link says.
void add_folder_tree(const fs::path& folder, const std::string& prefix,
                     std::vector<std::string>& tree)
{
    // The tree is recorded without following links. Each link is listed with the text it holds, so
    // a retargeted link shows as a change. A linked folder is not entered.
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = prefix + entry.path().filename().string();
        fs::file_status status = entry.symlink_status();
        if (fs::is_symlink(status)) {
            tree.push_back(name + " -> " + fs::read_symlink(entry.path()).string());
        } else {
            tree.push_back(name);
            if (fs::is_directory(status)) add_folder_tree(entry.path(), name + "/", tree);
        }
    }
}

std::vector<std::string> folder_tree(const fs::path& folder)
{
    std::vector<std::string> tree;
    add_folder_tree(folder, "", tree);
    // Sorted because directory_iterator's order is unspecified; without this, two listings of the
    // same folder could differ.
    std::sort(tree.begin(), tree.end());
    return tree;
}

TEST(Merge, ALinkedFirstFileStaysALinkAndTheFileItLeadsToGetsTheResult)
{
    struct Case {
        const char* what;
        // Link name and what it says; "@" stands for the folder's absolute name.
        std::vector<std::pair<std::string, std::string>> links;
        std::string target;
    };
    // The chain case resolves f.c to l1, then to sub/l2, then to sub/../deep/real.c. In the last
    // case alias leads to deep/inner, so alias/.. means deep and not the folder that holds alias.
    const Case cases[] = {
        {"relative", {{"f.c", "real.c"}}, "real.c"},
        {"absolute", {{"f.c", "@/real.c"}}, "real.c"},
        {"other folder", {{"f.c", "sub/real.c"}}, "sub/real.c"},
        {"chain", {{"f.c", "l1"}, {"l1", "sub/l2"}, {"sub/l2", "../deep/real.c"}}, "deep/real.c"},
        // ".." after a linked folder leads from where the link leads.
        {"through a linked folder",
         {{"f.c", "alias/../real.c"}, {"alias", "deep/inner"}},
         "deep/real.c"},
    };
    for (const Case& c : cases) {
        MergeFiles files(theirs_text);
        fs::remove(files.dir / "f.c");
        fs::create_directories(files.dir / "sub");
        fs::create_directories(files.dir / "deep/inner");
        files.dir.write(c.target, mine_text);
        fs::permissions(files.dir / c.target, fs::perms(0640));
        for (const auto& [name, says] : c.links) {
            std::string text = says;
            // "@" becomes the scratch folder's absolute path, so the link holds an absolute
            // target.
            if (text.starts_with("@")) text = files.dir.path().string() + text.substr(1);
            fs::create_symlink(text, files.dir / name);
        }
        // This snapshot includes every link's text, to prove below that links are neither replaced
        // nor retargeted and that no extra file is left.
        std::vector<std::string> before = folder_tree(files.dir.path());

        RunResult r = files.merge({"-L", "mine.c", "-L", "1.3"});
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(files.dir.read(c.target), merged_text) << c.what;
        // The target, not the link, gets the result and keeps its mode.
        EXPECT_EQ(fs::status(files.dir / c.target).permissions(), fs::perms(0640)) << c.what;
        EXPECT_EQ(folder_tree(files.dir.path()), before) << c.what;
    }
}

TEST(Merge, AFirstFileThatCannotBeReplacedSoundlyIsRefusedBeforeAnythingChanges)
{
    struct Case {
        const char* what;
        std::function<void(const ScratchDir&)> make;  // makes f.c
        // After "merge error: ", "@" standing for the folder's absolute name;
        // with -p, where an empty one means the result is written all the same.
        std::string err;
        std::string err_with_p;
    };
    // Hard links cannot be replaced without splitting them, so these cases are refused unless -p
    // is given, where err_with_p is empty and the result is printed. Through a link, the message
    // names the resolved path, except for a pipe under -p.
    const Case cases[] = {
        {"hard links",
         [](const ScratchDir& dir) {
             dir.write("f.c", mine_text);
             fs::create_hard_link(dir / "f.c", dir / "g.c");
         },
         "f.c has 2 hard links; not replaced", ""},
        {"link to a file with hard links",
         [](const ScratchDir& dir) {
             dir.write("sub/real.c", mine_text);
             fs::create_hard_link(dir / "sub/real.c", dir / "g.c");
             fs::create_hard_link(dir / "sub/real.c", dir / "h.c");
             fs::create_symlink("sub/real.c", dir / "f.c");
         },
         "@/sub/real.c has 3 hard links; not replaced", ""},
        {"dangling link",
         [](const ScratchDir& dir) { fs::create_symlink("sub/gone.c", dir / "f.c"); },
         "f.c: No such file or directory", "f.c: No such file or directory"},
        {"link to itself", [](const ScratchDir& dir) { fs::create_symlink("f.c", dir / "f.c"); },
         "f.c: Too many levels of symbolic links", "f.c: Too many levels of symbolic links"},
        {"named pipe",
         [](const ScratchDir& dir) { ASSERT_EQ(mkfifo((dir / "f.c").c_str(), 0600), 0); },
         "f.c isn't a regular file", "f.c isn't a regular file"},
        {"link to a named pipe",
         [](const ScratchDir& dir) {
             ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
             fs::create_symlink("pipe", dir / "f.c");
         },
         "@/pipe isn't a regular file", "f.c isn't a regular file"},
    };
    for (const Case& c : cases) {
        // Each case runs both without and with -p.
        for (bool print : {false, true}) {
            MergeFiles files(theirs_text);
            fs::remove(files.dir / "f.c");
            c.make(files.dir);
            std::vector<std::string> before = folder_tree(files.dir.path());
            std::string shown = std::string(c.what) + (print ? " -p" : "");

            RunResult r =
                files.merge(print ? std::vector<std::string>{"-p"} : std::vector<std::string>{});
            std::string err = print ? c.err_with_p : c.err;
            // canonical resolves any links in the scratch folder's own path, matching the fully
            // resolved name that merge reports.
            if (err.starts_with("@"))
                err = fs::canonical(files.dir.path()).string() + err.substr(1);
            if (err.empty()) {
                EXPECT_EQ(r.status, 0) << shown;
                EXPECT_EQ(r.out, merged_text) << shown;
            } else {
                EXPECT_EQ(r.status, 2) << shown;
                EXPECT_EQ(r.err, "merge error: " + err + "\nmerge aborted\n") << shown;
            }
            EXPECT_EQ(folder_tree(files.dir.path()), before) << shown;
            // f.c is read only where -p succeeds. In the other cases it is a dangling link, a
            // self-link or a pipe, and reading a pipe would block.
            if (c.err_with_p.empty()) {
                EXPECT_EQ(files.dir.read("f.c"), mine_text) << shown;
            }
        }
    }
}

// A diff3 that writes half a result and then fails, or hangs until stopped.
void write_fake_diff3(const ScratchDir& dir, const std::string& body)
{
    // "half a result" is always written to standard output before the body runs, so failures
    // happen after partial output.
    dir.write("bin/diff3", "#!/bin/sh\necho half a result\n" + body + "\n");
    // Executable, so that the PATH lookup runs it in place of diff3.
    fs::permissions(dir / "bin/diff3", fs::perms(0755));
}

TEST(Merge, HalfWrittenResultNeverReachesFirstFile)
{
    MergeFiles files(theirs_text);
    write_fake_diff3(files.dir, "exit 2");
    // PATH holds only the fake, which needs no other programs: echo and exit are shell builtins.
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
    // SIGTERM arrives 300 ms in, while the fake diff3 still sleeps. merge must clean up and exit
    // with status 2.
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
        RunResult r =
            files.merge({}, {.env = {{"PATH", (files.dir / "bin").string() + ":/bin:/usr/bin"}}});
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
    // The single quotes keep the shell from expanding $$, so the literal result file name MRG1.$$$
    // is swapped for a link to victim.
    write_fake_diff3(files.dir, "rm -f 'MRG1.$$$' && ln -s victim 'MRG1.$$$'");
    RunResult r =
        files.merge({}, {.env = {{"PATH", (files.dir / "bin").string() + ":/bin:/usr/bin"}}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(
        r.err,
        "merge error: MRG1.$$$ was replaced by another file; f.c is unchanged\nmerge aborted\n");
    EXPECT_EQ(files.dir.read("f.c"), mine_text);
    // Nothing is written through the planted link, and the link itself is left in place.
    EXPECT_EQ(files.dir.read("victim"), "someone else's\n");
    EXPECT_TRUE(fs::is_symlink(files.dir / "MRG1.$$$"));
}

// A diff3 that runs `body`, in which "$real" is the real diff3. Returns the
// PATH that finds it.
std::string fake_diff3(const ScratchDir& dir, const std::string& body)
{
    // $real holds the path of the real diff3, found before PATH is changed, so the fake can run it
    // from its body.
    dir.write("bin/diff3",
              "#!/bin/sh\nreal='" + find_on_path("diff3").string() + "'\n" + body + "\n");
    fs::permissions(dir / "bin/diff3", fs::perms(0755));
    // The fake's folder comes first; /bin and /usr/bin let the script's own commands still be
    // found.
    return (dir / "bin").string() + ":/bin:/usr/bin";
}

TEST(Merge, AFirstFileChangedWhileItIsMergedIsNotReplaced)
{
    // An edit saved while diff3 runs would be lost under the result; merge
    // ends with status 2 and leaves the file as the edit left it.
    struct Case {
        const char* what;
        std::string action;
        std::string err;         // after "merge error: "
        std::string first_file;  // f.c afterwards; empty when it is gone
    };
    // Each action runs after the real diff3 finishes, so merge has its result but has not yet
    // replaced file1. A second hard link gets the hard-link message instead. In the flock case, a
    // background holder keeps a lock on f.c, and the loop waits for its "locked" file so that the
    // lock is surely held.
    const Case cases[] = {
        {"appended to", "echo saved >> f.c", "f.c changed while it was merged; not replaced",
         mine_text + "saved\n"},
        {"saved by renaming a new file over it", "echo saved > new.c && mv new.c f.c",
         "f.c changed while it was merged; not replaced", "saved\n"},
        {"removed", "rm f.c", "f.c changed while it was merged; not replaced", ""},
        {"given a second name", "ln f.c g.c", "f.c has 2 hard links; not replaced", mine_text},
        // Another merge of the same file is replacing it at this moment.
        {"being replaced by another merge",
         "flock f.c sh -c 'touch locked; sleep 5' >/dev/null 2>&1 &\nwhile [ ! -e locked ]; do sleep 0.01; done",
         "f.c changed while it was merged; not replaced", mine_text},
    };
    for (const Case& c : cases) {
        MergeFiles files(theirs_text);
        // Once diff3 has read the files, before merge puts the result in place.
        std::string path =
            fake_diff3(files.dir, "\"$real\" \"$@\"; status=$?\n" + c.action + "\nexit $status");
        RunResult r = files.merge({}, {.env = {{"PATH", path}}});
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_EQ(r.err, "merge error: " + c.err + "\nmerge aborted\n") << c.what;
        if (c.first_file.empty()) {
            EXPECT_FALSE(files.dir.exists("f.c")) << c.what;
        } else {
            EXPECT_EQ(files.dir.read("f.c"), c.first_file) << c.what;
        }
        // No temporary result, named MRG and anything after it, may be left.
        for (const std::string& name : files.dir.files())
            EXPECT_FALSE(name.starts_with("MRG")) << c.what << name;
    }
}

TEST(Merge, AFileToMergeThatIsSwappedWhileDiff3RunsIsReported)
{
    // Someone replaces file3 by a link to a text of theirs just before diff3
    // reads it: that text must not end up in file1.
    for (bool print : {false, true}) {
        MergeFiles files(theirs_text);
        files.dir.write("victim", "someone else's\n");
        // other becomes a link to victim just before the real diff3 reads it.
        std::string path =
            fake_diff3(files.dir, "rm other && ln -s victim other\nexec \"$real\" \"$@\"");
        RunResult r =
            files.merge(print ? std::vector<std::string>{"-p"} : std::vector<std::string>{},
                        {.env = {{"PATH", path}}});
        EXPECT_EQ(r.status, 2) << print;
        // Under -p the text is already printed, so merge can only warn that it may be false;
        // otherwise file1 is left unchanged.
        EXPECT_EQ(r.err, std::string("merge error: other was replaced by another file; ") +
                             (print ? "the merged text shown may be false" : "f.c is unchanged") +
                             "\nmerge aborted\n")
            << print;
        EXPECT_EQ(files.dir.read("f.c"), mine_text) << print;
        EXPECT_EQ(files.dir.files(), (std::vector<std::string>{"base", "f.c", "other", "victim"}))
            << print;
        EXPECT_TRUE(fs::is_symlink(files.dir / "other")) << print;
    }
}

TEST(Merge, StandardOutputIntoAFileToMergeIsRefusedBeforeDiff3Runs)
{
    // "merge -p mine base theirs > mine": diff3 would read its own growing
    // output. With ">" the shell has emptied the file, and merge says so;
    // merge makes nothing else.
    struct Case {
        std::string output;
        OutputRoute route;
        std::string name;  // as the message names it
    };
    // The last case sends standard output to real.c, which f.c links to, so the message names f.c.
    const Case cases[] = {
        {"f.c", OutputRoute::Named, "f.c"},
        {"base", OutputRoute::HardLink, "base"},
        {"other", OutputRoute::SymbolicLink, "other"},
        // file1 is a link to the file that standard output is.
        {"real.c", OutputRoute::Named, "f.c"},
    };
    for (const Case& c : cases) {
        for (bool append : {false, true}) {
            for (bool print : {false, true}) {
                MergeFiles files(theirs_text);
                if (c.output == "real.c") {
                    fs::rename(files.dir / "f.c", files.dir / "real.c");
                    fs::create_symlink("real.c", files.dir / "f.c");
                }
                // The fake diff3 makes a file "ran", so the tree comparison below proves that
                // diff3 never ran.
                std::string path = fake_diff3(files.dir, "echo ran > ran");
                // output_route gives a name for the file, either itself or by a hard link or
                // symbolic link, to open as merge's standard output.
                std::string output = output_route(files.dir, c.output, c.route);
                std::vector<std::string> before = folder_tree(files.dir.path());
                std::string text = files.dir.read(c.output);
                std::string shown = c.output + (append ? " >>" : " >") + (print ? " -p" : "");
                RunResult r = files.merge(
                    print ? std::vector<std::string>{"-p"} : std::vector<std::string>{},
                    {.env = {{"PATH", path}}, .stdout_file = output, .stdout_append = append});
                EXPECT_EQ(r.status, 2) << shown;
                // Only with ">" has the shell already truncated the file, so only then does the
                // message say so.
                std::string emptied = append ? "" : " (the shell has emptied " + c.name + ")";
                EXPECT_EQ(r.err, "merge error: standard output is " + c.name + "; not merged" +
                                     emptied + "\nmerge aborted\n")
                    << shown;
                EXPECT_EQ(folder_tree(files.dir.path()), before) << shown;
                // With ">>" the text must be untouched. With ">" it was emptied before merge
                // started, so it is not compared.
                if (append) {
                    EXPECT_EQ(files.dir.read(c.output), text) << shown;
                }
            }
        }
    }
}

TEST(Merge, AMergeWhoseReaderWentAwayEndsQuietlyWithStatus2)
{
    // More than a pipe holds, so that head has gone before diff3 is done.
    std::string long_text;
    // 20000 lines exceed what a pipe holds, so diff3 is still writing when head has read one line
    // and exited.
    for (int i = 0; i < 20000; ++i) long_text += "line " + std::to_string(i) + "\n";
    for (bool ignoring : {false, true}) {
        MergeFiles files(theirs_text);
        files.dir.write("f.c", long_text);
        files.dir.write("base", long_text);
        files.dir.write("other", long_text + "end\n");
        std::string merge_program = program_path("merge");
        // With the closed pipe's signal ignored, diff3 fails to write and
        // says so itself; merge says nothing more.
        std::string program = ignoring ? "/bin/sh" : merge_program;
        std::vector<std::string> args = {"-p", "f.c", "base", "other"};
        // sh ignores SIGPIPE and then execs merge with the real arguments; "$0" is merge_program.
        // The ignored signal is kept across exec and passed on to diff3.
        if (ignoring)
            args.insert(args.begin(), {"-c", "trap '' PIPE; exec \"$0\" \"$@\"", merge_program});
        RunResult r =
            run(program, args, {.cwd = files.dir.path(), .stdout_reader = {"head", "-1"}});
        EXPECT_EQ(r.status, 2) << ignoring;
        EXPECT_EQ(r.out, "line 0\n") << ignoring;
        // Whether the signal is delivered or the write fails, merge itself prints nothing.
        EXPECT_EQ(r.err.find("merge"), std::string::npos) << ignoring << r.err;
    }
}

// file1 that cannot be opened for writing (the first file that merge opens)
// is refused; with -p it is only read.
TEST(Merge, AFirstFileThatCannotBeWrittenIsRefusedUnlessTheResultGoesToOutput)
{
    MergeFiles files(theirs_text);
    // The plan makes the first open, that of file1 for writing, fail with EACCES.
    RunResult r = files.merge({}, {.env = {{"DVK_FAIL", "open:1:EACCES"}}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "merge error: f.c: Permission denied\nmerge aborted\n");
    EXPECT_EQ(files.dir.read("f.c"), mine_text);

    // Read-only, yet -p only reads file1, so the merge succeeds.
    fs::permissions(files.dir / "f.c", fs::perms(0444));
    r = files.merge({"-p"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, merged_text);
}

// Every step of putting the result in file1's place can fail: file1 then
// keeps its text and no partial file stays. merge opens file1, then holds
// file2 and file3, then makes the partial file.
TEST(Merge, AResultThatCannotBePutInPlaceLeavesTheFirstFileAsItWas)
{
    struct Case {
        const char* plan;
        std::string err;
    };
    // open:4 hits the partial file, after file1 and the two held files, and sync:1 also fails on
    // it. The rename errors name f.c. When the first rename fails with EOPNOTSUPP, merge falls
    // back to a plain rename, and that second rename fails too.
    const Case cases[] = {
        {"open:4:EACCES", "merge error: MRG1.$$$: Permission denied\n"},
        {"sync:1:EIO", "merge error: MRG1.$$$: Input/output error\n"},
        {"rename:1:ENOSPC", "merge error: f.c: No space left on device\n"},
        // Where the file system cannot exchange two files, a plain rename.
        {"rename:1:EOPNOTSUPP,rename:2:EIO", "merge error: f.c: Input/output error\n"},
    };
    for (const Case& c : cases) {
        MergeFiles files(theirs_text);
        RunResult r = files.merge({}, {.env = {{"DVK_FAIL", c.plan}}});
        EXPECT_EQ(r.status, 2) << c.plan;
        EXPECT_EQ(r.err, c.err + "merge aborted\n") << c.plan;
        EXPECT_EQ(files.dir.read("f.c"), mine_text) << c.plan;
        // After any of these failures, no partial file may remain.
        EXPECT_EQ(files.dir.files(), (std::vector<std::string>{"base", "f.c", "other"})) << c.plan;
    }
}

}  // namespace
}  // namespace dvk::test
