// dvkdiff and dvkmerge end to end on the example, with nothing on PATH but
// this project's programs and the system's diffutils: revout, diff, merge
// and diff3 run for real.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/process.h"

namespace dvk::test {
namespace {

namespace fs = std::filesystem;

// A folder of links to the project's four programs and the diffutils, and
// a scratch copy of the example to work in.
struct EndToEnd {
    // The whole PATH of every run_tool call, so the programs under test can reach only the links
    // made here and nothing else on the system.
    ScratchDir tools;
    // The current folder of every run, holding the archive and working file; tests compare its
    // listing afterwards to show that no temporary files were left behind.
    ScratchDir work;

    EndToEnd()
    {
        // The project's programs come from program_path, so the merge linked here is the project's
        // own, while diff, diff3 and cmp come from the host below.
        for (const char* program : {"dvkdiff", "dvkmerge", "revout", "merge"})
            fs::create_symlink(program_path(program), tools / program);
        for (const char* tool : {"diff", "diff3", "cmp"}) {
            fs::path found = find_on_path(tool);
            // An empty path means the tool was not found; no link is made, so a test that needs
            // that tool fails when it runs rather than here.
            if (!found.empty()) fs::create_symlink(found, tools / tool);
        }
        fs::path examples = fs::path(source_dir()) / "examples";
        // The archive sits under DVK/ with the %v suffix, the place where the later tests expect
        // dvkdiff and dvkmerge to report finding it.
        work.write("DVK/hello.c%v", read_file(examples / "DVK" / "hello.c%v"));
        work.write("hello.c", read_file(examples / "hello.c"));
        // As after a checkout with a lock: the archive read-only, the working
        // file writable by its owner.
        fs::permissions(work / "DVK/hello.c%v", fs::perms(0444));
        // Set after the writes so that both files end in the modes of a locked checkout whatever
        // modes write gave them.
        fs::permissions(work / "hello.c", fs::perms(0644));
    }

    RunResult run_tool(const std::string& name, const std::vector<std::string>& args) const
    {
        // Only PATH and PWD are given, with PWD matching cwd, so a tool that looks at PWD sees the
        // same folder it runs in.
        return run((tools / name).string(), args,
                   {.cwd = work.path(),
                    .env = {{"PATH", tools.path().string()}, {"PWD", work.path().string()}}});
    }

    // A revision's text as revout prints it, in a file of the work folder.
    std::string fetch(const std::string& revision, const std::string& file,
                      const std::string& expansion = "-q") const
    {
        // The expansion argument defaults to a second -q, which changes nothing; callers pass a -k
        // option there when the keyword form of the text matters.
        RunResult r = run_tool("revout", {"-q", "-p" + revision, expansion, "hello.c"});
        EXPECT_EQ(r.status, 0) << revision << r.err;
        // The bare name is returned rather than a full path because every tool runs inside work
        // and takes the name relative to it.
        work.write(file, r.out);
        return file;
    }
};

// Drops the header lines of context and unified output, which name the
// compared files and their times.
std::string without_file_headers(const std::string& text)
{
    std::string kept;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line with no newline is kept whole: end becomes text.size() instead of one past a
        // newline.
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(start, end - start);
        // Both tests are needed: a context hunk line such as "--- 1,5 ----" starts with "--- " but
        // has no tab, so it stays, while "--- hello.c\t1.1" is dropped.
        bool header =
            (line.starts_with("*** ") || line.starts_with("--- ") || line.starts_with("+++ ")) &&
            line.find('\t') != std::string::npos;
        if (!header) kept += line;
        start = end;
    }
    return kept;
}

// Trunk and branch revisions; the nested loops below try every ordered pair, each revision against
// itself included.
const char* const revisions[] = {"1.1", "1.2", "1.3", "1.2.1.1", "1.2.1.2"};

TEST(EndToEnd, DvkdiffBetweenTwoRevisionsPrintsWhatDiffPrints)
{
    EndToEnd e;
    for (const char* first : revisions) {
        for (const char* second : revisions) {
            std::string shown = std::string(first) + " " + second;
            // The expected output is what the real diff prints for the two fetched texts.
            RunResult expected =
                e.run_tool("diff", {e.fetch(first, "first"), e.fetch(second, "second")});
            RunResult r = e.run_tool("dvkdiff", {"-q", std::string("-r") + first,
                                                 std::string("-r") + second, "hello.c"});
            EXPECT_EQ(r.out, expected.out) << shown;
            EXPECT_EQ(r.status, expected.status) << shown;
            // A pair of equal revisions gives 0 and every other pair gives 1, so any two distinct
            // revisions of the example differ.
            EXPECT_EQ(r.status, first == std::string(second) ? 0 : 1) << shown;
            EXPECT_EQ(r.err, "") << shown;
        }
    }
    // Only fetch's two files and the working file remain, so dvkdiff leaves nothing of its own in
    // work.
    EXPECT_EQ(e.work.files(), (std::vector<std::string>{"first", "hello.c", "second"}));
}

TEST(EndToEnd, DvkdiffTellsWhatItCompares)
{
    EndToEnd e;
    // Without -q the header goes to standard error, and it shows the symbolic name french resolved
    // to 1.2.1.2.
    RunResult r = e.run_tool("dvkdiff", {"-rfrench", "-r1.2", "hello.c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.err,
        std::string(67, '=') +
            "\nDVK file: DVK/hello.c%v\nretrieving revision 1.2.1.2\nretrieving revision 1.2\n"
            "diff -r1.2.1.2 -r1.2\n");
    EXPECT_EQ(r.out,
              "2c2\n"
              "<  * $Id: hello.c%v 1.2.1.2 2024/05/05 16:45:00 carol Exp $\n"
              "---\n"
              ">  * $Id: hello.c%v 1.2 2024/05/02 14:30:00 bob Exp $\n"
              "7c7\n"
              "< static const char* greeting = \"Bonjour\";\n"
              "---\n"
              "> static const char* greeting = \"Hello\";\n"
              "11c11\n"
              "<     const char* name = argc > 1 ? argv[1] : \"le monde\";\n"
              "---\n"
              ">     const char* name = argc > 1 ? argv[1] : \"world\";\n");
}

TEST(EndToEnd, DvkdiffShowsTheChangesOfTheWorkingFile)
{
    EndToEnd e;
    // The working file is 1.3 as checked out with alice's lock, plus one line.
    RunResult r = e.run_tool("dvkdiff", {"-q", "hello.c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "1a2\n>  * Usage: hello [name]\n");

    std::string text = e.work.read("hello.c");
    // Seven characters, "\"world\"" with its quotes, are replaced by another seven.
    text.replace(text.find("\"world\""), 7, "\"there\"");
    e.work.write("hello.c", text);
    fs::permissions(e.work / "hello.c", fs::perms(0644));
    r = e.run_tool("dvkdiff", {"-q", "hello.c"});
    // Fetching 1.3 with -kkvl makes its keyword lines match the working file's, so only the edits
    // show in the expected diff.
    RunResult expected = e.run_tool("diff", {e.fetch("1.3", "locked", "-kkvl"), "hello.c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, expected.out);
    EXPECT_NE(r.out.find(">     const char* name = argc > 1 ? argv[1] : \"there\";\n"),
              std::string::npos);

    // Against an older revision, with an option for diff.
    r = e.run_tool("dvkdiff", {"-q", "-b", "-r1.2", "hello.c"});
    // The -b option passes through to diff, and the comparison is against 1.2 instead of the
    // newest revision.
    expected = e.run_tool("diff", {"-b", e.fetch("1.2", "older"), "hello.c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, expected.out);
}

// The working file with the branch's two greeting changes applied, still keeping its own usage
// line and its own $Id line.
const std::string merged_text =
    "/* hello.c: greets the world, or whoever is named.\n"
    " * Usage: hello [name]\n"
    " * $Id: hello.c%v 1.3 2024/05/03 10:15:00 alice Exp alice $\n"
    " * Report bugs to <bugs@example.org>.\n"
    " */\n"
    "#include <stdio.h>\n"
    "\n"
    "static const char* greeting = \"Bonjour\";\n"
    "\n"
    "int main(int argc, char** argv)\n"
    "{\n"
    "    const char* name = argc > 1 ? argv[1] : \"le monde\";\n"
    "    printf(\"%s, %s\\n\", greeting, name);\n"
    "    return ferror(stdout) ? 1 : 0;\n"
    "}\n";

TEST(EndToEnd, DvkmergeMergesABranchChangeIntoTheWorkingFile)
{
    EndToEnd e;
    // -p prints the merge result on standard output; the check below shows the working file is
    // left untouched.
    RunResult r = e.run_tool("dvkmerge", {"-q", "-p", "-kk", "-r1.2", "-rfrench", "hello.c"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, merged_text);
    EXPECT_NE(e.work.read("hello.c"), merged_text);

    // Without -p the result replaces hello.c itself, and the steps are reported on standard error.
    r = e.run_tool("dvkmerge", {"-kk", "-r1.2", "-rfrench", "hello.c"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "DVK file: DVK/hello.c%v\nretrieving revision 1.2\nretrieving revision 1.2.1.2\n"
              "Merging differences between 1.2 and 1.2.1.2 into hello.c\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(e.work.read("hello.c"), merged_text);
    EXPECT_EQ(e.work.files(), (std::vector<std::string>{"hello.c"}));
}

TEST(EndToEnd, DvkmergeKeepsALinkedWorkingFileALinkAndRefusesOneWithHardLinks)
{
    const std::vector<std::string> args = {"-q", "-kk", "-r1.2", "-rfrench", "hello.c"};
    EndToEnd linked;
    fs::create_directory(linked.work / "src");
    fs::rename(linked.work / "hello.c", linked.work / "src/hello.c");
    // hello.c becomes a relative symbolic link to the real file in src.
    fs::create_symlink("src/hello.c", linked.work / "hello.c");
    RunResult r = linked.run_tool("dvkmerge", args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The link survives the merge, the target holds the result, and src has one entry, so no
    // temporary file was left beside the target.
    EXPECT_EQ(fs::read_symlink(linked.work / "hello.c"), "src/hello.c");
    EXPECT_EQ(linked.work.read("src/hello.c"), merged_text);
    EXPECT_EQ(std::distance(fs::directory_iterator(linked.work / "src"), fs::directory_iterator()),
              1);

    EndToEnd shared;
    std::string text = shared.work.read("hello.c");
    // A second hard link gives the file a link count of 2, which makes merge refuse with status 2
    // and leave both names holding the old text.
    fs::create_hard_link(shared.work / "hello.c", shared.work / "copy.c");
    r = shared.run_tool("dvkmerge", args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "merge error: hello.c has 2 hard links; not replaced\nmerge aborted\n"
              "dvkmerge error: merge failed\ndvkmerge aborted\n");
    EXPECT_EQ(shared.work.read("hello.c"), text);
    EXPECT_EQ(shared.work.files(), (std::vector<std::string>{"copy.c", "hello.c"}));
}

TEST(EndToEnd, DvkmergeMarksAConflictAndEndsWithStatus1)
{
    EndToEnd e;
    std::string text = e.work.read("hello.c");
    // "\"Hello\"" becomes "\"Hi\"", an edit to the same line that the branch revision changes.
    text.replace(text.find("\"Hello\""), 7, "\"Hi\"");
    e.work.write("hello.c", text);

    RunResult r = e.run_tool("dvkmerge", {"-kk", "-r1.2", "-r1.2.1.1", "hello.c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.err,
        "DVK file: DVK/hello.c%v\nretrieving revision 1.2\nretrieving revision 1.2.1.1\n"
        "Merging differences between 1.2 and 1.2.1.1 into hello.c\nmerge warning: conflicts during merge\n");
    // The markers carry the working file's name and the merged revision.
    std::string conflict =
        "<<<<<<< hello.c\n"
        "static const char* greeting = \"Hi\";\n"
        "=======\n"
        "static const char* greeting = \"Bonjour\";\n"
        ">>>>>>> 1.2.1.1\n";
    std::string greeting = "static const char* greeting = \"Hi\";\n";
    // The expected file is the edited text with the changed line swapped for the conflict block.
    text.replace(text.find(greeting), greeting.size(), conflict);
    EXPECT_EQ(e.work.read("hello.c"), text);
    EXPECT_EQ(e.work.files(), (std::vector<std::string>{"hello.c"}));
}

TEST(EndToEnd, DvkmergeReplacesNothingWhenAFileChangesUnderTheMerge)
{
    // diff3 is a script that does something at the moment diff3 reads the
    // files, then runs the real one: an editor saving the working file, or
    // someone swapping a fetched revision for a text of theirs.
    struct Case {
        const char* what;
        std::string action;
        std::string merge_error;
        std::string appended;  // to the working file by the action
    };
    const Case cases[] = {
        {"an edit saved", "echo '/* saved */' >> hello.c",
         "hello.c changed while it was merged; not replaced", "/* saved */\n"},
        {"a revision swapped", "rm 'TMP2.$$$' && echo theirs > theirs && ln -s theirs 'TMP2.$$$'",
         "TMP2.$$$ was replaced by another file; hello.c is unchanged", ""},
    };
    for (const Case& c : cases) {
        EndToEnd e;
        std::string text = e.work.read("hello.c");
        fs::remove(e.tools / "diff3");
        // The script sets its own PATH because run_tool's PATH holds only the tools folder; exec
        // then hands every argument to the real diff3.
        e.tools.write("diff3", "#!/bin/sh\nPATH=/bin:/usr/bin\n" + c.action + "\nexec '" +
                                   find_on_path("diff3").string() + "' \"$@\"\n");
        // The script has to be executable to run in diff3's place.
        fs::permissions(e.tools / "diff3", fs::perms(0755));
        RunResult r = e.run_tool("dvkmerge", {"-q", "-kk", "-r1.2", "-rfrench", "hello.c"});
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_EQ(r.err, "merge error: " + c.merge_error +
                             "\nmerge aborted\ndvkmerge error: merge failed\n"
                             "dvkmerge aborted\n")
            << c.what;
        EXPECT_EQ(e.work.read("hello.c"), text + c.appended) << c.what;
        // theirs and the TMP2.$$$ link come from the swap action itself, so only those may remain
        // besides the working file.
        for (const std::string& name : e.work.files())
            EXPECT_TRUE(name == "hello.c" || name == "theirs" || name == "TMP2.$$$")
                << c.what << name;
    }
}

TEST(EndToEnd, AnInterruptOfTheWholeGroupIsToldOnce)
{
    // diff3 interrupts everything that runs, as Ctrl-C at the terminal does:
    // merge and dvkmerge both get the signal, and merge tells it.
    for (bool quiet : {false, true}) {
        EndToEnd e;
        std::string text = e.work.read("hello.c");
        fs::remove(e.tools / "diff3");
        // kill -INT 0 signals every process in the script's process group; the sleep keeps this
        // fake diff3 from finishing before the signal is acted on.
        e.tools.write("diff3", "#!/bin/sh\nkill -INT 0\nexec /bin/sleep 10\n");
        fs::permissions(e.tools / "diff3", fs::perms(0755));
        std::vector<std::string> args = {"-kk", "-r1.2", "-rfrench", "hello.c"};
        if (quiet) args.insert(args.begin(), "-q");
        RunResult r = e.run_tool("dvkmerge", args);
        EXPECT_EQ(r.status, 2) << quiet;
        // The quiet run prints nothing at all; the other prints its progress and a single
        // interrupt line.
        EXPECT_EQ(r.err, quiet ? ""
                               : "DVK file: DVK/hello.c%v\nretrieving revision 1.2\n"
                                 "retrieving revision 1.2.1.2\nMerging differences between 1.2 "
                                 "and 1.2.1.2 into hello.c\n\nDVK: Interrupt.  Cleaning up.\n")
            << quiet;
        // Interrupted at any point, the merge leaves the working file as it was and no temporary
        // files.
        EXPECT_EQ(e.work.read("hello.c"), text) << quiet;
        EXPECT_EQ(e.work.files(), (std::vector<std::string>{"hello.c"})) << quiet;
    }
}

TEST(EndToEnd, OutputIntoAPipeThatIsClosedEarlyEndsQuietlyWithStatus2)
{
    // A working file longer than a pipe holds, so that head has gone before
    // the output is done; the second file is never compared.
    EndToEnd e;
    std::string text = e.work.read("hello.c");
    // Lines of 20 to 23 bytes each make the file over 200,000 bytes, well above a 64 KiB pipe
    // buffer.
    for (int i = 0; i < 10000; ++i) text += "/* filler line " + std::to_string(i) + " */\n";
    e.work.write("hello.c", text);
    // A second archive and file give the two-file case something to reach, which the expected
    // output shows it never does.
    e.work.write("DVK/other.c%v", e.work.read("DVK/hello.c%v"));
    e.work.write("other.c", text);
    // Just the first line of the merge output, as head -1 prints it.
    const std::string head_of_merge = merged_text.substr(0, merged_text.find('\n') + 1);
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
    };
    const Case cases[] = {
        {{"dvkdiff", "-q", "-u", "-r1.1", "hello.c"}, "--- hello.c\t1.1\n", ""},
        {{"dvkdiff", "-u", "-r1.1", "hello.c", "other.c"},
         "--- hello.c\t1.1\n",
         "===================================================================\nDVK file: DVK/hello.c%v\n"
         "retrieving revision 1.1\ndiff -u -r1.1 hello.c\n"},
        {{"dvkmerge", "-q", "-p", "-kk", "-r1.2", "-rfrench", "hello.c"}, head_of_merge, ""},
    };
    for (const Case& c : cases) {
        std::string shown = testing::PrintToString(c.args);
        std::vector<std::string> args(c.args.begin() + 1, c.args.end());
        // Standard output is piped into head -1, which exits after one line, so later writes find
        // the pipe closed.
        RunResult r = run((e.tools / c.args[0]).string(), args,
                          {.cwd = e.work.path(),
                           .env = {{"PATH", e.tools.path().string()}},
                           .stdout_reader = {"head", "-1"}});
        // Status 2 with no message about the failed write, and no file changed or left behind.
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.out, c.out) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
        EXPECT_EQ(e.work.read("hello.c"), text) << shown;
        EXPECT_EQ(e.work.files(), (std::vector<std::string>{"hello.c", "other.c"})) << shown;
    }
}

TEST(EndToEnd, FilesNamedLikeOptionsAreComparedAndMergedAsFiles)
{
    EndToEnd e;
    e.work.write("DVK/--help%v", e.work.read("DVK/hello.c%v"));
    // A working file named --help next to its archive; the archive path DVK/--help%v is passed so
    // the name is not read as an option.
    e.work.write("--help", e.work.read("hello.c"));
    RunResult expected = e.run_tool("diff", {e.fetch("1.1", "first", "-kk"), "hello.c"});
    RunResult r = e.run_tool("dvkdiff", {"-q", "-kk", "-r1.1", "DVK/--help%v"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected.out);
    // The --help file is a copy of hello.c, so the plain diff of 1.1 against hello.c is the
    // expected output.
    EXPECT_EQ(r.status, 1);

    r = e.run_tool("dvkmerge", {"-q", "-p", "-kk", "-r1.2", "-rfrench", "DVK/--help%v"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, merged_text);
    EXPECT_EQ(r.status, 0);
}

TEST(EndToEnd, EveryDiffOptionReachesDiffUnchanged)
{
    std::vector<std::vector<std::string>> cases;
    for (char letter : std::string("0123456789BHTabcdefhinptuw"))
        cases.push_back({std::string("-") + letter});
    cases.push_back({"-C", "1"});
    cases.push_back({"-C1"});
    cases.push_back({"-D", "FRENCH"});
    // An option with a separate argument stays paired with it, so each case is passed as a whole
    // list.
    cases.push_back({"-c", "-F", "^int"});
    cases.push_back({"-I", "Id"});
    // Options clustered in one argument must also reach diff as written.
    cases.push_back({"-bwu"});
    cases.push_back({"-cI", "Id"});

    EndToEnd e;
    std::string first = e.fetch("1.1", "first");
    std::string second = e.fetch("1.2.1.2", "second");
    for (const auto& options : cases) {
        std::string shown;
        for (auto& o : options) shown += o + " ";
        std::vector<std::string> diff_args = options;
        diff_args.insert(diff_args.end(), {first, second});
        RunResult expected = e.run_tool("diff", diff_args);
        std::vector<std::string> dvkdiff_args = {"-q"};
        dvkdiff_args.insert(dvkdiff_args.end(), options.begin(), options.end());
        dvkdiff_args.insert(dvkdiff_args.end(), {"-r1.1", "-r1.2.1.2", "hello.c"});
        RunResult r = e.run_tool("dvkdiff", dvkdiff_args);
        // Every option set must still find a difference in real diff, so no case passes by
        // comparing two empty outputs.
        EXPECT_EQ(expected.status, 1) << shown << expected.err;
        EXPECT_EQ(r.status, expected.status) << shown << r.err;
        // Headers are stripped because diff names the fetched files while dvkdiff names hello.c.
        EXPECT_EQ(without_file_headers(r.out), without_file_headers(expected.out)) << shown;
    }
}

// What patch does with dvkdiff's output in a folder holding `text` as the
// working file: the status and the patched text.
struct Patched {
    int status;
    std::string text;
};

Patched apply_patch(const std::string& diff_output, const std::string& text,
                    const std::string& name)
{
    fs::path patch = find_on_path("patch");
    // If patch is missing the test fails here but goes on, and the runs below then fail too.
    EXPECT_FALSE(patch.empty()) << "patch is not installed";
    ScratchDir folder;
    folder.write(name, text);
    // --batch: a header that names no file here fails instead of asking.
    RunResult dry = run(patch.string(), {"-p0", "--dry-run", "--batch"},
                        {.cwd = folder.path(), .stdin_text = diff_output});
    EXPECT_EQ(dry.out, "checking file " + name + "\n") << dry.err;
    EXPECT_EQ(folder.read(name), text);
    // -s silences the real run, whose output would otherwise not be checked.
    RunResult applied = run(patch.string(), {"-p0", "--batch", "-s"},
                            {.cwd = folder.path(), .stdin_text = diff_output});
    EXPECT_EQ(applied.status, dry.status) << applied.out << applied.err;
    // The dry run's status is returned together with the text the real run produced.
    return {dry.status, folder.read(name)};
}

TEST(EndToEnd, DiffHeadersNameTheWorkingFileSoThatPatchAppliesTheOutput)
{
    struct Case {
        std::vector<std::string> options;
        std::string first, second;  // the second empty: the working file
        std::string headers;        // the start of the output
    };
    const Case cases[] = {
        {{"-u"}, "1.1", "1.3", "--- hello.c\t1.1\n+++ hello.c\t1.3\n"},
        {{"-c"}, "1.2", "1.2.1.2", "*** hello.c\t1.2\n--- hello.c\t1.2.1.2\n"},
        {{"-C", "1"}, "1.3", "1.1", "*** hello.c\t1.3\n--- hello.c\t1.1\n"},
        {{"-u"}, "1.2", "", "--- hello.c\t1.2\n+++ hello.c\t"},
        {{"-c"}, "1.2.1.1", "", "*** hello.c\t1.2.1.1\n--- hello.c\t"},
    };
    EndToEnd e;
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("-r" + c.first);
        // Leaving out the second -r compares with the working file, whose header carries a file
        // time, so only its start is checked.
        if (!c.second.empty()) args.push_back("-r" + c.second);
        args.push_back("hello.c");
        std::string shown = testing::PrintToString(args);
        RunResult r = e.run_tool("dvkdiff", args);
        EXPECT_EQ(r.status, 1) << shown << r.err;
        EXPECT_TRUE(r.out.starts_with(c.headers)) << shown << r.out;

        std::string first = e.work.read(e.fetch(c.first, "first"));
        std::string second =
            c.second.empty() ? e.work.read("hello.c") : e.work.read(e.fetch(c.second, "second"));
        // Patching the first revision's text with dvkdiff's output must give exactly the second
        // text, which shows the headers name hello.c.
        Patched patched = apply_patch(r.out, first, "hello.c");
        EXPECT_EQ(patched.status, 0) << shown;
        EXPECT_EQ(patched.text, second) << shown;
    }
}

TEST(EndToEnd, BinaryFilesAreNamedByTheirLabelsToo)
{
    EndToEnd e;
    // The length 4 is given because the literal holds a NUL, which also makes diff treat the file
    // as binary.
    e.work.write("one", std::string("a\0b\n", 4));
    e.work.write("two", std::string("a\0c\n", 4));
    // mkhistory builds an archive with two revisions from the two files.
    RunResult made = run(program_path("mkhistory"), {"-o", "DVK/b%v", "1.1=one", "1.2=two"},
                         {.cwd = e.work.path(), .env = {{"PATH", e.tools.path().string()}}});
    ASSERT_EQ(made.status, 0) << made.err;
    // The working file differs from 1.2 by one added line.
    e.work.write("b", e.work.read("two") + "d\n");
    RunResult r = e.run_tool("dvkdiff", {"-q", "-r1.1", "-r1.2", "b"});
    // The revision labels, joined to the name by a tab, appear in diff's binary message too.
    EXPECT_EQ(r.out, "Binary files b\t1.1 and b\t1.2 differ\n");
    EXPECT_EQ(r.status, 1);
    r = e.run_tool("dvkdiff", {"-q", "-r1.2", "b"});
    EXPECT_EQ(r.out, "Binary files b\t1.2 and b differ\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace dvk::test
