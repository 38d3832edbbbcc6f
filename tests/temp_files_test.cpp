// The record of files to remove: temporary files and files being written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "lib/diagnostics.h"
#include "lib/paths.h"
#include "lib/programs.h"
#include "lib/signals.h"
#include "lib/temp_files.h"
#include "platform/platform.h"
#include "tests/support/process.h"

namespace dvk {
namespace {

using test::ScratchDir;
using testing::ExitedWithCode;
using testing::StrEq;

// The name generator, the caches and the slot flags live for a process, so
// the cases that depend on a fresh start run in a child of their own, which
// prints what it found on standard error.
void enter(const ScratchDir& dir)
{
    // Exit code 3 marks a failed setup step, so it can never match the exit codes 0 or 2 that the
    // cases expect and is reported as a failure rather than passing by chance.
    if (chdir(dir.path().c_str()) != 0) std::_Exit(3);
}

// TMP1.$$$ already exists, so slot 0 takes TMP2.$$$ and slot 1 takes TMP3.$$$; calling slot 0
// again gives the same pointer, which the child proves by exiting 0 only when both calls agree.
TEST(TempName, MakesEachSlotOnceAndSkipsNamesThatExist)
{
    ScratchDir dir;
    dir.write("TMP1.$$$", "someone else's");
    // The block runs in a child process, and standard error must match exactly, with no trailing
    // line feed, because fprintf wrote none.
    EXPECT_EXIT(
        {
            enter(dir);
            const char* first = temp_name(0);
            std::fprintf(stderr, "%s %s %s", first, temp_name(0), temp_name(1));
            std::exit(first == temp_name(0) ? 0 : 1);
        },
        ExitedWithCode(0), StrEq("TMP2.$$$ TMP2.$$$ TMP3.$$$"));
    // The made files stay until they are removed; the existing one is untouched.
    EXPECT_EQ(dir.read("TMP1.$$$"), "someone else's");
    // The child ended through std::exit without calling remove_temps, and both made files are
    // still there afterwards.
    EXPECT_TRUE(dir.exists("TMP2.$$$"));
    EXPECT_TRUE(dir.exists("TMP3.$$$"));
}

// The mode is masked with 0777, so only the permission bits are compared: the file must be
// readable and writable by its owner and by no one else.
TEST(TempName, IsCreatedOwnerOnlyAndRemovedOnceByRemoveTemps)
{
    ScratchDir dir;
    EXPECT_EXIT(
        {
            enter(dir);
            const char* name = temp_name(0);
            struct stat st {};
            if (stat(name, &st) != 0 || (st.st_mode & 0777) != 0600) std::exit(1);
            remove_temps();
            if (access(name, F_OK) == 0) std::exit(1);
            // Once removed, the slot is no longer ours: a second call leaves a
            // file of that name alone.
            dir.write(name, "not ours any more");
            remove_temps();
            std::exit(0);
        },
        ExitedWithCode(0), StrEq(""));
    // The scratch folder started empty, so the name of slot 0 was TMP1.$$$, and the second
    // remove_temps must have left that file alone.
    EXPECT_EQ(dir.read("TMP1.$$$"), "not ours any more");
}

// Slot 1 is made first and takes TMP1.$$$, which is then unlinked; slot 0 takes TMP2.$$$.
// remove_temps must skip the missing file without an error message, since stderr must be empty,
// and still remove TMP2.$$$.
TEST(TempName, RemoveTempsIgnoresAFileThatIsAlreadyGone)
{
    ScratchDir dir;
    EXPECT_EXIT(
        {
            enter(dir);
            ::unlink(temp_name(1));
            temp_name(0);
            remove_temps();
            std::exit(access("TMP2.$$$", F_OK) == 0 ? 1 : 0);
        },
        ExitedWithCode(0), StrEq(""));
    // Neither name is left, so the file that was gone caused no stop before the other one was
    // removed.
    EXPECT_TRUE(dir.files().empty());
}

TEST(TempName, AFolderThatCannotHoldFilesIsFatal)
{
    ScratchDir dir;
    // The exit code 2 and the "aborted" line come from exit_on_error in the test program support,
    // which removes temporaries and exits with 2.
    EXPECT_EXIT(
        {
            enter(dir);
            // A folder removed under the program takes no new file.
            std::filesystem::create_directory("gone");
            if (chdir("gone") != 0 || rmdir("../gone") != 0) std::_Exit(3);
            temp_name(0);
        },
        ExitedWithCode(2),
        StrEq("dvktest error: can't make temporary file name\ndvktest aborted\n"));
}

TEST(TempName, WhatIsWrittenAndReadGoesToTheFileThatWasMadeNotToAPlantedLink)
{
    // Someone swaps the made file for a link to a file of theirs between
    // making and use: neither the child's output nor a temporary stream may
    // reach that file.
    ScratchDir dir;
    dir.write("victim", "not to be written\n");
    // PATH is set to test::standin_dir() so that run_command finds revout.exe there, and
    // DVK_REVOUT_OUTPUT carries the text that command writes. The expected stderr is that text
    // read back through temp_stream(0, "r"), even though the name of slot 0 had been unlinked and
    // replaced by a link to victim.
    EXPECT_EXIT(
        {
            enter(dir);
            setenv("PATH", test::standin_dir().c_str(), 1);
            setenv("DVK_REVOUT_OUTPUT", "revision text\n", 1);
            const char* name = temp_name(0);
            temp_name(1);
            if (::unlink(name) != 0 || symlink("victim", name) != 0) std::_Exit(3);
            if (run_command(nullptr, name, "revout.exe") != 0) std::_Exit(4);
            char text[64] = {};
            std::FILE* input = temp_stream(0, "r");
            std::fread(text, 1, sizeof text - 1, input);
            close_checked(input);
            std::FILE* output = temp_stream(1, "w");
            std::fputs("stream text", output);
            close_checked(output);
            if (::unlink(temp_name(1)) != 0 || symlink("victim", temp_name(1)) != 0) std::_Exit(3);
            output = temp_stream(1, "w");
            std::fputs("more", output);
            close_checked(output);
            std::fputs(text, stderr);
            remove_temps();
            std::exit(0);
        },
        ExitedWithCode(0), StrEq("revision text\n"));
    // Neither the command's output nor either write through temp_stream(1, "w") reached victim,
    // and remove_temps left both planted links in place.
    EXPECT_EQ(dir.read("victim"), "not to be written\n");
    // The links are someone else's: they stay, and so does their target.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "TMP1.$$$"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "TMP2.$$$"));
}

// replaced_temp_name gives nullptr while every made name still leads to its file. With TMP2.$$$
// turned into a link it names TMP2.$$$; once TMP1.$$$ is also unlinked, with both replaced, it
// names TMP1.$$$.
TEST(TempName, ANameThatNoLongerLeadsToTheFileThatWasMadeIsFound)
{
    ScratchDir dir;
    dir.write("victim", "someone else's\n");
    EXPECT_EXIT(
        {
            enter(dir);
            temp_name(0);
            temp_name(1);
            const char* intact = replaced_temp_name();
            // Moved aside and back is still the file that was made.
            if (std::rename("TMP1.$$$", "aside") != 0 || std::rename("aside", "TMP1.$$$") != 0)
                std::_Exit(3);
            const char* moved_back = replaced_temp_name();
            if (::unlink("TMP2.$$$") != 0 || symlink("victim", "TMP2.$$$") != 0) std::_Exit(3);
            const char* linked = replaced_temp_name();
            if (::unlink("TMP1.$$$") != 0) std::_Exit(3);
            const char* removed = replaced_temp_name();
            std::fprintf(stderr, "%s %s %s %s", intact == nullptr ? "none" : intact,
                         moved_back == nullptr ? "none" : moved_back, linked, removed);
            remove_temps();
            std::exit(0);
        },
        ExitedWithCode(0), StrEq("none none TMP2.$$$ TMP1.$$$"));
    // remove_temps at the end of the child did not follow the link on TMP2.$$$ to its target.
    EXPECT_EQ(dir.read("victim"), "someone else's\n");
}

// Each case also makes a temporary name, and the folder must be empty afterwards unless the file
// was forgotten, so fatal errors and signals both remove temporaries and recorded files alike.
TEST(RecordedFile, IsRemovedOnEveryWayOutUntilItIsForgotten)
{
    ScratchDir dir;
    struct Case {
        const char* what;
        bool forget;
        int signal;  // 0: a fatal error instead
        const char* message;
    };
    // A signal prints a line feed, "DVK:", the signal's description and "Cleaning up.", then exits
    // with 2 just as a fatal error does. report_fatal is reached only in the first case.
    const Case cases[] = {
        {"fatal error", false, 0, "dvktest error: stop\ndvktest aborted\n"},
        {"signal", false, SIGTERM, "\nDVK: Terminated.  Cleaning up.\n"},
        {"forgotten, then a signal", true, SIGINT, "\nDVK: Interrupt.  Cleaning up.\n"},
    };
    // All cases share one scratch folder, so a forgotten "work" file is deleted at the end of each
    // pass before the next child starts.
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                enter(dir);
                install_signal_handlers();
                temp_name(0);
                int fd = -1;
                if (create_recorded_file("work", 0644, fd) != 0 || !is_recorded_file("work"))
                    std::_Exit(3);
                if (c.forget) forget_file("work");
                if (c.signal != 0) std::raise(c.signal);
                report_fatal("stop");
            },
            ExitedWithCode(2), StrEq(c.message))
            << c.what;
        EXPECT_EQ(dir.files(),
                  c.forget ? std::vector<std::string>{"work"} : std::vector<std::string>{})
            << c.what;
        std::filesystem::remove(dir / "work");
    }
}

// SIGHUP is raised while signals are deferred, so create_recorded_file finishes and "made" is
// printed. release_signals then runs the handler, which removes the new file and exits with 2; the
// _Exit(0) is never reached.
TEST(RecordedFile, ASignalWhileAFileIsMadeActsOnceItIsRecorded)
{
    ScratchDir dir;
    EXPECT_EXIT(
        {
            enter(dir);
            install_signal_handlers();
            defer_signals();
            std::raise(SIGHUP);
            int fd = -1;
            int code = create_recorded_file("work", 0644, fd);
            std::fputs(code == 0 && fd >= 0 ? "made" : "not made", stderr);
            release_signals();
            std::_Exit(0);
        },
        ExitedWithCode(2), StrEq("made\nDVK: Hangup.  Cleaning up.\n"));
    // The file was recorded before the deferred signal acted, so the cleanup removed it.
    EXPECT_TRUE(dir.files().empty());
}

// Both file descriptors start at 0 so that the expected -1 shows the failing calls set them. A
// regular file and a dangling link both count as taken and return platform::error_file_exists().
TEST(RecordedFile, ANameThatIsTakenOrLeadsElsewhereIsNotOurs)
{
    ScratchDir dir;
    dir.write("taken", "theirs");
    EXPECT_EXIT(
        {
            enter(dir);
            if (symlink("nowhere", "link") != 0) std::_Exit(3);
            int taken_fd = 0;
            int linked_fd = 0;
            int fd = -1;
            bool taken =
                create_recorded_file("taken", 0600, taken_fd) == platform::error_file_exists();
            bool linked =
                create_recorded_file("link", 0600, linked_fd) == platform::error_file_exists();
            int made = create_recorded_file("work", 0600, fd);
            // Moved away and replaced: the name no longer leads to our file.
            if (std::rename("work", "moved") != 0) std::_Exit(3);
            dir.write("work", "someone else's");
            std::fprintf(stderr, "%d %d %d %d %d %d", taken, taken_fd, linked, linked_fd, made,
                         is_recorded_file("work"));
            remove_temps();
            std::exit(fd >= 0 ? 0 : 1);
        },
        ExitedWithCode(0), StrEq("1 -1 1 -1 0 0"));
    // The file that was taken kept its contents.
    EXPECT_EQ(dir.read("taken"), "theirs");
    EXPECT_EQ(dir.read("work"), "someone else's");
    EXPECT_TRUE(dir.exists("moved"));
}

// A folder with files, folders within folders, more entries than one
// listing of the system holds, and a link to a folder outside it.
void fill_folder(const char* name)
{
    namespace fs = std::filesystem;
    fs::create_directories(fs::path(name) / "a/b/c");
    std::FILE* file = std::fopen((fs::path(name) / "a/b/c/deep").c_str(), "w");
    if (file == nullptr) std::_Exit(3);
    std::fclose(file);
    fs::create_directory(fs::path(name) / "many");
    for (int i = 0; i < 300; ++i) {
        file = std::fopen((fs::path(name) / "many" / std::to_string(i)).c_str(), "w");
        if (file == nullptr) std::_Exit(3);
        std::fclose(file);
    }
    // The link's target is relative to the link itself, so it leads to "outside" in the scratch
    // folder, whose kept file must survive any cleanup.
    fs::create_directory_symlink("../outside", fs::path(name) / "link");
}

// Making the same folder twice must fail with error_file_exists the second time. In the replaced
// case the filled folder is moved to "moved" and an empty "work" takes its name; the cleanup then
// removes neither.
TEST(RecordedFolder, GoesWithAllItHoldsOnEveryWayOutButNotWhatItLinksTo)
{
    struct Case {
        const char* what;
        int signal;  // 0: a fatal error instead
        bool replaced;
        const char* message;
    };
    const Case cases[] = {
        {"signal", SIGINT, false, "\nDVK: Interrupt.  Cleaning up.\n"},
        {"fatal error", 0, false, "dvktest error: stop\ndvktest aborted\n"},
        {"name taken by another folder", SIGTERM, true, "\nDVK: Terminated.  Cleaning up.\n"},
    };
    // Each case gets a fresh scratch folder, because the replaced case leaves "work" and "moved"
    // behind.
    for (const Case& c : cases) {
        ScratchDir dir;
        dir.write("outside/kept", "kept");
        EXPECT_EXIT(
            {
                enter(dir);
                install_signal_handlers();
                if (make_recorded_folder("work", 0700) != 0 ||
                    make_recorded_folder("work", 0700) != platform::error_file_exists())
                    std::_Exit(3);
                fill_folder("work");
                if (c.replaced) {
                    if (std::rename("work", "moved") != 0) std::_Exit(3);
                    std::filesystem::create_directory("work");
                }
                if (c.signal != 0) std::raise(c.signal);
                report_fatal("stop");
            },
            ExitedWithCode(2), StrEq(c.message))
            << c.what;
        EXPECT_EQ(dir.read("outside/kept"), "kept") << c.what;
        // "work" remains only when it was the replacement folder, and the moved folder keeps its
        // deepest file, so the cleanup did not follow the rename.
        EXPECT_EQ(dir.exists("work"), c.replaced) << c.what;
        EXPECT_EQ(dir.exists("moved/a/b/c/deep"), c.replaced) << c.what;
    }

    // Removed on purpose, then forgotten: the end of the run finds nothing.
    ScratchDir dir;
    dir.write("outside/kept", "kept");
    EXPECT_EXIT(
        {
            enter(dir);
            if (make_recorded_folder("work", 0700) != 0) std::_Exit(3);
            fill_folder("work");
            remove_recorded_folder("work");
            std::filesystem::create_directory("work");
            remove_temps();
            std::exit(0);
        },
        ExitedWithCode(0), StrEq(""));
    EXPECT_TRUE(dir.exists("work"));
    EXPECT_EQ(dir.read("outside/kept"), "kept");
}

}  // namespace
}  // namespace dvk
