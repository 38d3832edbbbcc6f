// dvkdiff and dvkmerge with the real revout, merge, diff and diff3, signalled
// at random moments: whatever the moment, no file is left behind, the
// working file is old or new and never partial, and status 2 means that it
// is untouched. revout with its archive cut or rewritten at random moments:
// it never passes off what it read as a revision. The moments differ from
// run to run; every run must pass.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/process.h"

namespace dvk::test {
namespace {

// Big enough that fetching a revision takes some tens of milliseconds.
constexpr const char* history_size = "20:8000";
constexpr std::size_t runs_per_program = 16;
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

struct Stress {
    ScratchDir dir;
    std::string path;
    std::string old_text;
    std::mt19937 random{std::random_device{}()};

    Stress()
    {
        const char* system_path = std::getenv("PATH");
        path = std::string(DVK_BIN_DIR) + ":" + (system_path == nullptr ? "" : system_path);
        dir.write("DVK/.keep", "");
        RunResult made =
            run(program_path("mkhistory"), {"-o", "DVK/f.c%v", "-g", history_size}, options());
        if (made.status != 0) ADD_FAILURE() << made.err;
        RunResult middle = run(program_path("revout"), {"-q", "-p1.12", "DVK/f.c%v"}, options());
        old_text = middle.out;
    }

    RunOptions options() const
    {
        RunOptions o;
        o.cwd = dir.path();
        o.env["PATH"] = path;
        return o;
    }

    unsigned long long working_inode() const
    {
        struct stat st {};
        return stat((dir / "f.c").c_str(), &st) == 0 ? st.st_ino : 0;
    }

    // Everything in the folder besides the working file and the archive.
    std::vector<std::string> leftovers() const
    {
        std::vector<std::string> names = dir.files();
        std::erase(names, "f.c");
        return names;
    }

    // Runs the program once undisturbed, for its normal status and result
    // and how long it takes, then again and again with a signal at a random
    // moment up to a little past its end.
    void hammer(const std::string& program, const std::vector<std::string>& args)
    {
        dir.write("f.c", old_text);
        auto start = std::chrono::steady_clock::now();
        RunResult normal = run(program_path(program), args, options());
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        ASSERT_TRUE(normal.status == 0 || normal.status == 1) << normal.err;
        const std::string new_text = dir.read("f.c");
        ASSERT_TRUE(leftovers().empty());

        std::uniform_int_distribution<int> moment(1, static_cast<int>(took.count()) * 5 / 4 + 2);
        for (std::size_t i = 0; i < runs_per_program; ++i) {
            dir.write("f.c", old_text);
            unsigned long long inode = working_inode();
            RunOptions o = options();
            o.signal = stop_signals[i % std::size(stop_signals)];
            o.signal_after_ms = moment(random);
            o.signal_program_only = i % 2 == 1;
            RunResult r = run(program_path(program), args, o);
            std::string shown = program + " signal " + std::to_string(o.signal) + " after " +
                                std::to_string(o.signal_after_ms) + " ms" +
                                (o.signal_program_only ? " to it alone" : " to its group") +
                                "; status " + std::to_string(r.status) + "; " + r.err;
            // Killed before it could catch anything (128 + the signal) is
            // acceptable too: it had made nothing yet.
            bool stopped = r.status == 2 || r.status == 128 + o.signal;
            EXPECT_TRUE(stopped || r.status == normal.status) << shown;
            EXPECT_TRUE(leftovers().empty()) << shown << testing::PrintToString(leftovers());
            std::string now = dir.read("f.c");
            EXPECT_TRUE(now == old_text || now == new_text) << shown;
            if (stopped) {
                EXPECT_EQ(now, old_text) << shown;
                EXPECT_EQ(working_inode(), inode) << shown;
            }
        }
    }
};

TEST(Stress, DvkdiffLeavesNothingBehindWhereverASignalLands)
{
    Stress stress;
    stress.hammer("dvkdiff", {"-q", "-r1.1", "f.c"});
}

TEST(Stress, DvkmergeReplacesTheWorkingFileWholeOrNotAtAllWhereverASignalLands)
{
    Stress stress;
    stress.hammer("dvkmerge", {"-q", "-r1.1", "-r1.20", "f.c"});
}

TEST(Stress, TwoMergesIntoOneFileAtOnceLoseNoMergeThatReportsSuccess)
{
    // Two dvkmerge runs on one working file at once, each bringing in a
    // change of its own: a run that ends with status 0 has its change in the
    // file; the other may be refused, because the file changed while it was
    // merged, but only then. The moments differ from run to run; every run
    // must pass.
    constexpr int lines = 20000;
    constexpr std::size_t runs = 24;
    ScratchDir dir;
    std::string base, trunk, branch;
    for (int i = 0; i < lines; ++i) {
        std::string line = "line " + std::to_string(i) + "\n";
        base += line;
        trunk += i == 100 ? "line 100 changed on the trunk\n" : line;
        branch +=
            i == lines - 100 ? "line " + std::to_string(i) + " changed on the branch\n" : line;
    }
    dir.write("v1", base);
    dir.write("v2", trunk);
    dir.write("v3", branch);
    dir.write("DVK/.keep", "");
    const char* system_path = std::getenv("PATH");
    RunOptions options;
    options.cwd = dir.path();
    options.env["PATH"] =
        std::string(DVK_BIN_DIR) + ":" + (system_path == nullptr ? "" : system_path);
    RunResult made = run(program_path("mkhistory"),
                         {"-o", "DVK/f.c%v", "1.1=v1", "1.2=v2", "1.1.1.1=v3"}, options);
    ASSERT_EQ(made.status, 0) << made.err;
    for (const char* version : {"v1", "v2", "v3"}) std::filesystem::remove(dir / version);

    const std::string refused =
        "merge error: f.c changed while it was merged; not replaced\nmerge aborted\n"
        "dvkmerge error: merge failed\ndvkmerge aborted\n";
    const std::string both = "dvkmerge=" + program_path("dvkmerge") +
                             "; ($dvkmerge -q -r1.1 -r1.2 f.c 2>err1; echo $? >status1) & "
                             "($dvkmerge -q -r1.1 -r1.1.1.1 f.c 2>err2; echo $? >status2) & wait";
    for (std::size_t i = 0; i < runs; ++i) {
        dir.write("f.c", base);
        RunResult r = run("/bin/sh", {"-c", both}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        int trunk_status = std::atoi(dir.read("status1").c_str());
        int branch_status = std::atoi(dir.read("status2").c_str());
        std::string shown = "statuses " + std::to_string(trunk_status) + " " +
                            std::to_string(branch_status) + "; " + dir.read("err1") +
                            dir.read("err2");
        std::string now = dir.read("f.c");
        for (auto [status, err, change] :
             {std::tuple{trunk_status, dir.read("err1"), "on the trunk"},
              std::tuple{branch_status, dir.read("err2"), "on the branch"}}) {
            EXPECT_TRUE(status == 0 || status == 2) << shown;
            if (status == 0) {
                EXPECT_NE(now.find(change), std::string::npos) << shown;
            } else {
                EXPECT_EQ(err, refused) << shown;
                EXPECT_EQ(now.find(change), std::string::npos) << shown;
            }
        }
        EXPECT_TRUE(trunk_status == 0 || branch_status == 0) << shown;
        std::vector<std::string> left = dir.files();
        EXPECT_EQ(left, (std::vector<std::string>{"err1", "err2", "f.c", "status1", "status2"}))
            << shown;
    }
}

// merge on a file of 200 lines while an editor saves an edit at a random
// moment of its run: by appending to the file, by writing a new file and
// renaming it over, or by writing the file over in place. Whatever the
// moment, the edit is never lost: merge either had it in what it merged,
// refused with status 2 and left the file as the editor saved it, or was
// done before the edit, which then went into the merged file.
TEST(Stress, MergeLosesNoEditSavedAtAnyMoment)
{
    constexpr std::size_t runs_per_kind = 15;
    ScratchDir dir;
    std::string base, mine, theirs;
    for (int i = 0; i < 200; ++i) {
        std::string line = "line " + std::to_string(i) + "\n";
        base += line;
        mine += i == 20 ? "line 20 mine\n" : line;
        theirs += i == 180 ? "line 180 theirs\n" : line;
    }
    dir.write("base", base);
    dir.write("theirs", theirs);
    const std::filesystem::path file = dir / "f.c";
    const std::vector<std::string> args = {"-q", "f.c", "base", "theirs"};
    RunOptions options;
    options.cwd = dir.path();
    dir.write("f.c", mine);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run(program_path("merge"), args, options).status, 0);
    auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);

    const char* kinds[] = {"append", "rename", "rewrite"};
    std::mt19937 random{std::random_device{}()};
    // Every other edit aims at the last quarter of the run, where merge puts
    // its result in place.
    const long whole = static_cast<long>(took.count());
    std::uniform_int_distribution<long> moment(0, whole * 5 / 4 + 1);
    std::uniform_int_distribution<long> late(whole * 3 / 4, whole * 5 / 4 + 1);
    for (std::size_t i = 0; i < runs_per_kind * std::size(kinds); ++i) {
        const std::string kind = kinds[i % std::size(kinds)];
        const std::string edit = "edit " + std::to_string(i) + "\n";
        dir.write("f.c", mine);
        long delay = i % 2 == 0 ? moment(random) : late(random);
        std::thread editor([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            if (kind == "append") {
                int fd = open(file.c_str(), O_WRONLY | O_APPEND);
                EXPECT_EQ(write(fd, edit.data(), edit.size()), static_cast<ssize_t>(edit.size()));
                close(fd);
            } else if (kind == "rename") {
                write_file(dir / "saved", mine + edit);
                std::filesystem::rename(dir / "saved", file);
            } else {
                write_file(file, mine + edit);
            }
        });
        RunResult r = run(program_path("merge"), args, options);
        editor.join();
        std::string shown = kind + " after " + std::to_string(delay) + " us; status " +
                            std::to_string(r.status) + "; " + r.err;
        EXPECT_TRUE(r.status == 0 || r.status == 2) << shown;
        // A file written over in place while diff3 reads it can make diff3
        // itself give up (GNU diff3: "input file shrank"); merge then fails
        // as for any failure of diff3, and the file is the editor's.
        if (r.status == 2 && !r.err.ends_with("merge error: diff3 failed\nmerge aborted\n")) {
            EXPECT_EQ(r.err,
                      "merge error: f.c changed while it was merged; not replaced\n"
                      "merge aborted\n")
                << shown;
        }
        EXPECT_NE(dir.read("f.c").find(edit), std::string::npos) << shown;
        EXPECT_EQ(dir.files(), (std::vector<std::string>{"base", "f.c", "theirs"})) << shown;
    }
}

// revout reads a long history while, at a random moment, someone cuts the
// archive shorter inside its last page, cuts it by more, or writes another
// history over it in place. Whatever the moment, status 0 means that the
// output is exactly revision 1.1 of an archive that was there whole: the
// first one, or the other when it was written before revout opened the file.
TEST(Stress, RevoutNeverPassesOffAChangedArchiveAsARevision)
{
    constexpr std::size_t runs = 30;
    ScratchDir dir;
    dir.write("DVK/.keep", "");
    RunOptions options;
    options.cwd = dir.path();
    for (const char* made : {"DVK/f.c%v:60:20000", "DVK/g.c%v:60:19000"}) {
        std::string word = made;
        std::string name = word.substr(0, word.find(':'));
        RunResult r = run(program_path("mkhistory"),
                          {"-o", name, "-g", word.substr(name.size() + 1)}, options);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string archive = dir.read("DVK/f.c%v");
    const std::string other = dir.read("DVK/g.c%v");
    const std::vector<std::string> args = {"-q", "-p1.1", "DVK/f.c%v"};
    auto start = std::chrono::steady_clock::now();
    const std::string text = run(program_path("revout"), args, options).out;
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    const std::string other_text =
        run(program_path("revout"), {"-q", "-p1.1", "DVK/g.c%v"}, options).out;
    ASSERT_NE(text, other_text);

    std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> moment(0, static_cast<int>(took.count()) * 5 / 4 + 1);
    std::uniform_int_distribution<std::size_t> length(0, archive.size() - 1);
    const std::filesystem::path file = dir / "DVK/f.c%v";
    for (std::size_t i = 0; i < runs; ++i) {
        write_file(file, archive);
        int delay = moment(random);
        std::size_t cut_to = i % 3 == 0 ? archive.size() - 237 : length(random);
        std::thread changer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            if (i % 3 == 2)
                write_file(file, other);
            else
                std::filesystem::resize_file(file, cut_to);
        });
        RunResult r = run(program_path("revout"), args, options);
        changer.join();
        std::string shown = "run " + std::to_string(i) + ", after " + std::to_string(delay) +
                            " ms; status " + std::to_string(r.status) + "; " + r.err;
        EXPECT_TRUE(r.status == 0 || r.status == 2) << shown;
        if (r.status == 0) {
            EXPECT_TRUE(r.out == text || (i % 3 == 2 && r.out == other_text)) << shown;
        }
    }
}

// revout while someone writes another archive of the same size over the
// one it reads, in place, at a random moment around its opening of it: the
// times that a write stamps as it starts must not pass for those of a
// finished file. Status 0 means exactly revision 1.1 of one archive or the
// other, never the start of one and the rest of the other.
TEST(Stress, RevoutNeverMixesTwoArchivesWrittenInPlace)
{
    constexpr std::size_t runs = 40;
    ScratchDir dir;
    dir.write("DVK/.keep", "");
    RunOptions options;
    options.cwd = dir.path();
    RunResult made = run(program_path("mkhistory"), {"-o", "DVK/f.c%v", "-g", "60:20000"}, options);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string first = dir.read("DVK/f.c%v");
    std::string second = first;
    const std::string from = "of the first version", to = "OF THE FIRST VERSION";
    for (std::size_t at = second.find(from); at != std::string::npos; at = second.find(from, at))
        second.replace(at, from.size(), to);
    const std::filesystem::path file = dir / "DVK/f.c%v";
    const std::vector<std::string> args = {"-q", "-p1.1", "DVK/f.c%v"};
    auto start = std::chrono::steady_clock::now();
    const std::string first_text = run(program_path("revout"), args, options).out;
    auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    write_file(file, second);
    const std::string second_text = run(program_path("revout"), args, options).out;
    ASSERT_NE(first_text, second_text);

    std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<long> moment(0, static_cast<long>(took.count()) / 3 + 1);
    for (std::size_t i = 0; i < runs; ++i) {
        const bool first_then = i % 2 == 0;
        write_file(file, first_then ? first : second);
        long delay = moment(random);
        std::thread writer([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            overwrite_file(file, first_then ? second : first);
        });
        RunResult r = run(program_path("revout"), args, options);
        writer.join();
        std::string shown = "run " + std::to_string(i) + ", after " + std::to_string(delay) +
                            " us; status " + std::to_string(r.status) + "; " + r.err;
        EXPECT_TRUE(r.status == 0 || r.status == 2) << shown;
        if (r.status == 0) {
            EXPECT_TRUE(r.out == first_text || r.out == second_text) << shown;
        }
    }
}

}  // namespace
}  // namespace dvk::test
