// Writer, reader, edit scripts and revout together: an archive read and
// written back keeps its header and records, and every revision that
// mkhistory stores comes back out of revout byte for byte.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/archive_reader.h"
#include "lib/archive_writer.h"
#include "lib/records.h"
#include "tests/support/archive_text.h"
#include "tests/support/process.h"
#include "tests/support/saved_globals.h"

namespace dvk::test {
namespace {

// Reads the header and records of an archive text and writes them back.
std::string read_and_write_back(const std::string& archive)
{
    SavedGlobals saved;
    settings.quiet_mode = true;
    start_archive_text(archive);
    read_admin_header();
    read_delta_tree();
    char* bytes = nullptr;
    std::size_t size = 0;
    std::FILE* output = open_memstream(&bytes, &size);
    write_admin_header(open_archive.header, output);
    write_delta_tree(open_archive.header.head_delta, output);
    std::fclose(output);
    std::string written(bytes, size);
    std::free(bytes);
    return written;
}

// The header and records of an archive: everything before its description.
std::string header_and_records(const std::string& archive)
{
    std::size_t desc = archive.find("\n\ndesc\n");
    return archive.substr(0, desc);
}

TEST(RoundTrip, HeaderAndRecordsReadAndWrittenBackAreUnchanged)
{
    const std::string texts = "\n\ndesc\n@@\n";
    const std::string archives[] = {
        "head\t;\naccess;\nsymbols;\nlocks;\n\n",
        "head\t1.2;\nbranch\t1.1.1;\naccess\n\tjoe\n\tann;\nsymbols\n\trel:1.2\n\tbr:1.1.1;\n"
        "locks\n\tjoe:1.1.1.1; strict;\ncomment\t@# @@ @;\nexpand\t@kvl@;\nowner joe;\nflags @x@@y@ 3:4;\n\n"
        "\n1.2\ndate\t91.08.23.13.35.57;\tauthor joe;\tstate Exp;\nbranches;\nnext\t1.1;\n"
        "\n1.1\ndate\t91.08.22.10.00.00;\tauthor ann;\tstate ;\nbranches\n\t1.1.1.1\n\t1.1.2.1;\nnext\t;\n"
        "checked by joe;\n"
        "\n1.1.1.1\ndate\t2001.01.02.03.04.05;\tauthor joe;\tstate Rel;\nbranches;\nnext\t1.1.1.2;\n"
        "\n1.1.1.2\ndate\t2001.01.02.03.04.06;\tauthor joe;\tstate Exp;\nbranches;\nnext\t;\n"
        "\n1.1.2.1\ndate\t2001.01.02.03.04.07;\tauthor joe;\tstate Exp;\nbranches;\nnext\t;\n",
    };
    for (const std::string& archive : archives)
        EXPECT_EQ(read_and_write_back(archive + texts), archive);
}

// A version of the file: revision number and text.
struct Version {
    std::string number;
    std::string text;
};

// Checks that revout prints the revision exactly; texts can be long, so a
// mismatch shows where it starts rather than the whole text.
void expect_revout_prints(const ScratchDir& dir, const std::string& number, const std::string& text)
{
    RunResult r =
        run(program_path("revout"), {"-q", "-ko", "-p" + number, "f.c%v"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << number;
    EXPECT_EQ(r.err, "") << number;
    if (r.out == text) return;
    std::size_t at = 0;
    while (at < r.out.size() && at < text.size() && r.out[at] == text[at]) ++at;
    ADD_FAILURE() << "revision " << number << ": " << r.out.size() << " bytes instead of "
                  << text.size() << ", first difference at byte " << at << ": \""
                  << r.out.substr(at, 40) << "\" for \"" << text.substr(at, 40) << "\"";
}

// Stores the versions with mkhistory, then checks each of them, and the
// header and records, against what comes back.
void expect_round_trip(const std::vector<Version>& versions)
{
    ScratchDir dir;
    std::vector<std::string> args = {"-o", "f.c%v"};
    for (std::size_t i = 0; i < versions.size(); ++i) {
        std::string file = "v" + std::to_string(i);
        dir.write(file, versions[i].text);
        args.push_back(versions[i].number + "=" + file);
    }
    RunResult made = run(program_path("mkhistory"), args, {.cwd = dir.path()});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(made.err, "");

    std::string archive = dir.read("f.c%v");
    EXPECT_EQ(read_and_write_back(archive), header_and_records(archive));
    for (const Version& v : versions) expect_revout_prints(dir, v.number, v.text);
    // Nothing but the versions and the archive is left behind.
    EXPECT_EQ(dir.files().size(), versions.size() + 1);
}

TEST(RoundTrip, EveryStoredRevisionComesBackExactly)
{
    const std::string long_line = [] {
        std::string line;
        for (int i = 0; line.size() < 100000; ++i)
            line += "word" + std::to_string(i) + (i % 97 == 0 ? "@" : " ");
        return line;
    }();
    const std::vector<Version> versions = {
        {"1.1", "first line\nsecond @ line\n@@\n"},
        {"1.2", ""},
        {"1.3", "no final newline"},
        {"1.4", long_line + "\n@\n" + long_line},
        {"1.5", "a\nb\nc\n@\n"},
        {"1.6", "a\nb\nc\n@\n"},
        {"1.7", "a\nc\n@\nd\n"},
        {"1.1.1.1", "first line\r\nsecond @ line\r\n"},
        {"1.2.1.1", "branch from an empty text\n"},
        {"1.2.1.2", "branch from an empty text\nwithout a newline"},
        {"1.2.1.3", ""},
        {"1.2.2.1", "@\n@@\n"},
        {"1.2.1.1.1.1", "nested\n" + long_line + "\n"},
        {"1.5.1.1", ""},
        {"1.5.1.2", "@"},
    };
    expect_round_trip(versions);
}

TEST(RoundTrip, TheRevisionsBelowAnEmptyHead)
{
    // Each revout builds its texts in a process of its own, starting from
    // the empty head.
    expect_round_trip({{"1.1", "a\nb\n"}, {"1.2", "a\n"}, {"1.3", ""}, {"1.3.1.1", "branch\n"}});
}

// Reads the texts of a "git fast-import" stream in order.
std::vector<std::string> fast_import_texts(const std::string& stream)
{
    std::vector<std::string> texts;
    const std::string marker = "M 100644 inline file\ndata ";
    for (std::size_t at = 0; (at = stream.find(marker, at)) != std::string::npos;) {
        at += marker.size();
        std::size_t newline = stream.find('\n', at);
        std::size_t size = std::stoul(stream.substr(at, newline - at));
        texts.push_back(stream.substr(newline + 1, size));
        at = newline + 1 + size;
    }
    return texts;
}

// Each pattern of edits gives the same texts as an archive and as a stream.
// Spread changes single lines at up to five places; hunks changes runs of
// five lines or more at fewer places; with both the text stays near its
// first length, so that histories of one shape can be set side by side.
TEST(RoundTrip, GeneratedHistoryMatchesItsFastImportStream)
{
    constexpr std::size_t revisions = 40;
    constexpr std::size_t first_lines = 200;
    constexpr std::size_t longest_run = 40;
    struct Case {
        std::vector<std::string> pattern;
        std::size_t most_places;    // of a revision's changes, by diff's count
        std::size_t least_changed;  // lines taken away and added
        std::size_t most_changed;
    };
    const Case cases[] = {
        {{}, 5, 1, 8},
        {{"-P", "spread"}, 5, 1, 8},
        {{"-Phunks"}, 4, 5, 4 * longest_run},
    };
    const std::filesystem::path diff = find_on_path("diff");
    ASSERT_FALSE(diff.empty());
    std::vector<std::vector<std::string>> histories;
    for (const Case& c : cases) {
        const std::string shown = testing::PrintToString(c.pattern);
        ScratchDir dir;
        std::vector<std::string> args = c.pattern;
        args.insert(args.end(), {"-e", "-g", "40:200"});
        RunResult stream = run(program_path("mkhistory"), args, {.cwd = dir.path()});
        ASSERT_EQ(stream.status, 0) << shown << stream.err;
        std::vector<std::string> texts = fast_import_texts(stream.out);
        ASSERT_EQ(texts.size(), revisions) << shown;

        args = c.pattern;
        args.insert(args.end(), {"-o", "f.c%v", "-g", "40:200"});
        RunResult made = run(program_path("mkhistory"), args, {.cwd = dir.path()});
        ASSERT_EQ(made.status, 0) << shown << made.err;
        EXPECT_EQ(dir.files(), std::vector<std::string>{"f.c%v"}) << shown;
        for (std::size_t i = 1; i <= revisions; ++i)
            expect_revout_prints(dir, "1." + std::to_string(i), texts[i - 1]);

        for (std::size_t i = 1; i < revisions; ++i) {
            const std::string where = shown + " revision 1." + std::to_string(i + 1);
            dir.write("older", texts[i - 1]);
            dir.write("newer", texts[i]);
            RunResult d = run(diff.string(), {"older", "newer"}, {.cwd = dir.path()});
            std::size_t places = 0, changed = 0;
            for (std::size_t at = 0; at < d.out.size();) {
                const std::size_t end = d.out.find('\n', at);
                if (d.out[at] == '<' || d.out[at] == '>')
                    ++changed;
                else if (d.out[at] != '-')
                    ++places;
                at = end == std::string::npos ? d.out.size() : end + 1;
            }
            EXPECT_LE(places, c.most_places) << where;
            EXPECT_GE(changed, c.least_changed) << where;
            EXPECT_LE(changed, c.most_changed) << where;
            const auto length =
                static_cast<std::size_t>(std::count(texts[i].begin(), texts[i].end(), '\n'));
            EXPECT_LE(length, first_lines + 2 * longest_run) << where;
            EXPECT_GE(length + longest_run, first_lines) << where;
        }
        histories.push_back(texts);
    }
    // Spread is the default; hunks is another history.
    EXPECT_EQ(histories[0], histories[1]);
    EXPECT_NE(histories[0], histories[2]);
}

struct BadHistoryCase {
    std::vector<std::string> args;
    std::string err;
};

TEST(RoundTrip, MkhistoryRefusesBadRequestsAndLeavesNothingBehind)
{
    // The usage is what --help prints before its first empty line.
    const std::string help = run(program_path("mkhistory"), {"--help"}).out;
    const std::string usage = help.substr(0, help.find("\n\n"));
    const BadHistoryCase cases[] = {
        {{"-o", "f.c%v", "1.1=v", "1.1.1.1=v", "1.3.1.1=v"},
         "mkhistory error: revision 1.3.1.1 has no revision 1.3 to grow from\nmkhistory aborted\n"},
        {{"-o", "f.c%v", "1.1=v", "1.1=v"},
         "mkhistory error: revision 1.1 given twice\nmkhistory aborted\n"},
        {{"-o", "f.c%v", "1.1=v", "1.2=missing"},
         "mkhistory error: missing: No such file or directory\nmkhistory aborted\n"},
        {{"-o", "f.c%v", "-l", "joe:1.2", "1.1=v"},
         "mkhistory error: lock on 1.2, which is not given\nmkhistory aborted\n"},
        {{"-a", "9lives", "-o", "f.c%v", "1.1=v"},
         "mkhistory error: identifier `9lives' doesn't start with letter\nmkhistory aborted\n"},
        {{"-d", "2020.13.01.00.00.00", "-o", "f.c%v", "1.1=v"},
         "mkhistory error: bad -d value: 2020.13.01.00.00.00\n" + usage + "\nmkhistory aborted\n"},
        {{"-i", "-5", "-o", "f.c%v", "1.1=v"},
         "mkhistory error: bad -i value: -5\n" + usage + "\nmkhistory aborted\n"},
        {{"-P", "runs", "-o", "f.c%v", "-g", "3:10"},
         "mkhistory error: bad -P value: runs\n" + usage + "\nmkhistory aborted\n"},
        {{"-P", "hunks", "-o", "f.c%v", "1.1=v"},
         "mkhistory error: -P needs -g\n" + usage + "\nmkhistory aborted\n"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        dir.write("v", "text\n");
        RunResult r = run(program_path("mkhistory"), c.args, {.cwd = dir.path()});
        std::string shown = testing::PrintToString(c.args);
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
        EXPECT_EQ(dir.files(), std::vector<std::string>{"v"}) << shown;
    }
}

TEST(RoundTrip, MkhistoryReplacesAnExistingArchiveOnlyWithF)
{
    namespace fs = std::filesystem;
    const std::string old_archive = "not replaced\n";
    const std::string refused =
        "mkhistory error: DVK/f.c%v exists; use -f to replace it\nmkhistory aborted\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"-o", "DVK/f.c%v", "1.1=v"}, 2, refused},
        {{"-o", "DVK/f.c%v", "-g", "3:10"}, 2, refused},
        // A failure half way leaves the old archive and no partial one.
        {{"-f", "-o", "DVK/f.c%v", "1.1=v", "1.2=missing"},
         2,
         "mkhistory error: missing: No such file or directory\nmkhistory aborted\n"},
        {{"-f", "-o", "DVK/f.c%v", "1.1=v"}, 0, ""},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        dir.write("v", "text\n");
        dir.write("DVK/f.c%v", old_archive);
        fs::permissions(dir / "DVK/f.c%v", fs::perms(0444));
        RunResult r = run(program_path("mkhistory"), c.args, {.cwd = dir.path()});
        std::string shown = testing::PrintToString(c.args);
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
        EXPECT_EQ(dir.files(), std::vector<std::string>{"v"}) << shown;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "DVK"), fs::directory_iterator()), 1)
            << shown;
        // The new archive keeps the old one's permission bits.
        EXPECT_EQ(fs::status(dir / "DVK/f.c%v").permissions(), fs::perms(0444)) << shown;
        if (c.status != 0) {
            EXPECT_EQ(dir.read("DVK/f.c%v"), old_archive) << shown;
            continue;
        }
        RunResult out =
            run(program_path("revout"), {"-q", "-p1.1", "DVK/f.c%v"}, {.cwd = dir.path()});
        EXPECT_EQ(out.out, "text\n") << shown;
    }
}

// The names in a folder, links and all, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// An archive that someone else makes while a long run goes on is kept: the
// new one goes in place only where nothing is. The moment is forced by a
// stand-in for diff, which mkhistory runs during the run, that makes the
// archive.
TEST(RoundTrip, MkhistoryKeepsAnArchiveMadeDuringTheRun)
{
    const std::vector<std::string> runs[] = {
        {"-o", "DVK/f.c%v", "1.1=v", "1.2=v"},
        {"-o", "DVK/f.c%v", "-g", "3:10"},
    };
    for (const auto& args : runs) {
        ScratchDir dir;
        dir.write("v", "text\n");
        std::filesystem::create_directory(dir / "DVK");
        ScratchDir tools;
        std::filesystem::create_symlink(standin_dir() + "/diff.exe", tools / "diff");
        RunOptions options{.cwd = dir.path()};
        options.env["PATH"] = tools.path().string();
        options.env["DVK_DIFF_REPLACE"] = "DVK/f.c%v:made meanwhile\n";
        RunResult r = run(program_path("mkhistory"), args, options);
        std::string shown = testing::PrintToString(args);
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.err,
                  "mkhistory error: DVK/f.c%v exists; use -f to replace it\nmkhistory aborted\n")
            << shown;
        EXPECT_EQ(dir.read("DVK/f.c%v"), "made meanwhile\n") << shown;
        EXPECT_EQ(names_in(dir / "DVK"), std::vector<std::string>{"f.c%v"}) << shown;
        EXPECT_EQ(dir.files(), std::vector<std::string>{"v"}) << shown;
    }
}

// With -f, an archive that is a symbolic link stays one: the file that it
// leads to gets the new history, keeps its permission bits, and is replaced
// in one step from a new file in its own folder. A link that leads nowhere
// is refused and left as it was.
TEST(RoundTrip, MkhistoryWithFReplacesTheFileThatALinkLeadsTo)
{
    namespace fs = std::filesystem;
    for (const char* target : {"../shared/f.c%v", "shared-absolute"}) {
        ScratchDir dir;
        dir.write("v", "text\n");
        dir.write("shared/f.c%v", "old history\n");
        fs::permissions(dir / "shared/f.c%v", fs::perms(0640));
        fs::create_directory(dir / "DVK");
        std::string link =
            std::string(target) == "shared-absolute" ? (dir / "shared/f.c%v").string() : target;
        fs::create_symlink(link, dir / "DVK/f.c%v");

        RunResult r =
            run(program_path("mkhistory"), {"-f", "-o", "DVK/f.c%v", "1.1=v"}, {.cwd = dir.path()});
        EXPECT_EQ(r.status, 0) << target << r.err;
        EXPECT_EQ(r.err, "") << target;
        EXPECT_TRUE(fs::is_symlink(dir / "DVK/f.c%v")) << target;
        EXPECT_EQ(fs::read_symlink(dir / "DVK/f.c%v"), link) << target;
        EXPECT_EQ(fs::status(dir / "shared/f.c%v").permissions(), fs::perms(0640)) << target;
        EXPECT_EQ(names_in(dir / "shared"), std::vector<std::string>{"f.c%v"}) << target;
        EXPECT_EQ(names_in(dir / "DVK"), std::vector<std::string>{"f.c%v"}) << target;
        RunResult out =
            run(program_path("revout"), {"-q", "-p1.1", "shared/f.c%v"}, {.cwd = dir.path()});
        EXPECT_EQ(out.out, "text\n") << target;
    }

    ScratchDir dir;
    dir.write("v", "text\n");
    fs::create_directory(dir / "DVK");
    fs::create_symlink("nowhere%v", dir / "DVK/f.c%v");
    RunResult r =
        run(program_path("mkhistory"), {"-f", "-o", "DVK/f.c%v", "1.1=v"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "mkhistory error: DVK/f.c%v: No such file or directory\nmkhistory aborted\n");
    EXPECT_EQ(fs::read_symlink(dir / "DVK/f.c%v"), "nowhere%v");
    EXPECT_EQ(names_in(dir / "DVK"), std::vector<std::string>{"f.c%v"});
}

// The programs that pair a working file with its archive take archive names
// of up to 14 characters; mkhistory makes a longer one, and says so, naming
// the last component, which is all that counts.
TEST(RoundTrip, MkhistoryWarnsOfAnArchiveNameTooLongForThePrograms)
{
    const std::string refused =
        " is longer than 14 characters; dvkdiff, dvkmerge, dvklog and revout refuse it\n";
    const std::pair<std::string, std::string> cases[] = {
        {"DVK/abcdefghij.c%v", ""},
        {"a_long_folder_name/f.c%v", ""},
        {"DVK/abcdefghijk.c%v", "mkhistory warning: DVK file name abcdefghijk.c%v" + refused},
        {"archive_reader.cpp%v", "mkhistory warning: DVK file name archive_reader.cpp%v" + refused},
    };
    for (const auto& [archive, err] : cases) {
        ScratchDir dir;
        dir.write("v", "text\n");
        std::filesystem::create_directories((dir / archive).parent_path());
        RunResult r = run(program_path("mkhistory"), {"-o", archive, "1.1=v"}, {.cwd = dir.path()});
        EXPECT_EQ(r.status, 0) << archive;
        EXPECT_EQ(r.err, err) << archive;
        EXPECT_TRUE(dir.exists(archive)) << archive;
    }
}

}  // namespace
}  // namespace dvk::test
