// dvkdiff as a whole process: its command line and exit statuses.
#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace dvk::test {
namespace {

const std::string usage = "dvkdiff usage: dvkdiff [-q] [-rrev1 [-rrev2]] [-Vn] [diff options] file ...";

struct CommandLineCase {
    std::vector<std::string> args;
    std::string err;
};

TEST(DvkdiffCommandLine, BadCommandLinesGetTheirMessageAndStatus2)
{
    const CommandLineCase cases[] = {
        {{}, "dvkdiff error: no input file\n" + usage + "\ndvkdiff aborted\n"},
        {{"-q", "-c"}, "dvkdiff error: no input file\n" + usage + "\ndvkdiff aborted\n"},
        {{"-C", "foo.c"}, "dvkdiff error: no input file\n" + usage + "\ndvkdiff aborted\n"},
        {{"-C"}, "dvkdiff error: -C needs following argument\n" + usage + "\ndvkdiff aborted\n"},
        {{"-cI"}, "dvkdiff error: -I needs following argument\n" + usage + "\ndvkdiff aborted\n"},
        {{"-g", "f.c"}, "dvkdiff error: unknown option: -g\n" + usage + "\ndvkdiff aborted\n"},
        {{"-cz", "f.c"}, "dvkdiff error: unknown option: -cz\n" + usage + "\ndvkdiff aborted\n"},
        {{"--", "f.c"}, "dvkdiff error: unknown option: --\n" + usage + "\ndvkdiff aborted\n"},
        {{"-c.", "f.c"}, "dvkdiff error: unknown option: -c.\n" + usage + "\ndvkdiff aborted\n"},
        {{"-kx", "f.c"}, "dvkdiff error: unknown option: -kx\n" + usage + "\ndvkdiff aborted\n"},
        {{"-k", "f.c"}, "dvkdiff error: unknown option: -k\n" + usage + "\ndvkdiff aborted\n"},
        {{"-r1.1", "-r1.2", "-r1.3", "f.c"}, "dvkdiff error: too many revision numbers\ndvkdiff aborted\n"},
        {{"-r1.1", "-qr1.2", "-cr1.3", "f.c"}, "dvkdiff error: too many revision numbers\ndvkdiff aborted\n"},
        {{"-Vx", "f.c"}, "dvkdiff error: -Vx isn't a number\ndvkdiff aborted\n"},
        {{"-V4x", "f.c"}, "dvkdiff error: -V4x isn't a number\ndvkdiff aborted\n"},
        {{"-V2", "f.c"}, "dvkdiff error: -V2 out of range 3..5\ndvkdiff aborted\n"},
        {{"-V6", "f.c"}, "dvkdiff error: -V6 out of range 3..5\ndvkdiff aborted\n"},
        {{"-V65541", "f.c"}, "dvkdiff error: -V65541 out of range 3..5\ndvkdiff aborted\n"},
        {{"-V99999999999999999999", "f.c"},
         "dvkdiff error: -V99999999999999999999 out of range 3..5\ndvkdiff aborted\n"},
        {{"-V4", "-V2", "f.c"},
         "dvkdiff warning: redefinition of -V option\ndvkdiff error: -V2 out of range 3..5\ndvkdiff aborted\n"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        RunResult r = run(program_path("dvkdiff"), c.args, {.cwd = dir.path()});
        std::string shown;
        for (auto& a : c.args) shown += a + " ";
        EXPECT_EQ(r.err, c.err) << shown;
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_TRUE(dir.files().empty()) << shown;
    }
}

TEST(DvkdiffCommandLine, FailedDiagnosticOutputEndsWithStatus2WithoutLooping)
{
    ScratchDir dir;
    RunResult r = run(program_path("dvkdiff"), {}, {.cwd = dir.path(), .stderr_file = "/dev/full"});
    EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace dvk::test
