// The programs as a user gets them: installed under a prefix with
// "cmake --install" and found through PATH.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/process.h"

namespace dvk::test {
namespace {

namespace fs = std::filesystem;

const char* const programs[] = {"dvkdiff", "dvkmerge", "dvklog",   "dvkexport",
                                "revout",  "merge",    "mkhistory"};

std::string upper(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(Install, ProgramsAndManualPagesWorkFromAnInstalledPrefix)
{
    ScratchDir prefix;
    RunResult installed =
        run(DVK_CMAKE_COMMAND, {"--install", DVK_BUILD_DIR, "--prefix", prefix.path().string()});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;

    for (const std::string program : programs) {
        RunResult version = run((prefix / "bin" / program).string(), {"--version"});
        EXPECT_EQ(version.out, program + " " DVK_PROJECT_VERSION "\n");
        EXPECT_EQ(version.status, 0) << program;
        std::string page = read_file(prefix / "share/man/man1" / (program + ".1"));
        EXPECT_TRUE(page.starts_with(".TH " + upper(program) +
                                     " 1 \"2024\" \"dvk " DVK_PROJECT_VERSION "\""))
            << program;
    }

    // An archive made from three versions, compared, and the comparison
    // applied by patch to the first version's text, each program found
    // through PATH as the shell finds it.
    ScratchDir work;
    work.write("v1", "one\ntwo\nthree\n");
    work.write("v2", "one\n2\nthree\n");
    work.write("v3", "zero\none\n2\nthree\n");
    fs::create_directory(work / "DVK");
    const char* path = std::getenv("PATH");
    RunResult r = run(
        "/bin/sh",
        {"-c",
         "mkhistory -o DVK/f.c%v 1.1=v1 1.2=v2 1.3=v3 && revout -q -p1.1 f.c > f.c && "
         "dvkdiff -q -u -r1.1 -r1.3 f.c > out.diff; echo $? && patch -p0 --dry-run --batch < out.diff"},
        {.cwd = work.path(),
         .env = {{"PATH", (prefix / "bin").string() + ":" + (path == nullptr ? "" : path)}}});
    EXPECT_EQ(r.out, "1\nchecking file f.c\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(work.read("out.diff").starts_with("--- f.c\t1.1\n+++ f.c\t1.3\n"))
        << work.read("out.diff");
    EXPECT_EQ(work.read("f.c"), work.read("v1"));
}

}  // namespace
}  // namespace dvk::test
