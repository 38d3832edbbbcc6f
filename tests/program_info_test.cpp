// --help and --version on every program we ship: what they print, and which
// words count as them (the rest of the command line the grammar answers).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace dvk::test {
namespace {

// Every test below loops over these six names, so each program listed here must answer a bare
// call, --help and --version in the same form.
const char* const programs[] = {"dvkdiff", "dvkmerge", "dvklog", "revout", "merge", "mkhistory"};
// The last two lines of every help text; the tests check them with ends_with, since the lines
// before them differ per program.
const std::string help_tail =
    "  --help      print this help and exit\n"
    "  --version   print the version and exit\n";

// The usage text that the grammar shows after its message for a bare call.
std::string usage_of(const std::string& program, const ScratchDir& work)
{
    // A call with no words is refused by the grammar, whose error output is one message line, the
    // usage text and a closing "<program> aborted" line. This takes what lies between them. For
    // dvkdiff, start is just past the first newline and end is the newline before "dvkdiff
    // aborted", so the usage comes back without its own final newline. With no newline at all,
    // find gives npos and npos + 1 wraps to 0.
    RunResult bare = run(program_path(program), {}, {.cwd = work.path()});
    std::size_t start = bare.err.find('\n') + 1;
    std::size_t end = bare.err.rfind("\n" + program + " aborted\n");
    return bare.err.substr(start, end - start);
}

TEST(ProgramInfo, EveryProgramPrintsItsUsageAndOptionsAndItsVersion)
{
    // One folder serves all six programs, so the final check shows that no bare call, help or
    // version run left any file behind.
    ScratchDir work;
    for (const std::string program : programs) {
        std::string usage = usage_of(program, work);
        // For example, dvkdiff's usage begins "dvkdiff usage: dvkdiff [-q]", with the name both as
        // the prefix and as the command shown.
        ASSERT_TRUE(usage.starts_with(program + " usage: " + program)) << usage;

        RunResult help = run(program_path(program), {"--help"}, {.cwd = work.path()});
        // The help text is the bare-call usage, then a blank line, then option lines ending in
        // help_tail. It goes to standard output, and the status is 0.
        EXPECT_TRUE(help.out.starts_with(usage + "\n\n")) << help.out;
        EXPECT_TRUE(help.out.ends_with(help_tail)) << help.out;
        EXPECT_EQ(help.err, "") << program;
        EXPECT_EQ(help.status, 0) << program;

        RunResult version = run(program_path(program), {"--version"}, {.cwd = work.path()});
        // DVK_PROJECT_VERSION is joined to the literals around it at compile time: the name, one
        // space, the version and a newline.
        EXPECT_EQ(version.out, program + " " DVK_PROJECT_VERSION "\n");
        EXPECT_EQ(version.err, "") << program;
        EXPECT_EQ(version.status, 0) << program;
    }
    EXPECT_TRUE(work.files().empty());
}

TEST(ProgramInfo, OnlyWholeWordsWhereAnOptionWordCanStandCount)
{
    // Which reply a case expects: the help text, the version line, or the grammar's error on
    // standard error with status 2.
    enum Answer { Help, Version, Grammar };
    struct Case {
        const char* program;
        std::vector<std::string> args;
        Answer answer;
        std::string err;  // the grammar's answer, with status 2
    };
    // Starts with a newline because the usage follows the error message line directly.
    const std::string dvkdiff_usage =
        "\ndvkdiff usage: dvkdiff [-q] [-rrev1 [-rrev2]] [-Vn] [diff options] file ...";
    const std::string mkhistory_usage =
        "\nmkhistory usage: mkhistory [-f] [-a author] [-d date] [-i seconds] [-s name:rev]... [-l login:rev]...\n"
        "                           -o archive rev=file...\n"
        "                 mkhistory [-f] [-s name:rev]... [-l login:rev]... -o archive -m manifest\n"
        "                 mkhistory [-f] [-a author] [-d date] [-i seconds] [-P pattern] -o archive\n"
        "                           -g revisions:lines\n"
        "                 mkhistory [-F name] [-P pattern] -e -g revisions:lines";
    const Case cases[] = {
        // Any option word, also one that the grammar would refuse or one
        // after a word that it refuses.
        {"dvkdiff", {"-qc", "-r1.1", "--version", "f.c"}, Version},
        {"dvkdiff", {"-x", "--help"}, Help},
        {"dvkdiff", {"-rC", "--help"}, Help},
        {"dvkmerge", {"-r1.1", "--help", "f.c"}, Help},
        {"revout", {"-p1.1", "--version"}, Version},
        {"merge", {"-q", "--version", "a", "b", "c"}, Version},
        {"merge", {"-Lx", "--help"}, Help},
        {"dvkdiff", {"--help", "--version"}, Help},
        // mkhistory's options may follow its other words.
        {"mkhistory", {"-o", "f.c%v", "1.1=v1", "--version"}, Version},
        // The value of an option that takes the next word.
        {"dvkdiff",
         {"-I", "--help"},
         Grammar,
         "dvkdiff error: no input file" + dvkdiff_usage + "\ndvkdiff aborted\n"},
        {"dvkdiff",
         {"-cC", "--version"},
         Grammar,
         "dvkdiff error: no input file" + dvkdiff_usage + "\ndvkdiff aborted\n"},
        {"merge",
         {"-pqL", "--help", "a", "b", "c"},
         Grammar,
         "merge error: a: No such file or directory\nmerge aborted\n"},
        {"mkhistory",
         {"-a", "--help"},
         Grammar,
         "mkhistory error: no versions given" + mkhistory_usage + "\nmkhistory aborted\n"},
        // After the file words, after "--", and words that are not whole.
        {"dvkdiff",
         {"f.c", "--help"},
         Grammar,
         "dvkdiff error: DVK/f.c%v: No such file or directory\ndvkdiff error: --help option is ignored after file names\n"},
        {"dvkmerge",
         {"f.c", "--version"},
         Grammar,
         "dvkmerge error: no base revision number given\ndvkmerge aborted\n"},
        {"dvkdiff",
         {"--", "--help"},
         Grammar,
         "dvkdiff error: unknown option: --" + dvkdiff_usage + "\ndvkdiff aborted\n"},
        {"dvkdiff",
         {"--helpx", "f.c"},
         Grammar,
         "dvkdiff error: unknown option: --helpx" + dvkdiff_usage + "\ndvkdiff aborted\n"},
        {"dvkdiff",
         {"--version=1", "f.c"},
         Grammar,
         "dvkdiff error: unknown option: --version=1" + dvkdiff_usage + "\ndvkdiff aborted\n"},
    };
    // Each case gets its own folder, so the empty-folder check blames only that case's run.
    for (const Case& c : cases) {
        ScratchDir work;
        RunResult r = run(program_path(c.program), c.args, {.cwd = work.path()});
        // The parentheses build a std::string first, because adding a string literal to the const
        // char* name alone would not compile.
        std::string shown = c.program + (" " + testing::PrintToString(c.args));
        switch (c.answer) {
        case Help:
            EXPECT_TRUE(r.out.starts_with(std::string(c.program) + " usage: ")) << shown << r.out;
            EXPECT_TRUE(r.out.ends_with(help_tail)) << shown << r.out;
            break;
        case Version:
            EXPECT_EQ(r.out, std::string(c.program) + " " DVK_PROJECT_VERSION "\n") << shown;
            break;
        case Grammar: EXPECT_EQ(r.out, "") << shown; break;
        }
        EXPECT_EQ(r.err, c.err) << shown;
        // A help or version answer ends with status 0 even where the grammar would refuse an
        // earlier word, as in the "-x --help" case.
        EXPECT_EQ(r.status, c.answer == Grammar ? 2 : 0) << shown;
        EXPECT_TRUE(work.files().empty()) << shown;
    }
}

TEST(ProgramInfo, OutputThatCannotBeWrittenIsTheOutputFailure)
{
    // Standard output goes to /dev/full, where every write fails as on a full disk. Printing help
    // or version must then end as an input/output error with status 2, not 0.
    for (const char* word : {"--help", "--version"}) {
        RunResult r = run(program_path("dvkdiff"), {word}, {.stdout_file = "/dev/full"});
        EXPECT_EQ(r.err,
                  "dvkdiff error: input/output error; is the file system full?\ndvkdiff aborted\n")
            << word;
        EXPECT_EQ(r.status, 2) << word;
    }
}

}  // namespace
}  // namespace dvk::test
