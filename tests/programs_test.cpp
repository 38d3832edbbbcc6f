// Running other programs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "lib/programs.h"
#include "lib/signals.h"
#include "lib/temp_files.h"
#include "tests/support/process.h"

namespace dvk {
namespace {

using test::ScratchDir;
using testing::ExitedWithCode;
using testing::StrEq;

// Runs in a scratch folder with the stand-ins first on PATH and their log in
// the folder; restores the folder, PATH and the stand-ins' settings after.
class RunProgram : public testing::Test {
protected:
    void SetUp() override
    {
        old_cwd_ = std::filesystem::current_path();
        const char* path = std::getenv("PATH");
        old_path_ = path == nullptr ? "" : path;
        std::filesystem::current_path(dir_.path());
        set("PATH", test::standin_dir() + ":" + old_path_);
        set("DVK_STANDIN_LOG", (dir_ / "log").string());
    }
    void TearDown() override
    {
        std::filesystem::current_path(old_cwd_);
        setenv("PATH", old_path_.c_str(), 1);
        for (const char* name : {"DVK_STANDIN_LOG", "DVK_REVOUT_OUTPUT", "DVK_REVOUT_STATUS",
                                 "DVK_REVOUT_SIGNAL", "DVK_DIFF_OUTPUT", "DVK_DIFF_STATUS"})
            unsetenv(name);
    }
    static void set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
    std::string log() const { return dir_.exists("log") ? dir_.read("log") : ""; }
    // A copy of a stand-in under another name, in a folder of the scratch folder.
    void copy_standin(const std::string& standin, const std::string& target) const
    {
        // copy_file does not create folders, so a target such as "first/x" needs its parent made
        // first.
        std::filesystem::create_directories((dir_ / target).parent_path());
        std::filesystem::copy_file(test::standin_dir() + "/" + standin, dir_ / target);
    }

    ScratchDir dir_;
    std::filesystem::path old_cwd_;
    std::string old_path_;
};

// Device and inode of descriptors 0 and 1. Equal values before and after a run show that
// redirecting the child left the parent's standard input and output as they were.
struct Descriptors {
    dev_t device[2];
    ino_t inode[2];
    bool operator==(const Descriptors&) const = default;
};

Descriptors standard_descriptors()
{
    Descriptors d{};
    for (int fd = 0; fd < 2; ++fd) {
        // The fstat result is not checked. If the call fails, the zeroed stat gives zero device
        // and inode.
        struct stat st {};
        fstat(fd, &st);
        d.device[fd] = st.st_dev;
        d.inode[fd] = st.st_ino;
    }
    return d;
}

TEST_F(RunProgram, RedirectsIntoAFileThatItCreatesOwnerOnlyOrTruncates)
{
    set("DVK_REVOUT_OUTPUT", "text of 1.2\n");
    Descriptors before = standard_descriptors();
    // The nullptr first argument means no input redirection, and "out" takes standard output. The
    // words after the program name reach the child unchanged, repeats included, as the log line
    // shows.
    EXPECT_EQ(run_command(nullptr, "out", "revout.exe", "-q", "-p1.2", "-q", "-q", "DVK/f.c%v"), 0);
    EXPECT_EQ(standard_descriptors(), before);
    EXPECT_EQ(log(), "revout.exe -q -p1.2 -q -q DVK/f.c%v >out\n");
    EXPECT_EQ(dir_.read("out"), "text of 1.2\n");
    // Masked with perms::all so only the permission bits are compared: a newly made output file is
    // readable and writable by its owner alone.
    EXPECT_EQ(std::filesystem::status(dir_ / "out").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    set("DVK_REVOUT_OUTPUT", "short\n");
    // The shorter second output replaces "text of 1.2\n" entirely, which shows that an existing
    // file is truncated and not overwritten in place.
    EXPECT_EQ(run_command(nullptr, "out", "revout.exe"), 0);
    EXPECT_EQ(dir_.read("out"), "short\n");
}

TEST_F(RunProgram, RedirectsStandardInputFromAFile)
{
    dir_.write("in", "input\n");
    // The vector holds the input file, the output file (nullptr for none), then the program and
    // its arguments, ending in nullptr.
    const char* vector[] = {"in", nullptr, "diff.exe", "a", "b", nullptr};
    Descriptors before = standard_descriptors();
    EXPECT_EQ(run_vector(vector), 0);
    EXPECT_EQ(standard_descriptors(), before);
    EXPECT_EQ(log(), "diff.exe a b <in\n");
}

TEST_F(RunProgram, WithoutRedirectionTheChildWritesToTheProgramsOwnOutputAfterWhatWasPrinted)
{
    set("DVK_DIFF_OUTPUT", "child\n");
    // Runs in a forked child so that replacing stdout leaves the test runner untouched. With full
    // buffering, "parent\n" stays unwritten until something flushes it, so "parent" before "child"
    // in the file shows that run_command flushes the parent's output before the child writes. Exit
    // code 3 marks a failed freopen.
    EXPECT_EXIT(
        {
            std::FILE* file = std::freopen("shown", "w", stdout);
            if (file == nullptr) std::_Exit(3);
            std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
            std::fputs("parent\n", stdout);
            std::exit(run_command(nullptr, nullptr, "diff.exe"));
        },
        ExitedWithCode(0), StrEq(""));
    EXPECT_EQ(dir_.read("shown"), "parent\nchild\n");
    EXPECT_EQ(log(), "diff.exe >shown\n");
}

TEST_F(RunProgram, GivesTheExitCodeOr256PlusTheSignalOrMinusOneWhenNotStarted)
{
    struct Case {
        const char* status;
        const char* signal;
        int expected;
    };
    const Case cases[] = {
        {"0", "", 0},
        {"1", "", 1},
        {"3", "", 3},
        {"255", "", 255},
        {"", "9", 256 + SIGKILL},
        {"", "15", 256 + SIGTERM},
    };
    for (const Case& c : cases) {
        set("DVK_REVOUT_STATUS", c.status);
        set("DVK_REVOUT_SIGNAL", c.signal);
        EXPECT_EQ(run_command(nullptr, nullptr, "revout.exe"), c.expected) << c.status << c.signal;
    }
    Descriptors before = standard_descriptors();
    // A program that cannot be found gives -1 even when an output file is named, and the parent's
    // descriptors still come back unchanged.
    EXPECT_EQ(run_command(nullptr, "out", "no-such-program.exe", "x"), -1);
    EXPECT_EQ(standard_descriptors(), before);
}

TEST_F(RunProgram, TheChildStartsWithTheDefaultActionOfACaughtSignalAndKeepsAnIgnoredOne)
{
    EXPECT_EXIT(
        {
            std::signal(SIGQUIT, SIG_IGN);
            install_signal_handlers();
            set("DVK_REVOUT_SIGNAL", std::to_string(SIGHUP));
            int caught = run_command(nullptr, nullptr, "revout.exe");
            set("DVK_REVOUT_SIGNAL", std::to_string(SIGQUIT));
            int ignored = run_command(nullptr, nullptr, "revout.exe");
            std::fprintf(stderr, "%d %d", caught, ignored);
            std::_Exit(0);
        },
        ExitedWithCode(0), StrEq(std::to_string(256 + SIGHUP) + " 0"));
}

TEST_F(RunProgram, SearchesPathOnlyAndFallsBackToTheNameWithoutExe)
{
    copy_standin("revout.exe", "first/x");
    copy_standin("diff.exe", "second/x.exe");
    copy_standin("diff.exe", "second/only");
    copy_standin("revout.exe", "here.exe");
    set("DVK_REVOUT_STATUS", "5");
    set("DVK_DIFF_STATUS", "6");
    struct Case {
        std::string path;
        const char* program;
        int expected;
    };
    const std::string first = (dir_ / "first").string();
    const std::string second = (dir_ / "second").string();
    // For "x.exe" with first before second, first has no x.exe but has x, and x wins before second
    // is searched. "x" has no ".exe" to drop, so it passes second/x.exe and lands on first/x.
    // "first/x.exe" gives 5 because the fallback without ".exe" also holds for a name with a
    // folder part.
    const Case cases[] = {
        // PATH order decides: in each folder the name as written, then the
        // name without ".exe", before the next folder.
        {first + ":" + second, "x.exe", 5},
        {second + ":" + first, "x.exe", 6},
        {first, "x.exe", 5},
        {second + ":" + first, "x", 5},
        {second, "only.exe", 6},
        // The current folder only when PATH names it as "."; an empty entry
        // or an empty PATH is no folder.
        {second, "here.exe", -1},
        {"", "here.exe", -1},
        {":", "here.exe", -1},
        {second + ":", "here.exe", -1},
        {":" + second, "here.exe", -1},
        {second + "::" + first, "here.exe", -1},
        {".:" + second, "here.exe", 5},
        {second + ":.", "here.exe", 5},
        // A name with a folder part is taken as given.
        {second, "./here.exe", 5},
        {second, "first/x.exe", 5},
        {second, "first/only.exe", -1},
    };
    for (const Case& c : cases) {
        set("PATH", c.path);
        EXPECT_EQ(run_command(nullptr, nullptr, c.program, "arg"), c.expected)
            << c.path << " " << c.program;
    }
    // With PATH unset nothing is searched, so even a name found earlier gives -1.
    unsetenv("PATH");
    EXPECT_EQ(run_command(nullptr, nullptr, "x.exe"), -1);
    // The child's first word is the name as the caller gave it.
    EXPECT_THAT(log(), testing::StartsWith(
                           "x.exe arg\nx.exe arg\nx.exe arg\nx arg\nonly.exe arg\nhere.exe arg\n"));
}

// Sixteen words after the program name is the limit. A seventeenth ends the whole process with
// status 2 and an error line prefixed "dvktest".
TEST_F(RunProgram, TakesSixteenArgumentsAndNoMore)
{
    EXPECT_EQ(run_command(nullptr, nullptr, "diff.exe", "1", "2", "3", "4", "5", "6", "7", "8", "9",
                          "10", "11", "12", "13", "14", "15", "16"),
              0);
    EXPECT_EQ(log(), "diff.exe 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n");
    EXPECT_EXIT(run_command(nullptr, nullptr, "diff.exe", "1", "2", "3", "4", "5", "6", "7", "8",
                            "9", "10", "11", "12", "13", "14", "15", "16", "17"),
                ExitedWithCode(2),
                StrEq("dvktest error: too many command arguments\ndvktest aborted\n"));
}

TEST_F(RunProgram, ARedirectionFileThatCannotBeOpenedEndsTheProgramAndItsTemporaryFiles)
{
    // Each death test first gets a name from temp_name and then fails to open a redirection file,
    // first an output in a folder that does not exist and then a missing input. The process exits
    // with 2, naming the file.
    EXPECT_EXIT(
        {
            temp_name(0);
            run_command(nullptr, "no-folder/out", "revout.exe");
        },
        ExitedWithCode(2), StrEq("no-folder/out: can't open\n"));
    EXPECT_EXIT(
        {
            temp_name(0);
            run_command("missing", temp_name(0), "revout.exe");
        },
        ExitedWithCode(2), StrEq("missing: can't open\n"));
    EXPECT_EQ(log(), "");
    EXPECT_TRUE(dir_.files().empty());
}

}  // namespace
}  // namespace dvk
