// Temporary file names and their removal, file removal and replacement, the
// temporary directory, and the full path of the archive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/dvkbase.h"
#include "lib/dvkfnms.h"
#include "lib/temp_files.h"
#include "lib/unlink.h"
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
    if (chdir(dir.path().c_str()) != 0) std::_Exit(3);
}

TEST(TempName, MakesEachSlotOnceAndSkipsNamesThatExist)
{
    ScratchDir dir;
    dir.write("TMP1.$$$", "someone else's");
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
    EXPECT_TRUE(dir.exists("TMP2.$$$"));
    EXPECT_TRUE(dir.exists("TMP3.$$$"));
}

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
    EXPECT_EQ(dir.read("TMP1.$$$"), "not ours any more");
}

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
    EXPECT_TRUE(dir.files().empty());
}

TEST(TempName, AFolderThatCannotHoldFilesIsFatal)
{
    ScratchDir dir;
    EXPECT_EXIT(
        {
            enter(dir);
            // A folder removed under the program takes no new file.
            std::filesystem::create_directory("gone");
            if (chdir("gone") != 0 || rmdir("../gone") != 0) std::_Exit(3);
            temp_name(0);
        },
        ExitedWithCode(2), StrEq("dvktest error: can't make temporary file name\ndvktest aborted\n"));
}

TEST(Unlink, RemovesAReadOnlyFileAndGivesTheErrorCodeOfAMissingOne)
{
    ScratchDir dir;
    dir.write("ro", "x");
    std::filesystem::permissions(dir / "ro", std::filesystem::perms::owner_read);
    EXPECT_EQ(unlink((dir / "ro").c_str()), 0);
    EXPECT_FALSE(dir.exists("ro"));
    EXPECT_EQ(unlink((dir / "ro").c_str()), ENOENT);
}

TEST(ReplaceFile, RemovesTheTargetThenRenames)
{
    ScratchDir dir;
    dir.write("new", "fresh");
    dir.write("old", "stale");
    EXPECT_EQ(replace_file((dir / "new").c_str(), (dir / "old").c_str()), 0);
    EXPECT_EQ(dir.read("old"), "fresh");
    EXPECT_FALSE(dir.exists("new"));

    // A missing source still costs the target, as the removal comes first.
    EXPECT_EQ(replace_file((dir / "new").c_str(), (dir / "old").c_str()), -1);
    EXPECT_EQ(platform::last_error(), ENOENT);
    EXPECT_FALSE(dir.exists("old"));
}

TEST(TempDirectory, FollowsTmpAndEndsInASlash)
{
    struct Case {
        const char* tmp;  // null: not set
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, "/tmp/"}, {"c:/tmp", "c:/tmp/"}, {"c:/tmp/", "c:/tmp/"}, {"", ""}, {"d\\", "d\\/"},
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
                archive_name = c.name;
                std::fprintf(stderr, "%s", archive_full_path());
                std::exit(0);
            },
            ExitedWithCode(0), StrEq(c.expected))
            << c.pwd << " " << c.name;
    }
}

TEST(ArchiveFullPath, TooManyLevelsUpIsAnErrorAndKeepsTheName)
{
    EXPECT_EXIT(
        {
            setenv("PWD", "c:/work/src", 1);
            archive_name = "../../../f.c%v";
            const char* result = archive_full_path();
            std::fprintf(stderr, "[%s %u]", result, error_count);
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
            archive_name = "DVK/f.c%v";
            std::fprintf(stderr, "%s", archive_full_path());
            std::exit(0);
        },
        ExitedWithCode(0), StrEq(dir.path().string() + "/DVK/f.c%v"));

    EXPECT_EXIT(
        {
            enter(dir);
            std::filesystem::create_directory("gone");
            if (chdir("gone") != 0 || rmdir("../gone") != 0) std::_Exit(3);
            unsetenv("PWD");
            archive_name = "f.c%v";
            archive_full_path();
        },
        ExitedWithCode(2),
        StrEq("dvktest error: working directory: No such file or directory\ndvktest aborted\n"));
}

}  // namespace
}  // namespace dvk
