// Finding archives under a folder: "DVK" folders and archives beside their
// working files at any depth, in path order; what is passed over (folders
// named like archives, ".git" in any case, links to folders other than
// "DVK"); the archive in "DVK" preferred; working files git cannot hold (a
// folder git refuses holds none, so a file of its name is kept);
// names that could read as options; and folders that cannot be read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/archive_tree.h"
#include "lib/diagnostics.h"
#include "lib/records.h"
#include "platform/platform.h"
#include "tests/support/capture.h"
#include "tests/support/process.h"
#include "tests/support/saved_globals.h"

namespace dvk::test {
namespace {

namespace fs = std::filesystem;

using ArchiveTree = GlobalsTest;
using testing::ExitedWithCode;
using testing::StrEq;

// Renders each found archive as "working path <- archive path", so a whole result is checked as
// one vector of strings and a mismatch prints readable lines.
std::vector<std::string> shown(const std::vector<FoundArchive>& found)
{
    std::vector<std::string> lines;
    for (const FoundArchive& f : found) lines.push_back(f.path + " <- " + f.archive);
    return lines;
}

// Builds a scratch tree with an empty file for each name the finder has to judge, plus one folder
// named like an archive and three links, all made fresh for each test.
struct Tree {
    ScratchDir dir;
    Tree()
    {
        // Beside plain archives, these names cover ".git" folders in two spellings, archive names
        // git refuses, and a DVK archive that competes with one beside its working file.
        for (const char* name : {"a.c%v",
                                 "DVK/a.c%v",
                                 "DVK/b.c%v",
                                 "DVK/notes.txt",
                                 "src/DVK/c.c%v",
                                 "src/deep/d.c%v",
                                 "-dash/DVK/e.c%v",
                                 ".git/DVK/x.c%v",
                                 ".git/y.c%v",
                                 "sub/.Git/z.c%v",
                                 "store/f.c%v",
                                 "src/g.c",
                                 "DVK/..%v",
                                 "DVK/.GIT%v",
                                 "sub/DVK/.%v",
                                 "DVK/src%v",
                                 "DVK/git~1%v",
                                 "Git~1/DVK/k.c%v",
                                 "q%v",
                                 "q/.GIT./r.c%v"})
            dir.write(name, "");
        // A folder named like an archive: it shows up neither among the results nor among the
        // warnings.
        fs::create_directories(dir / "DVK" / "sub%v");
        fs::create_directories(dir / "shared");
        // The link is named DVK, so it is followed, and store/f.c%v is found a second time through
        // it as the archive of shared/f.c.
        fs::create_symlink("../store", dir / "shared" / "DVK");
        // A link to a folder under any other name is not followed: nothing below "link" appears in
        // the results.
        fs::create_symlink("src", dir / "link");
        // A link to a file is taken as an archive beside its working file, giving "h.c <-
        // ./h.c%v".
        fs::create_symlink("store/f.c%v", dir / "h.c%v");
    }
};

TEST_F(ArchiveTree, FindsEveryArchiveInPathOrder)
{
    Tree tree;
    fs::path here = fs::current_path();
    // The walk starts from ".", so every reported path is relative to the tree; the old folder is
    // put back before any check runs.
    fs::current_path(tree.dir.path());
    std::vector<FoundArchive> found;
    // Warnings go to stderr and are captured as one string, so both their wording and their order
    // are checked.
    std::string err = captured_stderr([&] { found = find_archives("."); });
    fs::current_path(here);
    // Files under ".git" and "sub/.Git" draw no warning at all. The archive beside a.c is dropped
    // for the one in DVK, and DVK/src%v is dropped because src holds working files of its own.
    EXPECT_EQ(err,
              "dvktest warning: DVK/..%v left out: git takes no file named ..\n"
              "dvktest warning: DVK/.GIT%v left out: git takes no file named .GIT\n"
              "dvktest warning: Git~1/DVK/k.c%v left out: git takes no folder named Git~1\n"
              "dvktest warning: ./a.c%v left out: DVK/a.c%v is the archive of a.c\n"
              "dvktest warning: DVK/git~1%v left out: git takes no file named git~1\n"
              "dvktest warning: q/.GIT./r.c%v left out: git takes no folder named .GIT.\n"
              "dvktest warning: DVK/src%v left out: src is a folder of other working files\n"
              "dvktest warning: sub/DVK/.%v left out: git takes no file named .\n");
    // Sorted by working path, so "-dash" comes before "a.c". Its archive starts with "./" and so
    // cannot begin with a dash. q keeps q%v because its only content sits in ".GIT.", which git
    // refuses.
    EXPECT_EQ(shown(found), (std::vector<std::string>{
                                "-dash/e.c <- ./-dash/DVK/e.c%v",
                                "a.c <- DVK/a.c%v",
                                "b.c <- DVK/b.c%v",
                                "h.c <- ./h.c%v",
                                "q <- ./q%v",
                                "shared/f.c <- shared/DVK/f.c%v",
                                "src/c.c <- src/DVK/c.c%v",
                                "src/deep/d.c <- src/deep/d.c%v",
                                "store/f.c <- store/f.c%v",
                            }));
    // Warnings leave the error count untouched.
    EXPECT_EQ(diagnostics.error_count, 0u);
}

TEST_F(ArchiveTree, TheFolderNameLeadsEveryArchiveName)
{
    Tree tree;
    // With and without trailing slashes, every archive path begins with the same "top", and
    // working paths are relative to the folder that was given.
    for (const std::string& folder :
         {tree.dir.path().string() + "/src", tree.dir.path().string() + "/src//"}) {
        std::vector<FoundArchive> found = find_archives(folder.c_str());
        std::string top = tree.dir.path().string() + "/src/";
        EXPECT_EQ(shown(found), (std::vector<std::string>{"c.c <- " + top + "DVK/c.c%v",
                                                          "deep/d.c <- " + top + "deep/d.c%v"}))
            << folder;
    }
}

TEST_F(ArchiveTree, AFolderThatCannotBeReadIsFatal)
{
    // A starting folder that cannot be listed ends the run with exit code 2, the system's message
    // and "aborted".
    EXPECT_EXIT(find_archives("nowhere"), ExitedWithCode(2),
                StrEq("dvktest error: nowhere: No such file or directory\ndvktest aborted\n"));
    Tree tree;
    // A file given as the starting folder fails in the same way, with "Not a directory".
    EXPECT_EXIT(find_archives((tree.dir / "src" / "g.c").c_str()), ExitedWithCode(2),
                StrEq("dvktest error: " + (tree.dir / "src" / "g.c").string() +
                      ": Not a directory\ndvktest aborted\n"));
}

TEST_F(ArchiveTree, FoldersBelowThatCannotBeReadAreReportedAndLeftOut)
{
    // The first listing is src itself, so failures 2 and 3 hit src/DVK and src/deep.
    Tree tree;
    // src is listed first, then its folders in order: DVK, deep.
    ASSERT_TRUE(platform::arrange_failures("list:2:EACCES,list:3:EACCES"));
    std::string top = tree.dir.path().string();
    std::vector<FoundArchive> found;
    // The error count is checked as a difference from its value before the call.
    unsigned errors_before = diagnostics.error_count;
    std::string err = captured_stderr([&] { found = find_archives((top + "/src").c_str()); });
    // Each failing folder is reported as an error but the walk goes on. Because both folders that
    // hold archives fail, nothing is found.
    EXPECT_EQ(err, "dvktest error: " + top + "/src/DVK: Permission denied\ndvktest error: " + top +
                       "/src/deep: Permission denied\n");
    EXPECT_TRUE(found.empty());
    // Cleared so that later listings succeed again.
    platform::arrange_failures("");
    EXPECT_EQ(diagnostics.error_count - errors_before, 2u);
}

}  // namespace
}  // namespace dvk::test
