// Paths: the current directory as the platform gives it and the buffer rules,
// file removal and replacement, the temporary directory, and the full path of
// the archive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/diagnostics.h"
#include "lib/paths.h"
#include "lib/records.h"
#include "platform/platform.h"
#include "tests/support/process.h"

namespace dvk {
namespace {

using test::ScratchDir;
using testing::ExitedWithCode;
using testing::StrEq;

// A case that depends on a fresh process runs in a child of its own, which
// prints what it found on standard error.
void enter(const ScratchDir& dir)
{
    // Status 3 differs from the 0 and 2 that the cases expect, so a failed chdir shows up as a
    // failed expectation. std::_Exit leaves the child without running exit handlers.
    if (chdir(dir.path().c_str()) != 0) std::_Exit(3);
}

// This three-argument getcwd returns an error code and hands the text back through its last
// argument. A buffer of the path's length plus one fits it exactly, with room for the NUL.
TEST(Getcwd, FillsABufferThatFitsExactlyAndRefusesOneByteLess)
{
    std::string expected = std::filesystem::current_path().string();
    std::vector<char> buffer(expected.size() + 1, 'x');

    char* text = nullptr;
    EXPECT_EQ(getcwd(buffer.data(), buffer.size(), text), 0);
    EXPECT_EQ(text, buffer.data());
    EXPECT_STREQ(buffer.data(), expected.c_str());

    // Once the NUL no longer fits, the call fails, and the out-parameter is reset to null. The
    // next call shows this happens even if it held a pointer before.
    EXPECT_EQ(getcwd(buffer.data(), buffer.size() - 1, text), ERANGE);
    EXPECT_EQ(text, nullptr);
    text = buffer.data();
    EXPECT_EQ(getcwd(buffer.data(), 0, text), ERANGE);
    EXPECT_EQ(text, nullptr);
}

// With a null buffer, the size still bounds the result. The heap copy returned belongs to the
// caller, who frees it.
TEST(Getcwd, WithoutABufferReturnsAHeapCopyWithinTheSize)
{
    std::string expected = std::filesystem::current_path().string();

    char* copy = nullptr;
    EXPECT_EQ(getcwd(nullptr, expected.size() + 1, copy), 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, expected.c_str());
    std::free(copy);

    EXPECT_EQ(getcwd(nullptr, expected.size(), copy), ERANGE);
    EXPECT_EQ(copy, nullptr);
}

// The file is left read-only, yet removal still succeeds. A second removal returns ENOENT instead
// of -1.
TEST(Unlink, RemovesAReadOnlyFileAndGivesTheErrorCodeOfAMissingOne)
{
    ScratchDir dir;
    dir.write("ro", "x");
    std::filesystem::permissions(dir / "ro", std::filesystem::perms::owner_read);
    EXPECT_EQ(unlink((dir / "ro").c_str()), 0);
    EXPECT_FALSE(dir.exists("ro"));
    EXPECT_EQ(unlink((dir / "ro").c_str()), ENOENT);
}

// Each case runs in a child process, so changes to TMP do not leak. The child exits 0 only if a
// second call returns the same pointer, so the result is computed once and kept. A slash is added
// only when one is missing, and a backslash does not count as one.
TEST(TempDirectory, FollowsTmpAndEndsInASlash)
{
    struct Case {
        const char* tmp;  // null: not set
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, "/tmp/"}, {"c:/tmp", "c:/tmp/"}, {"c:/tmp/", "c:/tmp/"},
        {"", ""},           {"d\\", "d\\/"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                if (c.tmp == nullptr)
                    unsetenv("TMP");
                else
                    setenv("TMP", c.tmp, 1);
                const char* first = temp_directory();
                std::fprintf(stderr, "%s", first);
                std::exit(temp_directory() == first ? 0 : 1);
            },
            ExitedWithCode(0), StrEq(c.expected))
            << (c.tmp == nullptr ? "(unset)" : c.tmp);
    }
}

// PWD supplies the current directory. "." parts are dropped and each ".." removes one folder,
// while ".x" and "..x" are kept as ordinary names. Example: c:/work/src with ../../f.c%v gives
// c:/f.c%v. An absolute name is returned as it is.
TEST(ArchiveFullPath, JoinsTheCurrentDirectoryAndClimbsForEachDotDot)
{
    struct Case {
        const char* pwd;
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"c:/work/src", "DVK/f.c%v", "c:/work/src/DVK/f.c%v"},
        {"c:/work/src", "./DVK/f.c%v", "c:/work/src/DVK/f.c%v"},
        {"c:/work/src", "../f.c%v", "c:/work/f.c%v"},
        {"c:/work/src", "../../f.c%v", "c:/f.c%v"},
        {"c:/work/src", "./.././f.c%v", "c:/work/f.c%v"},
        {"c:/work/src", ".x/f.c%v", "c:/work/src/.x/f.c%v"},
        {"c:/work/src", "..x%v", "c:/work/src/..x%v"},
        {"/home/u/", "../x%v", "/home/x%v"},
        {"/", "f%v", "/f%v"},
        {"/home/u", "/abs/f%v", "/abs/f%v"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                setenv("PWD", c.pwd, 1);
                open_archive.name = c.name;
                std::fprintf(stderr, "%s", archive_full_path());
                std::exit(0);
            },
            ExitedWithCode(0), StrEq(c.expected))
            << c.pwd << " " << c.name;
    }
}

// From c:/work/src, three ".." parts climb past "c:". The call reports the error, raises the error
// count to 1, returns the name unchanged and does not abort.
TEST(ArchiveFullPath, TooManyLevelsUpIsAnErrorAndKeepsTheName)
{
    EXPECT_EXIT(
        {
            setenv("PWD", "c:/work/src", 1);
            open_archive.name = "../../../f.c%v";
            const char* result = archive_full_path();
            std::fprintf(stderr, "[%s %u]", result, diagnostics.error_count);
            std::exit(0);
        },
        ExitedWithCode(0),
        StrEq("dvktest error: can't generate full path name for DVK file\n[../../../f.c%v 1]"));
}

TEST(ArchiveFullPath, WithoutPwdAsksTheSystem)
{
    ScratchDir dir;
    EXPECT_EXIT(
        {
            enter(dir);
            unsetenv("PWD");
            open_archive.name = "DVK/f.c%v";
            std::fprintf(stderr, "%s", archive_full_path());
            std::exit(0);
        },
        ExitedWithCode(0), StrEq(dir.path().string() + "/DVK/f.c%v"));

    // Once the working directory has been removed, asking the system for it fails, and the program
    // aborts with status 2.
    EXPECT_EXIT(
        {
            enter(dir);
            std::filesystem::create_directory("gone");
            if (chdir("gone") != 0 || rmdir("../gone") != 0) std::_Exit(3);
            unsetenv("PWD");
            open_archive.name = "f.c%v";
            archive_full_path();
        },
        ExitedWithCode(2),
        StrEq("dvktest error: working directory: No such file or directory\ndvktest aborted\n"));
}

}  // namespace
}  // namespace dvk
