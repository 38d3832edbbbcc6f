// mkhistory as a whole process: a manifest gives each revision its own
// file, author, date and log; what the other programs would refuse later
// is refused before anything is written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace dvk::test {
namespace {

// Runs the built mkhistory with `dir` as its working directory, so every relative name in `args`
// and in a manifest is looked up inside the scratch folder.
RunResult mkhistory(const ScratchDir& dir, const std::vector<std::string>& args)
{
    return run(program_path("mkhistory"), args, {.cwd = dir.path()});
}

// Three authors, dates in both forms (one with an offset from UTC), logs
// with an "@" and with the newlines an editor leaves, and a branch dated
// between two trunk revisions.
TEST(MkhistoryManifest, EachRevisionWithItsOwnAuthorDateAndLog)
{
    ScratchDir dir;
    // The archive is named DVK/f.c%v below, so its folder is made before the run.
    std::filesystem::create_directory(dir / "DVK");
    dir.write("v1", "one\n");
    dir.write("v2", "one\ntwo\n");
    dir.write("v3", "one\ntwo\nthree\n");
    dir.write("b1", "one\nbranch\n");
    dir.write("logs/1", "Start.\n");
    // The expected log keeps the "@" and the blank line between the paragraphs, but drops the "\r"
    // and the trailing blank line.
    dir.write("logs/2", "Mail @ann about it.\n\nSecond paragraph.\r\n\n");
    // An empty log still gives the revision a log: the expected output shows one indented empty
    // line for 1.3.
    dir.write("logs/3", "");
    dir.write("logs/b", "On a branch\n");
    dir.write("manifest",
              "# revision file author date log\n"
              "1.1 v1 ann 2021-03-04T10:00:00+01:00 logs/1\n"
              "\n"
              "1.2\tv2  bob   2021.03.04.09.30.00 logs/2\n"
              "1.1.1.1 b1 cid 2021-03-04T09:15:00Z logs/b\n"
              "   1.3 v3 ann 2021.03.05.00.00.00 logs/3\n");
    // "-s fix:1.1.1" names the branch itself, not a revision on it; the names come out in the
    // order given on the command line.
    RunResult made =
        mkhistory(dir, {"-o", "DVK/f.c%v", "-s", "rel:1.3", "-s", "fix:1.1.1", "-m", "manifest"});
    ASSERT_EQ(made.status, 0) << made.err;
    // A run that succeeds writes nothing to standard error.
    EXPECT_EQ(made.err, "");

    // dvklog is given the working-file name f.c, and its first line shows that it finds DVK/f.c%v.
    RunResult log = run(program_path("dvklog"), {"f.c"}, {.cwd = dir.path()});
    EXPECT_EQ(log.status, 0) << log.err;
    // Trunk revisions come newest first, and the branch revision follows after them. The first
    // revision, 1.1, has no "lines:" entry; each later one counts its change against its parent,
    // e.g. v3 against v2 is "+1 -0". Dates are shown in UTC.
    EXPECT_EQ(log.out,
              "archive: DVK/f.c%v\n"
              "working file: f.c\n"
              "head: 1.3\n"
              "default branch:\n"
              "locks:\n"
              "symbolic names: rel:1.3 fix:1.1.1\n"
              "description:\n"
              "----------------------------\n"
              "revision: 1.3\n"
              "date: 2021/03/05 00:00:00\n"
              "author: ann\n"
              "state: Exp\n"
              "lines: +1 -0\n"
              "log:\n"
              "    \n"
              "----------------------------\n"
              "revision: 1.2\n"
              "date: 2021/03/04 09:30:00\n"
              "author: bob\n"
              "state: Exp\n"
              "lines: +1 -0\n"
              "log:\n"
              "    Mail @ann about it.\n"
              "    \n"
              "    Second paragraph.\n"
              "----------------------------\n"
              "revision: 1.1\n"
              "date: 2021/03/04 09:00:00\n"
              "author: ann\n"
              "state: Exp\n"
              "branches: 1.1.1\n"
              "log:\n"
              "    Start.\n"
              "----------------------------\n"
              "revision: 1.1.1.1\n"
              "date: 2021/03/04 09:15:00\n"
              "author: cid\n"
              "state: Exp\n"
              "lines: +1 -0\n"
              "log:\n"
              "    On a branch\n"
              "=============================================================================\n");
    // Each revision, the branch included, is printed back and must equal the file it came from
    // byte for byte, so the stored deltas rebuild every text.
    for (const auto& [revision, text] :
         std::vector<std::pair<std::string, std::string>>{{"1.1", "one\n"},
                                                          {"1.2", "one\ntwo\n"},
                                                          {"1.3", "one\ntwo\nthree\n"},
                                                          {"1.1.1.1", "one\nbranch\n"}}) {
        RunResult out =
            run(program_path("revout"), {"-q", "-p" + revision, "f.c"}, {.cwd = dir.path()});
        EXPECT_EQ(out.out, text) << revision;
    }
}

// A number with leading zeros is the number without them, as the other
// programs read it: the archive holds "1.1", and a lock or symbolic name
// given either way finds it.
TEST(MkhistoryManifest, LeadingZerosOfARevisionNumberAreNotKept)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir / "DVK");
    dir.write("v1", "one\n");
    dir.write("v2", "two\n");
    dir.write("log", "Log.\n");
    // "01.01" and "1.002" must be stored as 1.1 and 1.2.
    dir.write("manifest",
              "01.01 v1 ann 2021-01-01T00:00:00Z log\n"
              "1.002 v2 ann 2021-01-02T00:00:00Z log\n");
    // Both the symbolic name ("1.0001") and the lock ("001.2") carry leading zeros, yet the header
    // below shows them as rel:1.1 and ann:1.2.
    RunResult made = mkhistory(
        dir, {"-o", "DVK/f.c%v", "-s", "rel:1.0001", "-l", "ann:001.2", "-m", "manifest"});
    ASSERT_EQ(made.status, 0) << made.err;

    // With "-h", dvklog prints the header lines that are searched for below.
    RunResult log = run(program_path("dvklog"), {"-h", "f.c"}, {.cwd = dir.path()});
    EXPECT_EQ(log.status, 0) << log.err;
    EXPECT_NE(log.out.find("head: 1.2\n"), std::string::npos) << log.out;
    EXPECT_NE(log.out.find("locks: ann:1.2\n"), std::string::npos) << log.out;
    EXPECT_NE(log.out.find("symbolic names: rel:1.1\n"), std::string::npos) << log.out;
    // revout also accepts zero-padded numbers and the symbolic name. For example, "01.2" finds the
    // text of 1.2.
    for (const auto& [revision, text] : std::vector<std::pair<std::string, std::string>>{
             {"1.01", "one\n"}, {"rel", "one\n"}, {"01.2", "two\n"}}) {
        RunResult out =
            run(program_path("revout"), {"-q", "-p" + revision, "f.c"}, {.cwd = dir.path()});
        EXPECT_EQ(out.out, text) << revision;
    }

    // Both texts of one number are the same revision, given twice.
    dir.write("twice",
              "1.1 v1 ann 2021-01-01T00:00:00Z log\n"
              "1.01 v2 ann 2021-01-02T00:00:00Z log\n");
    // "-f" is given while the output name, g.c%v, is new. The refusal is still the duplicate,
    // reported at the manifest's second line with the number shown without its zero.
    RunResult twice = mkhistory(dir, {"-f", "-o", "DVK/g.c%v", "-m", "twice"});
    EXPECT_EQ(twice.status, 2);
    EXPECT_EQ(twice.err, "mkhistory error: twice:2: revision 1.1 given twice\nmkhistory aborted\n");
}

// Each request is refused with its message and status 2, and no archive
// (nor a partial one) is left behind.
TEST(MkhistoryRefusals, WhatTheOtherProgramsWouldRefuseLater)
{
    // `usage` is the help text up to its first blank line. Refusals of the command line itself
    // append it after the error line.
    const std::string help = run(program_path("mkhistory"), {"--help"}).out;
    const std::string usage = help.substr(0, help.find("\n\n"));
    struct Case {
        std::vector<std::string> args;
        // Empty means no manifest is written, so then only "v" is in the folder beforehand.
        std::string manifest;  // written to "m" when not empty
        std::string err;
    };
    // In the backwards-date case with two rev=file words, the message dates the first word (1.2)
    // at :00 and the second (1.1) at :01. So the words are dated in the order given, and listing
    // 1.2 first puts it before its parent. A date equal to its parent's passes, as the last test
    // shows.
    const Case cases[] = {
        // Archive names.
        {{"-o", "f.c", "1.1=v"}, "", "mkhistory error: archive name f.c doesn't end in %v\n"},
        {{"-o", "a b.c%v", "1.1=v"},
         "",
         "mkhistory error: DVK file name `a b.c%v' contains white space\n"},
        {{"-o", "a$.c%v", "1.1=v"}, "", "mkhistory error: DVK file name `a$.c%v' contains $\n"},
        // Symbolic names.
        {{"-o", "f.c%v", "-s", "rel:1.2", "1.1=v"},
         "",
         "mkhistory error: symbolic name rel on 1.2, which is not given\n"},
        {{"-o", "f.c%v", "-s", "fix:1.2.1", "1.1=v"},
         "",
         "mkhistory error: symbolic name fix on 1.2.1, which is not given\n"},
        {{"-o", "f.c%v", "-s", "old:2", "1.1=v"},
         "",
         "mkhistory error: symbolic name old on 2, which is not given\n"},
        {{"-o", "f.c%v", "-s", "rel:1.1", "-s", "rel:1.1", "1.1=v"},
         "",
         "mkhistory error: symbolic name rel given twice\n"},
        {{"-o", "f.c%v", "-s", "a b:1.1", "1.1=v"},
         "",
         "mkhistory error: invalid character   in identifier `a b'\n"},
        // Dates backwards along the tree: a trunk revision, a branch's first
        // revision and its next.
        {{"-o", "f.c%v", "1.2=v", "1.1=v"},
         "",
         "mkhistory error: revision 1.2 is dated 2020.01.01.00.00.00, before revision 1.1 (2020.01.01.00.00.01), which it was made from\n"},
        {{"-o", "f.c%v", "-m", "m"},
         "1.1 v ann 2021-01-01T00:00:00Z v\n1.1.1.1 v ann 2020-12-31T23:59:59Z v\n",
         "mkhistory error: m:2: revision 1.1.1.1 is dated 2020.12.31.23.59.59, before revision 1.1 (2021.01.01.00.00.00), which it was made from\n"},
        {{"-o", "f.c%v", "-m", "m"},
         "1.1 v ann 2021-01-01T00:00:00Z v\n1.1.1.2 v ann 2021-01-01T00:00:00Z v\n1.1.1.1 v ann 2021-01-01T00:00:01Z v\n",
         "mkhistory error: m:2: revision 1.1.1.2 is dated 2021.01.01.00.00.00, before revision 1.1.1.1 (2021.01.01.00.00.01), which it was made from\n"},
        // Manifests.
        {{"-o", "f.c%v", "-m", "m"},
         "1.1 v ann 2021-01-01T00:00:00Z\n",
         "mkhistory error: m:1: not a line of the form: revision file author date log-file\n"},
        {{"-o", "f.c%v", "-m", "m"},
         "# one\n1.1.1 v ann 2021-01-01T00:00:00Z v\n",
         "mkhistory error: m:2: not a revision number: 1.1.1\n"},
        {{"-o", "f.c%v", "-m", "m"},
         "1.1 v ann 2021-01-01 v\n",
         "mkhistory error: m:1: not a date: 2021-01-01\n"},
        {{"-o", "f.c%v", "-m", "m"},
         "1.1 v 9lives 2021-01-01T00:00:00Z v\n",
         "mkhistory error: identifier `9lives' doesn't start with letter\n"},
        {{"-o", "f.c%v", "-m", "m"},
         "1.1 v ann 2021-01-01T00:00:00Z nolog\n",
         "mkhistory error: m:1: nolog: No such file or directory\n"},
        // Dates that do not exist are refused, not moved to the next day or
        // minute; leap years have their 29 February.
        {{"-o", "f.c%v", "-m", "m"},
         "1.1 v ann 2021-02-29T00:00:00Z v\n",
         "mkhistory error: m:1: not a date: 2021-02-29T00:00:00Z\n"},
        {{"-o", "f.c%v", "-m", "m"},
         "1.1 v ann 2020-02-29T00:00:00Z v\n1.2 v ann 2021.04.31.00.00.00 v\n",
         "mkhistory error: m:2: not a date: 2021.04.31.00.00.00\n"},
        {{"-o", "f.c%v", "-m", "m"},
         "1.1 v ann 2021-12-31T23:59:60Z v\n",
         "mkhistory error: m:1: not a date: 2021-12-31T23:59:60Z\n"},
        {{"-o", "f.c%v", "-m", "m"},
         "1.1 v ann 1900.02.29.00.00.00 v\n",
         "mkhistory error: m:1: not a date: 1900.02.29.00.00.00\n"},
        {{"-o", "f.c%v", "-d", "2021.02.30.00.00.00", "1.1=v"},
         "",
         "mkhistory error: bad -d value: 2021.02.30.00.00.00\n" + usage + "\n"},
        // Texts, logs and manifests that are not regular files.
        {{"-o", "f.c%v", "1.1=."}, "", "mkhistory error: . is a folder\n"},
        {{"-o", "f.c%v", "-m", "m"},
         "1.1 v ann 2021-01-01T00:00:00Z v\n1.2 . ann 2021-01-01T00:00:00Z v\n",
         "mkhistory error: m:2: . is a folder\n"},
        {{"-o", "f.c%v", "-m", "m"},
         "1.1 v ann 2021-01-01T00:00:00Z /dev/null\n",
         "mkhistory error: m:1: /dev/null isn't a regular file\n"},
        {{"-o", "f.c%v", "-m", "."}, "", "mkhistory error: . is a folder\n"},
        {{"-o", "f.c%v", "-m", "m"},
         "1.1 none ann 2021-01-01T00:00:00Z v\n",
         "mkhistory error: m:1: none: No such file or directory\n"},
        {{"-o", "f.c%v", "-m", "m"},
         "1.1 v ann 2021-01-01T00:00:00Z v\n1.1 v ann 2021-01-01T00:00:00Z v\n",
         "mkhistory error: m:2: revision 1.1 given twice\n"},
        {{"-o", "f.c%v", "-m", "m"},
         "# nothing\n",
         "mkhistory error: m: no revisions in the manifest\n"},
        {{"-o", "f.c%v", "-m", "none"}, "", "mkhistory error: none: No such file or directory\n"},
        {{"-o", "f.c%v", "-m", "m", "1.1=v"},
         "1.1 v ann 2021-01-01T00:00:00Z v\n",
         "mkhistory error: versions given with -m: 1.1=v\n" + usage + "\n"},
        {{"-o", "f.c%v", "-a", "ann", "-m", "m"},
         "1.1 v ann 2021-01-01T00:00:00Z v\n",
         "mkhistory error: -a, -d and -i don't go with -m: the manifest dates and signs each revision\n" +
             usage + "\n"},
        {{"-o", "f.c%v", "-g", "3:3", "-m", "m"},
         "1.1 v ann 2021-01-01T00:00:00Z v\n",
         "mkhistory error: -m given with -g\n" + usage + "\n"},
    };
    // Each case runs in a fresh folder, so no archive or leftover from one case can affect the
    // next.
    for (const Case& c : cases) {
        ScratchDir dir;
        // "v" is used as the text, as the log file and, in one case, as a manifest line's log as
        // well.
        dir.write("v", "text\n");
        std::vector<std::string> before = {"v"};
        if (!c.manifest.empty()) {
            dir.write("m", c.manifest);
            // `dir.files()` is compared as a sorted list of names, which is why "m" comes before
            // "v".
            before = {"m", "v"};
        }
        RunResult r = mkhistory(dir, c.args);
        std::string shown = testing::PrintToString(c.args) + " " + c.manifest;
        EXPECT_EQ(r.status, 2) << shown;
        // Every refusal ends with the "mkhistory aborted" line after its own message.
        EXPECT_EQ(r.err, c.err + "mkhistory aborted\n") << shown;
        // The folder must hold exactly what it held before the run, with no archive and no
        // temporary file.
        EXPECT_EQ(dir.files(), before) << shown;
    }
}

// A named pipe as the manifest, a text or a log would hold the run until
// someone writes into it: each is refused by name before it is read.
TEST(MkhistoryRefusals, NamedPipesAreRefusedByName)
{
    struct Case {
        std::vector<std::string> args;
        std::string manifest;
        std::string err;
    };
    const Case cases[] = {
        {{"-o", "f.c%v", "-m", "pipe"}, "", "pipe isn't a regular file"},
        {{"-o", "f.c%v", "1.1=v", "1.2=pipe"}, "", "pipe isn't a regular file"},
        {{"-o", "f.c%v", "-m", "m"},
         "1.1 pipe ann 2021-01-01T00:00:00Z v\n",
         "m:1: pipe isn't a regular file"},
        {{"-o", "f.c%v", "-m", "m"},
         "1.1 v ann 2021-01-01T00:00:00Z pipe\n",
         "m:1: pipe isn't a regular file"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        dir.write("v", "text\n");
        if (!c.manifest.empty()) dir.write("m", c.manifest);
        // A fresh pipe is made in each case's folder; a case uses it as a manifest, a text or a
        // log.
        ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
        // Killed should it wait on the pipe after all.
        RunResult r =
            run(program_path("mkhistory"), c.args, {.cwd = dir.path(), .kill_after_ms = 10000});
        EXPECT_EQ(r.status, 2) << c.err;
        // The pipe is reported by the name it was given; inside a manifest, that name follows the
        // "m:1:" prefix.
        EXPECT_EQ(r.err, "mkhistory error: " + c.err + "\nmkhistory aborted\n");
        EXPECT_FALSE(dir.exists("f.c%v")) << c.err;
    }
}

// What the refusals let through: names on a branch without revisions and
// on the trunk, and revisions of one second.
TEST(MkhistoryRefusals, NamesOfBranchesAndEqualDatesPass)
{
    // With "-i 0", all three revisions get the same date. This passes because only a date earlier
    // than the parent's is refused.
    ScratchDir dir;
    dir.write("v", "text\n");
    // "fix:1.2.1" names a branch that has no revisions, and "trunk:1" names the trunk.
    RunResult r = mkhistory(dir, {"-o", "f.c%v", "-i", "0", "-s", "fix:1.2.1", "-s", "trunk:1",
                                  "1.1=v", "1.2=v", "1.1.1.1=v"});
    EXPECT_EQ(r.status, 0) << r.err;
    // dvklog also accepts the archive's own name in place of the working file's.
    RunResult log = run(program_path("dvklog"), {"-h", "f.c%v"}, {.cwd = dir.path()});
    EXPECT_NE(log.out.find("symbolic names: fix:1.2.1 trunk:1\n"), std::string::npos) << log.out;
}

// Values in the option's word or the next one, and "--" before the
// rev=file words: the same archive either way.
// An archive that cannot be written, synced or put in place leaves the
// one there as it was, or none where there was none, and no partial file.
// mkhistory reads the two versions before it makes the partial file.
TEST(MkhistoryWriting, AnArchiveThatCannotBeWrittenLeavesTheOldOneAsItWas)
{
    struct Case {
        const char* plan;
        std::string err;
    };
    const Case cases[] = {
        {"open:3:EACCES", "mkhistory error: MKH1.$$$: Permission denied\n"},
        {"write:1:ENOSPC", "mkhistory error: input/output error; is the file system full?\n"},
        {"sync:1:EIO", "mkhistory error: MKH1.$$$: Input/output error\n"},
        {"rename:1:EIO", "mkhistory error: f.c%v: Input/output error\n"},
    };
    // Each failure is tried twice: once replacing an existing archive with "-f", and once with no
    // archive present.
    for (bool replacing : {true, false}) {
        for (const Case& c : cases) {
            ScratchDir dir;
            dir.write("v1", "one\n");
            dir.write("v2", "one\ntwo\n");
            // This marker text must survive every failure unchanged.
            if (replacing) dir.write("f.c%v", "old archive\n");
            std::vector<std::string> args = {"-o", "f.c%v", "1.1=v1", "1.2=v2"};
            if (replacing) args.insert(args.begin(), "-f");
            RunResult r = run(program_path("mkhistory"), args,
                              {.cwd = dir.path(), .env = {{"DVK_FAIL", c.plan}}});
            EXPECT_EQ(r.status, 2) << c.plan << replacing;
            EXPECT_EQ(r.err, c.err + "mkhistory aborted\n") << c.plan << replacing;
            std::vector<std::string> files = {"v1", "v2"};
            if (replacing) {
                // "f.c%v" sorts before "v1", so it goes at the front of the expected list.
                files.insert(files.begin(), "f.c%v");
                EXPECT_EQ(dir.read("f.c%v"), "old archive\n") << c.plan;
            }
            // An exact listing proves that no MKH1.$$$ partial file and no new archive remain.
            EXPECT_EQ(dir.files(), files) << c.plan << replacing;
        }
    }
}

TEST(MkhistoryCommandLine, ValuesInEitherWordAndTheEndOfOptions)
{
    ScratchDir dir;
    dir.write("v1", "one\n");
    dir.write("v2", "two\n");
    // Each option's value is joined to its letter here; the next run gives the same values as
    // separate words and ends the options with "--". The two archives must be byte-identical.
    RunResult joined = mkhistory(dir, {"-oa.c%v", "-aann", "-d2021.01.01.00.00.00", "-i60",
                                       "-srel:1.2", "1.1=v1", "1.2=v2"});
    ASSERT_EQ(joined.status, 0) << joined.err;
    RunResult apart = mkhistory(dir, {"-o", "b.c%v", "-a", "ann", "-d", "2021.01.01.00.00.00", "-i",
                                      "60", "-s", "rel:1.2", "--", "1.1=v1", "1.2=v2"});
    ASSERT_EQ(apart.status, 0) << apart.err;
    EXPECT_EQ(dir.read("a.c%v"), dir.read("b.c%v"));

    const std::string help = run(program_path("mkhistory"), {"--help"}).out;
    const std::string usage = help.substr(0, help.find("\n\n"));
    // After "--", "-f" is no longer an option: it is read as a rev=file word, refused together
    // with the usage text, and no c.c%v is made.
    RunResult after = mkhistory(dir, {"-o", "c.c%v", "--", "1.1=v1", "-f"});
    EXPECT_EQ(after.status, 2);
    EXPECT_EQ(after.err,
              "mkhistory error: not a rev=file word: -f\n" + usage + "\nmkhistory aborted\n");
    EXPECT_FALSE(dir.exists("c.c%v"));
}

}  // namespace
}  // namespace dvk::test
