// dvkexport as a whole process, its stream imported by a real "git
// fast-import": every revision of every archive is found in a commit with
// its author, date and log, byte for byte; small trees show how revisions
// group into commits and where branches, tags and further names point;
// damaged archives are reported and skipped, or end a strict run; failed
// output and bad command lines end the run with status 2.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "lib/archive_reader.h"
#include "lib/buffers.h"
#include "lib/memory.h"
#include "lib/records.h"
#include "lib/revision_log.h"
#include "lib/version.h"
#include "tests/support/archive_text.h"
#include "tests/support/history_generator.h"
#include "tests/support/process.h"
#include "tests/support/saved_globals.h"

namespace dvk::test {
namespace {

namespace fs = std::filesystem;

// --- running the export and git --------------------------------------------------

RunResult dvkexport(const ScratchDir& work, const std::vector<std::string>& args,
                    RunOptions options = {})
{
    options.cwd = work.path();
    return run(program_path("dvkexport"), args, options);
}

std::string git_program()
{
    static const std::string path = find_on_path("git").string();
    return path;
}

RunResult git(const fs::path& repo, std::vector<std::string> args, const std::string& input = "")
{
    args.insert(args.begin(), {"-C", repo.string()});
    return run(
        git_program(), args,
        {.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", repo.string()}}, .stdin_text = input});
}

std::string git_out(const fs::path& repo, const std::vector<std::string>& args,
                    const std::string& input = "")
{
    RunResult r = git(repo, args, input);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    return r.out;
}

// A fresh repository that has imported the stream; the import's own result.
struct Repo {
    ScratchDir dir;
    fs::path path() const { return dir / "repo"; }
    RunResult import(const std::string& stream) const
    {
        RunResult init = run(git_program(), {"init", "-q", "-b", "main", path().string()});
        EXPECT_EQ(init.status, 0) << init.err;
        return git(path(), {"fast-import", "--quiet"}, stream);
    }
};

// --- what the repository holds -------------------------------------------------------

struct TreeEntry {
    std::string mode;
    std::string blob;
};

struct Commit {
    std::string id;
    std::vector<std::string> parents;
    std::string author;
    std::int64_t time = 0;
    std::string message;
    std::map<std::string, TreeEntry> tree;
};

// Every commit of the repository with its whole tree, from three runs of
// git: the commits (parents first), their raw texts, and what each changes.
std::vector<Commit> read_commits(const fs::path& repo)
{
    std::string ids = git_out(repo, {"rev-list", "--all", "--topo-order", "--reverse"});
    std::vector<Commit> commits;
    std::map<std::string, std::size_t> index;
    for (std::size_t at = 0; at < ids.size();) {
        std::size_t end = ids.find('\n', at);
        index[ids.substr(at, end - at)] = commits.size();
        commits.emplace_back().id = ids.substr(at, end - at);
        at = end + 1;
    }
    // "<id> commit <size>" and the raw commit, for each.
    std::string raw = git_out(repo, {"cat-file", "--batch"}, ids);
    for (std::size_t at = 0; at < raw.size();) {
        std::size_t header_end = raw.find('\n', at);
        std::string header = raw.substr(at, header_end - at);
        std::size_t size = std::stoul(header.substr(header.rfind(' ') + 1));
        std::string text = raw.substr(header_end + 1, size);
        at = header_end + 1 + size + 1;
        Commit& c = commits[index.at(header.substr(0, header.find(' ')))];
        std::size_t body = text.find("\n\n");
        c.message = text.substr(body + 2);
        for (std::size_t line = 0; line < body;) {
            std::size_t line_end = text.find('\n', line);
            std::string field = text.substr(line, line_end - line);
            line = line_end + 1;
            if (field.rfind("parent ", 0) == 0) c.parents.push_back(field.substr(7));
            if (field.rfind("author ", 0) == 0) {
                std::size_t close = field.rfind('>');
                c.author = field.substr(7, close + 1 - 7);
                c.time = std::stoll(field.substr(close + 2));
            }
        }
    }
    // "<id>" and then ":<mode> <mode> <blob> <blob> <status>" and the path
    // for each change against the first parent, every field ended by a NUL.
    std::string changes = git_out(repo, {"diff-tree", "--stdin", "-r", "--root", "-z"}, ids);
    std::vector<std::string> fields;
    for (std::size_t at = 0; at < changes.size();) {
        std::size_t end = changes.find('\0', at);
        fields.push_back(changes.substr(at, end - at));
        at = end + 1;
    }
    Commit* current = nullptr;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i][0] != ':') {
            current = &commits[index.at(fields[i].substr(0, 40))];
            if (!current->parents.empty())
                current->tree = commits[index.at(current->parents[0])].tree;
            continue;
        }
        const std::string& change = fields[i];
        const std::string& path = fields[++i];
        if (change.back() == 'D')
            current->tree.erase(path);
        else
            current->tree[path] = {change.substr(8, 6), change.substr(56, 40)};
    }
    return commits;
}

// The history in a form to compare: one line per commit, in order of date,
// message and changed paths: its number, its parents' numbers, author,
// date, the first line of its message and the paths it changes (an
// executable one marked "*"); then each ref and the number of its commit.
std::string summary(const fs::path& repo)
{
    std::vector<Commit> commits = read_commits(repo);
    std::map<std::string, const Commit*> by_id;
    for (const Commit& c : commits) by_id[c.id] = &c;
    auto changes = [&](const Commit& c) {
        std::string shown;
        const Commit* parent = c.parents.empty() ? nullptr : by_id.at(c.parents[0]);
        for (const auto& [path, entry] : c.tree) {
            if (parent != nullptr && parent->tree.count(path) != 0 &&
                parent->tree.at(path).blob == entry.blob)
                continue;
            shown += " " + path + (entry.mode == "100755" ? "*" : "");
        }
        return shown;
    };
    std::vector<std::tuple<std::int64_t, std::string, std::string, const Commit*>> order;
    for (const Commit& c : commits) order.emplace_back(c.time, c.message, changes(c), &c);
    std::sort(order.begin(), order.end());
    std::map<std::string, std::size_t> number;
    for (std::size_t i = 0; i < order.size(); ++i) number[std::get<3>(order[i])->id] = i;
    std::string shown;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto& [time, message, changed, c] = order[i];
        shown += std::to_string(i) + " [";
        for (std::size_t p = 0; p < c->parents.size(); ++p)
            shown += (p > 0 ? " " : "") + std::to_string(number.at(c->parents[p]));
        shown += "] " + c->author + " " + std::to_string(time) + " " +
                 message.substr(0, message.find('\n')) + ":" + changed + "\n";
    }
    std::string refs = git_out(repo, {"for-each-ref", "--format=%(refname) %(objectname)"});
    for (std::size_t at = 0; at < refs.size();) {
        std::size_t end = refs.find('\n', at);
        std::size_t blank = refs.find(' ', at);
        shown += refs.substr(at, blank - at) + " = " +
                 std::to_string(number.at(refs.substr(blank + 1, end - blank - 1))) + "\n";
        at = end + 1;
    }
    return shown;
}

// --- every revision in a commit ------------------------------------------------------------

struct ArchivedRevision {
    std::string number;
    std::string author;
    std::int64_t time = 0;
    std::string log;
};

// The revisions of an archive with their logs, read as dvklog reads them.
std::vector<ArchivedRevision> archived_revisions(const fs::path& archive)
{
    SavedGlobals saved;
    EXPECT_TRUE(fs::exists(archive)) << archive;
    if (!fs::exists(archive)) return {};
    settings.quiet_mode = true;
    start_archive_text(read_file(archive), "archive");
    read_admin_header();
    read_delta_tree();
    RevisionListing listing;
    EXPECT_TRUE(list_revisions(listing));
    for (std::size_t i = 0; i < listing.count; ++i) want_texts_for(listing, listing.entries[i]);
    GrowBuffer description;
    read_description_text(description);
    read_revision_texts(listing);
    std::vector<ArchivedRevision> revisions;
    for (std::size_t i = 0; i < listing.count; ++i) {
        const RevisionEntry& e = listing.entries[i];
        ArchivedRevision r;
        r.number = e.delta->number;
        r.author = e.delta->author;
        EXPECT_TRUE(date_seconds(e.delta->date, r.time));
        r.log.assign(e.log.text == nullptr ? "" : e.log.text, e.log.length);
        revisions.push_back(r);
    }
    free_buffer(description);
    return revisions;
}

// Checks that for every revision of the archive a commit holds the file at
// `path` with the text that revout prints (with the keyword mode given),
// signed by the revision's author, with its log as the message, and dated
// at most `window` seconds before it.
void expect_every_revision_in_a_commit(const ScratchDir& work, const std::string& archive,
                                       const std::string& path, const std::vector<Commit>& commits,
                                       const fs::path& repo, std::int64_t window = 300,
                                       const std::string& mode = "-ko")
{
    std::vector<ArchivedRevision> revisions = archived_revisions(work / archive);
    EXPECT_FALSE(revisions.empty()) << archive;
    // The texts as revout prints them, hashed by git in one run. revout
    // takes no archive name longer than 14 characters; such an archive is
    // read from a copy with a short name (texts without keywords do not
    // show it).
    ScratchDir texts;
    std::string readable = archive;
    if (fs::path(archive).filename().string().size() > 14) {
        EXPECT_EQ(mode, "-ko") << archive;
        fs::copy_file(work / archive, texts / "short%v");
        readable = (texts / "short%v").string();
    }
    std::string names;
    for (std::size_t i = 0; i < revisions.size(); ++i) {
        RunResult text =
            run(program_path("revout"), {"-q", mode, "-p" + revisions[i].number, readable},
                {.cwd = work.path()});
        ASSERT_EQ(text.status, 0) << archive << " " << revisions[i].number << ": " << text.err;
        texts.write(std::to_string(i), text.out);
        names += (texts / std::to_string(i)).string() + "\n";
    }
    std::string blobs = git_out(repo, {"hash-object", "--stdin-paths"}, names);
    for (std::size_t i = 0; i < revisions.size(); ++i) {
        const ArchivedRevision& r = revisions[i];
        std::string blob = blobs.substr(i * 41, 40);
        bool found = std::any_of(commits.begin(), commits.end(), [&](const Commit& c) {
            auto entry = c.tree.find(path);
            return entry != c.tree.end() && entry->second.blob == blob &&
                   c.author == r.author + " <" + r.author + ">" && c.message == r.log &&
                   c.time <= r.time && c.time >= r.time - window;
        });
        EXPECT_TRUE(found) << archive << " " << r.number << " (" << r.author << ", " << r.time
                           << ", " << r.log << ") is in no commit";
    }
}

// --- building trees with mkhistory ---------------------------------------------------------

// Makes an archive with mkhistory, and the folder it goes in.
void mkhistory(const ScratchDir& work, const std::vector<std::string>& args)
{
    fs::create_directories((work / *(std::find(args.begin(), args.end(), "-o") + 1)).parent_path());
    RunResult made = run(program_path("mkhistory"), args, {.cwd = work.path()});
    ASSERT_EQ(made.status, 0) << made.err;
}

// Version files that the trees are made of: their names become the logs.
void write_versions(const ScratchDir& work)
{
    work.write("v1", "one\n");
    work.write("v2", "one\ntwo\n");
    work.write("v3", "one\ntwo\nthree\n");
    work.write("b1", "one\nbranch\n");
    work.write("b2", "one\nbranch\nmore\n");
}

struct TreeCase {
    const char* name;
    std::vector<std::vector<std::string>> archives;  // mkhistory's arguments, one list per archive
    std::vector<std::string> args;                   // dvkexport's
    std::string summary;
    std::string err;
    std::vector<std::string> executable = {};  // archives with execute permission
};

// Exports the tree, imports it and checks the summary, every revision and
// the messages.
void expect_tree(const TreeCase& c)
{
    ScratchDir work;
    write_versions(work);
    std::vector<std::pair<std::string, std::string>> archives;  // archive and path
    for (const auto& args : c.archives) {
        std::string archive = *(std::find(args.begin(), args.end(), "-o") + 1);
        mkhistory(work, args);
        std::string path = archive.substr(0, archive.size() - 2);
        std::size_t dvk = path.rfind("DVK/");
        if (dvk != std::string::npos && (dvk == 0 || path[dvk - 1] == '/')) path.erase(dvk, 4);
        archives.emplace_back(archive, path);
    }
    for (const std::string& archive : c.executable)
        fs::permissions(work / archive, fs::perms::owner_exec, fs::perm_options::add);
    RunResult exported = dvkexport(work, c.args);
    EXPECT_EQ(exported.status, 0) << c.name;
    EXPECT_EQ(exported.err, c.err) << c.name;
    Repo repo;
    RunResult imported = repo.import(exported.out);
    ASSERT_EQ(imported.status, 0) << c.name << ": " << imported.err;
    EXPECT_EQ(summary(repo.path()), c.summary) << c.name;
    std::vector<Commit> commits = read_commits(repo.path());
    std::int64_t window = 300;
    for (const std::string& arg : c.args)
        if (arg.rfind("-w", 0) == 0) window = std::stoll(arg.substr(2));
    for (const auto& [archive, path] : archives)
        expect_every_revision_in_a_commit(work, archive, path, commits, repo.path(), window);
}

// Dates of the trees: mkhistory's first revision is at 2020-01-01 00:00:00.
TEST(DvkexportRoundTrip, SmallTreesGroupAndNameAsTheRulesSay)
{
    const std::vector<std::string> trunk = {"1.1=v1", "1.2=v2", "1.3=v3"};
    auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const TreeCase cases[] = {
        {"one file, two branches and names",
         {{"-o", "DVK/a.c%v", "-a", "ann", "-s", "rel:1.3", "-s", "stable:1.2.1", "-s", "first:1.1",
           "-s", "also:1.2.1", "1.1=v1", "1.2=v2", "1.3=v3", "1.2.1.1=b1", "1.2.1.2=b2",
           "1.1.1.1=b1"}},
         {},
         "0 [] ann <ann> 1577836800 from v1: a.c\n"
         "1 [0] ann <ann> 1577836801 from v2: a.c\n"
         "2 [1] ann <ann> 1577836802 from v3: a.c\n"
         "3 [1] ann <ann> 1577836803 from b1: a.c\n"
         "4 [3] ann <ann> 1577836804 from b2: a.c\n"
         "5 [0] ann <ann> 1577836805 from b1: a.c\n"
         "refs/heads/also = 4\n"
         "refs/heads/dvk-1.1.1 = 5\n"
         "refs/heads/main = 2\n"
         "refs/heads/stable = 4\n"
         "refs/tags/first = 0\n"
         "refs/tags/rel = 2\n",
         ""},
        // a.c and b.c were checked in together each time; c.c by someone else.
        {"files checked in together",
         {with({"-o", "DVK/a.c%v", "-a", "ann"}, trunk),
          with({"-o", "src/DVK/b.c%v", "-a", "ann"}, trunk),
          with({"-o", "src/c.c%v", "-a", "bob"}, trunk)},
         {},
         "0 [] ann <ann> 1577836800 from v1: a.c src/b.c\n"
         "1 [0] bob <bob> 1577836800 from v1: src/c.c\n"
         "2 [1] ann <ann> 1577836801 from v2: a.c src/b.c\n"
         "3 [2] bob <bob> 1577836801 from v2: src/c.c\n"
         "4 [3] ann <ann> 1577836802 from v3: a.c src/b.c\n"
         "5 [4] bob <bob> 1577836802 from v3: src/c.c\n"
         "refs/heads/main = 5\n",
         ""},
        // b.c's revisions are dated 200 seconds after a.c's.
        {"inside the window",
         {with({"-o", "DVK/a.c%v", "-a", "ann", "-i", "1000"}, trunk),
          with({"-o", "DVK/b.c%v", "-a", "ann", "-i", "1000", "-d", "2020.01.01.00.03.20"}, trunk)},
         {"-w200"},
         "0 [] ann <ann> 1577836800 from v1: a.c b.c\n"
         "1 [0] ann <ann> 1577837800 from v2: a.c b.c\n"
         "2 [1] ann <ann> 1577838800 from v3: a.c b.c\n"
         "refs/heads/main = 2\n",
         ""},
        {"outside the window",
         {with({"-o", "DVK/a.c%v", "-a", "ann", "-i", "1000"}, trunk),
          with({"-o", "DVK/b.c%v", "-a", "ann", "-i", "1000", "-d", "2020.01.01.00.03.20"}, trunk)},
         {"-w199"},
         "0 [] ann <ann> 1577836800 from v1: a.c\n"
         "1 [0] ann <ann> 1577837000 from v1: b.c\n"
         "2 [1] ann <ann> 1577837800 from v2: a.c\n"
         "3 [2] ann <ann> 1577838000 from v2: b.c\n"
         "4 [3] ann <ann> 1577838800 from v3: a.c\n"
         "5 [4] ann <ann> 1577839000 from v3: b.c\n"
         "refs/heads/main = 5\n",
         ""},
        // fix grows from a.c's 1.2 and b.c's 1.1 and has no revisions of
        // c.h; rel names a.c's 1.2 and b.c's 1.1, which no commit holds: fix
        // starts with a commit that sets b.c back, as rel's does.
        {"a branch and a tag across files",
         {{"-o", "DVK/a.c%v", "-a", "ann", "-s", "fix:1.2.1", "-s", "rel:1.2", "1.1=v1", "1.2=v2",
           "1.2.1.1=b1"},
          {"-o", "DVK/b.c%v", "-a", "ann", "-s", "fix:1.1.1", "-s", "rel:1.1", "1.1=v1", "1.2=v2",
           "1.1.1.1=b1"},
          {"-o", "DVK/c.h%v", "-a", "bob", "-s", "fix:1.1.1", "1.1=v3"}},
         {},
         "0 [] ann <ann> 1577836800 from v1: a.c b.c\n"
         "1 [0] bob <bob> 1577836800 from v3: c.h\n"
         "2 [4] ann <ann> 1577836801 Start of branch fix: b.c\n"
         "3 [4] ann <ann> 1577836801 Symbolic name rel: b.c\n"
         "4 [1] ann <ann> 1577836801 from v2: a.c b.c\n"
         "5 [2] ann <ann> 1577836802 from b1: a.c b.c\n"
         "refs/heads/fix = 5\n"
         "refs/heads/main = 4\n"
         "refs/tags/rel = 3\n",
         ""},
        // Names that the drivers refuse as too long to pair with a working file.
        {"archives with long names",
         {with({"-o", "DVK/archive_reader.cpp%v"}, trunk),
          with({"-o", "lib/a_long_header_name.h%v"}, trunk)},
         {},
         "0 [] dvk <dvk> 1577836800 from v1: archive_reader.cpp lib/a_long_header_name.h\n"
         "1 [0] dvk <dvk> 1577836801 from v2: archive_reader.cpp lib/a_long_header_name.h\n"
         "2 [1] dvk <dvk> 1577836802 from v3: archive_reader.cpp lib/a_long_header_name.h\n"
         "refs/heads/main = 2\n",
         ""},
        {"an executable file in a folder beside its archive",
         {with({"-o", "bin/run%v"}, trunk)},
         {},
         "0 [] dvk <dvk> 1577836800 from v1: bin/run*\n"
         "1 [0] dvk <dvk> 1577836801 from v2: bin/run*\n"
         "2 [1] dvk <dvk> 1577836802 from v3: bin/run*\n"
         "refs/heads/main = 2\n",
         "",
         {"bin/run%v"}},
        {"names that git cannot take",
         {{"-o", "DVK/a.c%v", "-s", "a~b:1.1", "-s", "main:1.1.1", "-s", "dvk-1:1.1", "1.1=v1",
           "1.1.1.1=b1"}},
         {},
         "0 [] dvk <dvk> 1577836800 from v1: a.c\n"
         "1 [0] dvk <dvk> 1577836801 from b1: a.c\n"
         "refs/heads/dvk-1.1.1 = 1\n"
         "refs/heads/main = 0\n"
         "refs/tags/dvk-1 = 0\n",
         "dvkexport warning: symbolic name a~b of DVK/a.c%v is no name for a git tag; left out\n"
         "dvkexport warning: symbolic name main of DVK/a.c%v is no name for a git branch; left out\n"},
    };
    for (const TreeCase& c : cases) expect_tree(c);
}

// Working files that git would take for its own folder on NTFS or HFS+, by
// name or by a folder of their path: left out, so that git checks out every
// commit and "git fsck" finds nothing.
TEST(DvkexportRoundTrip, NamesThatGitTakesForItsOwnFolderAreLeftOut)
{
    ScratchDir work;
    work.write("v", "text\n");
    for (const char* archive :
         {"DVK/ok.c%v", "DVK/git~1%v", "DVK/GIT~1%v", "DVK/.git.%v", "DVK/.g\xe2\x80\x8cit%v",
          "DVK/a\\.git%v", "Git~1/DVK/k.c%v", "sub/.GIT./m.c%v"})
        mkhistory(work, {"-o", archive, "1.1=v"});
    // mkhistory makes no archive whose name has a blank; one copied in may.
    mkhistory(work, {"-o", "DVK/blank%v", "1.1=v"});
    fs::rename(work / "DVK/blank%v", work / "DVK/.git %v");
    RunResult exported = dvkexport(work, {});
    EXPECT_EQ(exported.status, 0);
    EXPECT_EQ(
        exported.err,
        "dvkexport warning: DVK/.git %v left out: git takes no file named .git \n"
        "dvkexport warning: DVK/.git.%v left out: git takes no file named .git.\n"
        "dvkexport warning: DVK/.g\xe2\x80\x8cit%v left out: git takes no file named .g\xe2\x80\x8cit\n"
        "dvkexport warning: DVK/GIT~1%v left out: git takes no file named GIT~1\n"
        "dvkexport warning: Git~1/DVK/k.c%v left out: git takes no folder named Git~1\n"
        "dvkexport warning: DVK/a\\.git%v left out: git takes no file named a\\.git\n"
        "dvkexport warning: DVK/git~1%v left out: git takes no file named git~1\n"
        "dvkexport warning: sub/.GIT./m.c%v left out: git takes no folder named .GIT.\n");
    Repo repo;
    ASSERT_EQ(repo.import(exported.out).status, 0);
    RunResult fsck = git(repo.path(), {"fsck", "--strict", "--no-progress"});
    EXPECT_EQ(fsck.status, 0) << fsck.err;
    EXPECT_EQ(fsck.err, "");
    RunResult checkout = git(repo.path(), {"checkout", "-q", "-f", "main"});
    EXPECT_EQ(checkout.status, 0) << checkout.err;
    EXPECT_EQ(git_out(repo.path(), {"ls-files"}), "ok.c\n");
}

// Refs git could not keep or that would make a name ambiguous: a symbolic
// name too long for a ref file is left out; a branch 63 levels deep, whose
// automatic name is too long, gets a short one (as does the one 62 deep); a
// name on a revision in one archive and on a branch in another stays the
// branch's, its tag moving aside. The stream imports whole.
TEST(DvkexportRoundTrip, RefsThatGitCouldNotKeepOrTellApart)
{
    ScratchDir work;
    write_versions(work);
    const std::string long_name(300, 'n');
    std::vector<std::string> deep = {"-o", "DVK/deep.c%v", "-s", long_name + ":1.1", "1.1=v1"};
    std::string number = "1.1";
    for (int level = 1; level <= 63; ++level) {
        number += ".1.1";
        deep.push_back(number + (level % 2 == 1 ? "=b1" : "=v1"));
    }
    mkhistory(work, deep);
    mkhistory(work, {"-o", "DVK/a.c%v", "-s", "fix:1.1", "1.1=v1"});
    mkhistory(work, {"-o", "DVK/b.c%v", "-s", "fix:1.1.1", "1.1=v1", "1.1.1.1=b1"});

    RunResult exported = dvkexport(work, {});
    EXPECT_EQ(exported.status, 0);
    const std::string level62 = "dvk-" + number.substr(0, number.size() - 6);
    const std::string level63 = "dvk-" + number.substr(0, number.size() - 2);
    EXPECT_EQ(
        exported.err,
        "dvkexport warning: symbolic name " + long_name +
            " of DVK/deep.c%v is no name for a git tag; left out\n"
            "dvkexport warning: branch " +
            level62 +
            " has a name too long for git; it goes to dvk-long-1\n"
            "dvkexport warning: branch " +
            level63 +
            " has a name too long for git; it goes to dvk-long-2\n"
            "dvkexport warning: symbolic name fix is a branch's name too; its tag goes to fix-tag\n");
    Repo repo;
    RunResult imported = repo.import(exported.out);
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(git_out(repo.path(), {"rev-parse", "dvk-long-2^"}),
              git_out(repo.path(), {"rev-parse", "dvk-long-1"}));
    EXPECT_EQ(git_out(repo.path(), {"show", "dvk-long-2:deep.c"}), "one\nbranch\n");
    EXPECT_EQ(git_out(repo.path(), {"for-each-ref", "--format=%(refname)", "refs/tags"}),
              "refs/tags/fix-tag\n");
    RunResult branch = git(repo.path(), {"show", "fix:b.c"});
    EXPECT_EQ(branch.out, "one\nbranch\n");
    EXPECT_EQ(branch.err, "");
    EXPECT_EQ(git_out(repo.path(), {"show", "fix-tag:a.c"}), "one\n");
}

TEST(DvkexportRoundTrip, TheExampleWithAndWithoutKeywords)
{
    for (const std::string mode : {"", "-kkv", "-kk"}) {
        ScratchDir work;
        work.write("hello.c", read_file(fs::path(source_dir()) / "examples" / "hello.c"));
        work.write("DVK/hello.c%v",
                   read_file(fs::path(source_dir()) / "examples" / "DVK" / "hello.c%v"));
        RunResult exported = dvkexport(
            work, mode.empty() ? std::vector<std::string>{} : std::vector<std::string>{mode});
        EXPECT_EQ(exported.status, 0) << mode;
        EXPECT_EQ(exported.err, "") << mode;
        Repo repo;
        ASSERT_EQ(repo.import(exported.out).status, 0) << mode;
        EXPECT_EQ(
            summary(repo.path()),
            "0 [] alice <alice> 1714554000 Initial revision: hello.c\n"
            "1 [0] bob <bob> 1714660200 Greet whoever is named on the command line.: hello.c\n"
            "2 [1] alice <alice> 1714731300 Exit with status 1 when the greeting cannot be written.: hello.c\n"
            "3 [1] carol <carol> 1714820400 Say hello in French.: hello.c\n"
            "4 [3] carol <carol> 1714927500 Greet \"le monde\" when no name is given.: hello.c\n"
            "refs/heads/french = 4\n"
            "refs/heads/main = 2\n"
            "refs/tags/release1 = 2\n")
            << mode;
        expect_every_revision_in_a_commit(work, "DVK/hello.c%v", "hello.c",
                                          read_commits(repo.path()), repo.path(), 300,
                                          mode.empty() ? "-ko" : mode);
    }
}

// Generated texts: many revisions of two files checked in together, each
// with a branch from a different point, both named dev, and a tag.
TEST(DvkexportRoundTrip, GeneratedHistoriesOfSeveralFiles)
{
    ScratchDir work;
    RunResult stream = run(program_path("mkhistory"), {"-e", "-g", "30:150"}, {.cwd = work.path()});
    ASSERT_EQ(stream.status, 0) << stream.err;
    std::vector<std::string> texts;
    const std::string marker = "M 100644 inline file\ndata ";
    for (std::size_t at = 0; (at = stream.out.find(marker, at)) != std::string::npos;) {
        at += marker.size();
        std::size_t newline = stream.out.find('\n', at);
        std::size_t size = std::stoul(stream.out.substr(at, newline - at));
        texts.push_back(stream.out.substr(newline + 1, size));
        at = newline + 1 + size;
    }
    ASSERT_EQ(texts.size(), 30u);
    for (std::size_t i = 0; i < texts.size(); ++i)
        work.write("g" + std::to_string(i + 1), texts[i]);
    std::vector<std::string> a = {"-o", "DVK/a.c%v", "-s", "dev:1.10.1", "-s", "v1:1.15"};
    std::vector<std::string> b = {"-o", "lib/DVK/b.c%v", "-d", "2020.01.01.00.00.30",
                                  "-s", "dev:1.5.1",     "-s", "v1:1.15"};
    for (int i = 1; i <= 20; ++i) {
        a.push_back("1." + std::to_string(i) + "=g" + std::to_string(i));
        b.push_back("1." + std::to_string(i) + "=g" + std::to_string(i));
    }
    for (int i = 1; i <= 5; ++i) {
        a.push_back("1.10.1." + std::to_string(i) + "=g" + std::to_string(20 + i));
        b.push_back("1.5.1." + std::to_string(i) + "=g" + std::to_string(25 + i));
    }
    mkhistory(work, a);
    mkhistory(work, b);
    mkhistory(work, {"-o", "DVK/big.txt%v", "-g", "60:400"});

    RunResult exported = dvkexport(work, {});
    ASSERT_EQ(exported.status, 0) << exported.err;
    Repo repo;
    ASSERT_EQ(repo.import(exported.out).status, 0);
    std::vector<Commit> commits = read_commits(repo.path());
    expect_every_revision_in_a_commit(work, "DVK/a.c%v", "a.c", commits, repo.path());
    expect_every_revision_in_a_commit(work, "lib/DVK/b.c%v", "lib/b.c", commits, repo.path());
    expect_every_revision_in_a_commit(work, "DVK/big.txt%v", "big.txt", commits, repo.path());

    // 60 commits of big.txt, 20 of a.c and b.c together; dev has 10 of its
    // own, after one that sets b.c back to its 1.5.
    EXPECT_EQ(git_out(repo.path(), {"rev-list", "--count", "main"}), "80\n");
    EXPECT_EQ(git_out(repo.path(), {"rev-list", "--count", "main..dev"}), "11\n");
    // dev grows from a.c's 1.10, and b.c starts on it from its 1.5.
    std::string dev = git_out(repo.path(), {"rev-list", "--reverse", "main..dev"});
    std::string start = dev.substr(0, 40);
    std::string first = dev.substr(41, 40);
    EXPECT_EQ(git_out(repo.path(), {"show", "-s", "--format=%s", start}), "Start of branch dev\n");
    EXPECT_EQ(git_out(repo.path(), {"diff-tree", "--name-only", "-r", start}),
              start + "\nlib/b.c\n");
    EXPECT_EQ(git_out(repo.path(), {"show", start + ":lib/b.c"}), texts[4]);
    EXPECT_EQ(git_out(repo.path(), {"show", start + ":a.c"}), texts[9]);
    EXPECT_EQ(git_out(repo.path(), {"show", first + ":lib/b.c"}), texts[4]);
    EXPECT_EQ(git_out(repo.path(), {"show", first + ":a.c"}), texts[20]);
    EXPECT_EQ(git_out(repo.path(), {"show", "v1:a.c"}), texts[14]);
    EXPECT_EQ(git_out(repo.path(), {"show", "v1:lib/b.c"}), texts[14]);
    EXPECT_EQ(git_out(repo.path(), {"show", "-s", "--format=%s", "v1"}), "from g15\n");
}

// Generated histories of several files (same-second check-ins, branches
// from old revisions, of files branched at different times and of other
// branches, dates that disagree with the order of the revisions), exported
// and imported: every check-in's commit changes each of its files from
// exactly the revision the new one was made from, with the check-in's
// author and log; plain histories give one commit per check-in; each
// branch's first check-in grows from every file of the branch at the
// revision it sprouts from.
TEST(DvkexportRoundTrip, GeneratedHistoriesKeepTheirShapeInGit)
{
    for (std::uint64_t seed : {3u, 4u, 7u, 10u, 21u, 22u}) {
        const GeneratedHistory h = generate_history(seed);
        SCOPED_TRACE("seed " + std::to_string(seed) + (h.plain ? " (plain)" : ""));
        ScratchDir work;
        std::map<std::string, std::pair<std::size_t, std::size_t>> revision_of_text;
        std::set<std::string> logs;
        for (std::size_t f = 0; f < h.files.size(); ++f) {
            work.write("DVK/" + h.files[f].path + "%v", archive_text(h, f));
            for (std::size_t r = 0; r < h.files[f].revisions.size(); ++r)
                revision_of_text[revision_text(h, f, r)] = {f, r};
        }
        for (const GeneratedCheckIn& c : h.check_ins) logs.insert(c.log + "\n");
        RunResult exported = dvkexport(work, {"-w" + std::to_string(generated_window)});
        ASSERT_EQ(exported.status, 0) << exported.err;
        EXPECT_EQ(exported.err, "");
        Repo repo;
        ASSERT_EQ(repo.import(exported.out).status, 0);
        std::vector<Commit> commits = read_commits(repo.path());

        // Which revision each blob holds, from one run of git.
        std::set<std::string> blobs;
        for (const Commit& c : commits)
            for (const auto& [path, entry] : c.tree) blobs.insert(entry.blob);
        std::string ids;
        for (const std::string& blob : blobs) ids += blob + "\n";
        std::string raw = git_out(repo.path(), {"cat-file", "--batch"}, ids);
        std::map<std::string, std::pair<std::size_t, std::size_t>> revision_of_blob;
        for (std::size_t at = 0; at < raw.size();) {
            std::size_t header_end = raw.find('\n', at);
            std::string header = raw.substr(at, header_end - at);
            std::size_t size = std::stoul(header.substr(header.rfind(' ') + 1));
            revision_of_blob[header.substr(0, 40)] =
                revision_of_text.at(raw.substr(header_end + 1, size));
            at = header_end + 1 + size + 1;
        }
        auto blob_of = [&](std::size_t f, std::int64_t r) {
            for (const auto& [blob, revision] : revision_of_blob)
                if (revision == std::pair<std::size_t, std::size_t>(f, static_cast<std::size_t>(r)))
                    return blob;
            return std::string("none");
        };

        std::map<std::string, const Commit*> by_id;
        for (const Commit& c : commits) by_id[c.id] = &c;
        std::size_t check_ins = 0;
        std::map<std::string, int> line_of;  // each check-in's commit: its line
        for (const Commit& c : commits) {
            if (logs.count(c.message) == 0) continue;
            ++check_ins;
            const std::map<std::string, TreeEntry> none;
            const std::map<std::string, TreeEntry>& before =
                c.parents.empty() ? none : by_id.at(c.parents[0])->tree;
            EXPECT_GE(c.tree.size(), before.size()) << c.id << " removes a file";
            for (const auto& [path, entry] : c.tree) {
                auto old = before.find(path);
                if (old != before.end() && old->second.blob == entry.blob) continue;
                const auto [f, r] = revision_of_blob.at(entry.blob);
                const GeneratedRevision& made = h.files[f].revisions[r];
                line_of[c.id] = made.line;
                const GeneratedCheckIn& check_in = h.check_ins[made.check_in];
                EXPECT_EQ(c.message, check_in.log + "\n") << path << " " << made.number;
                EXPECT_EQ(c.author, check_in.author + " <" + check_in.author + ">")
                    << path << " " << made.number;
                EXPECT_EQ(old == before.end() ? std::string("none") : old->second.blob,
                          made.base < 0 ? std::string("none") : blob_of(f, made.base))
                    << c.id << " makes " << path << " " << made.number << " from another revision";
            }
        }
        if (h.plain) {
            EXPECT_EQ(check_ins, h.check_ins.size());
        }

        for (std::size_t b = 1; b < h.branches.size(); ++b) {
            const GeneratedBranch& branch = h.branches[b];
            // The earliest commit of the branch's own check-ins.
            std::string path =
                git_out(repo.path(), {"rev-list", "--reverse", "--first-parent", branch.name});
            const Commit* first = nullptr;
            for (std::size_t at = 0; at < path.size() && first == nullptr; at += 41) {
                auto line = line_of.find(path.substr(at, 40));
                if (line != line_of.end() && line->second == static_cast<int>(b))
                    first = by_id.at(line->first);
            }
            if (first == nullptr) continue;
            const Commit& parent = *by_id.at(first->parents.at(0));
            for (std::size_t f = 0; f < h.files.size(); ++f) {
                if (branch.sprout[f] < 0) continue;
                auto entry = parent.tree.find(h.files[f].path);
                EXPECT_EQ(entry == parent.tree.end() ? std::string("none") : entry->second.blob,
                          blob_of(f, branch.sprout[f]))
                    << branch.name << " starts with " << h.files[f].path << " elsewhere";
            }
        }
    }
}

// --- damaged archives ----------------------------------------------------------------------

const std::string good_records =
    "head 1.2;\naccess;\nsymbols;\nlocks;\n\n"
    "1.2\ndate 2024.01.02.00.00.00; author ann; state Exp;\nbranches;\nnext 1.1;\n\n"
    "1.1\ndate 2024.01.01.00.00.00; author ann; state Exp;\nbranches;\nnext ;\n\n"
    "desc\n@@\n";
const std::string good_texts =
    "\n1.2\nlog\n@two@\ntext\n@a\nb\n@\n\n1.1\nlog\n@one@\ntext\n@d2 1\n@\n";

struct DamageCase {
    std::string archive;  // DVK/bad.c%v
    std::string message;  // what the reader says
};

TEST(DvkexportDamage, ADamagedArchiveIsSkippedOrEndsAStrictRun)
{
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    const DamageCase cases[] = {
        {replaced(good_records, "locks;", "locks"),
         "dvkexport: DVK/bad.c%v:6: missing ';' after 'locks'"},
        {good_records + replaced(good_texts, "d2 1", "d3 1"),
         "dvkexport: DVK/bad.c%v:31: edit command d3 1 of revision 1.1 is out of range"},
        {good_records + replaced(good_texts, "d2 1", "d4294967298 1"),
         "dvkexport: DVK/bad.c%v:31: edit command d4294967298 1 of revision 1.1 is out of range"},
        {good_records + replaced(good_texts, "d2 1", "x2 1"),
         "dvkexport error: bad diff output: x2 1"},
        {good_records + good_texts.substr(0, good_texts.find("\n1.1")),
         "dvkexport: DVK/bad.c%v:26: can't find the text of revision 1.1"},
        {replaced(good_records + good_texts, "next 1.1;", "next 1.3;"),
         "dvkexport error: revision 1.3 has no record in the archive"},
        {replaced(good_records + good_texts, "2024.01.01.00.00.00", "69.01.01.00.00.00"),
         "dvkexport error: revision 1.1 has a date that git cannot take: 69.01.01.00.00.00"},
    };
    for (const DamageCase& c : cases) {
        ScratchDir work;
        work.write("v", "text\n");
        mkhistory(work, {"-o", "DVK/a.c%v", "-a", "ann", "1.1=v"});
        mkhistory(work, {"-o", "DVK/c.c%v", "-a", "ann", "1.1=v"});
        work.write("DVK/bad.c%v", c.archive);

        RunResult lenient = dvkexport(work, {});
        EXPECT_EQ(lenient.status, 1) << c.message;
        EXPECT_EQ(lenient.err, c.message + "\ndvkexport warning: DVK/bad.c%v skipped\n");
        Repo repo;
        RunResult imported = repo.import(lenient.out);
        EXPECT_EQ(imported.status, 0) << c.message << ": " << imported.err;
        EXPECT_EQ(git_out(repo.path(), {"ls-tree", "-r", "--name-only", "main"}), "a.c\nc.c\n")
            << c.message;

        RunResult strict = dvkexport(work, {"-s"});
        EXPECT_EQ(strict.status, 2) << c.message;
        EXPECT_EQ(strict.err, c.message + "\ndvkexport aborted\n");
        Repo refused;
        EXPECT_NE(refused.import(strict.out).status, 0) << c.message;
        EXPECT_EQ(git(refused.path(), {"show-ref"}).out, "") << c.message;
    }
}

TEST(DvkexportDamage, ArchivesThatCannotBeReadAsArchives)
{
    struct Case {
        std::string name;
        std::string message;
    };
    const Case cases[] = {
        {"DVK/a b.c%v", "dvkexport error: DVK file name `DVK/a b.c%v' contains white space"},
        {"DVK/gone.c%v", "dvkexport error: DVK/gone.c%v: No such file or directory"},
    };
    for (const Case& c : cases) {
        ScratchDir work;
        work.write("v", "text\n");
        mkhistory(work, {"-o", "DVK/z.c%v", "1.1=v"});
        if (c.name == "DVK/gone.c%v")
            fs::create_symlink("nowhere", work / c.name);
        else
            fs::copy_file(work / "DVK" / "z.c%v", work / c.name);
        RunResult r = dvkexport(work, {});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, c.message + "\ndvkexport warning: " + c.name + " skipped\n");
        Repo repo;
        EXPECT_EQ(repo.import(r.out).status, 0) << c.name;
        EXPECT_EQ(git_out(repo.path(), {"ls-tree", "-r", "--name-only", "main"}), "z.c\n")
            << c.name;
    }
}

TEST(DvkexportDamage, NothingToExportIsAnEmptyStream)
{
    ScratchDir work;
    work.write("DVK/empty.c%v", "head ;\naccess;\nsymbols;\nlocks;\n\ndesc\n@@\n");
    work.write("plain.c", "not an archive\n");
    RunResult r = dvkexport(work, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "feature done\ndone\n");
}

// --- the authors map ----------------------------------------------------------------------

TEST(DvkexportAuthors, EveryLoginMappedOrNothingWritten)
{
    ScratchDir work;
    write_versions(work);
    mkhistory(work, {"-o", "DVK/a.c%v", "-a", "ann", "1.1=v1", "1.2=v2"});
    mkhistory(work, {"-o", "DVK/b.c%v", "-a", "bob", "1.1=v1"});
    mkhistory(work, {"-o", "sub/DVK/c.c%v", "-a", "cid", "1.1=v1"});
    work.write(
        "AUTHORS",
        "# who is who\nann = Ann Smith <ann@example.org>\n\nbob = Bob Jones <bob@example.org>\n"
        "cid = Cid <cid@example.org>\ndan = Dan <dan@example.org>\n");
    work.write("PARTIAL", "bob = Bob Jones <bob@example.org>\n");

    RunResult mapped = dvkexport(work, {"-A", "AUTHORS"});
    EXPECT_EQ(mapped.status, 0);
    EXPECT_EQ(mapped.err, "");
    Repo repo;
    ASSERT_EQ(repo.import(mapped.out).status, 0);
    EXPECT_EQ(summary(repo.path()),
              "0 [] Ann Smith <ann@example.org> 1577836800 from v1: a.c\n"
              "1 [0] Bob Jones <bob@example.org> 1577836800 from v1: b.c\n"
              "2 [1] Cid <cid@example.org> 1577836800 from v1: sub/c.c\n"
              "3 [2] Ann Smith <ann@example.org> 1577836801 from v2: a.c\n"
              "refs/heads/main = 3\n");
    EXPECT_EQ(git_out(repo.path(), {"log", "-1", "--format=%cn <%ce>", "main"}),
              "Ann Smith <ann@example.org>\n");

    // A map that lacks logins names every one of them, and no stream begins.
    RunResult partial = dvkexport(work, {"-APARTIAL"});
    EXPECT_EQ(partial.status, 2);
    EXPECT_EQ(partial.out, "");
    EXPECT_EQ(partial.err,
              "dvkexport error: authors map PARTIAL has no line for: ann cid\ndvkexport aborted\n");

    // The logins as a map to fill in, each once; with a map, its lines.
    RunResult listed = dvkexport(work, {"--authors"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.out, "ann = ann <ann>\nbob = bob <bob>\ncid = cid <cid>\n");
    RunResult completed = dvkexport(work, {"--authors", "-A", "PARTIAL", "sub"});
    EXPECT_EQ(completed.status, 0);
    EXPECT_EQ(completed.out, "cid = cid <cid>\n");
    completed = dvkexport(work, {"-A", "PARTIAL", "--authors"});
    EXPECT_EQ(completed.out,
              "ann = ann <ann>\nbob = Bob Jones <bob@example.org>\ncid = cid <cid>\n");

    // A bad map or none at all is refused before anything is written.
    work.write("BAD", "ann = Ann\nbob = Bob <b@x>\nbob = Bob <b@y>\n");
    RunResult bad = dvkexport(work, {"-A", "BAD"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err,
              "dvkexport error: BAD:1: not a line of the form login = Full Name <address>\n"
              "dvkexport error: BAD:3: login bob given twice\n"
              "dvkexport aborted\n");
    RunResult absent = dvkexport(work, {"-A", "NONE"});
    EXPECT_EQ(absent.status, 2);
    EXPECT_EQ(absent.out, "");
    EXPECT_EQ(absent.err, "dvkexport error: NONE: No such file or directory\ndvkexport aborted\n");
}

// An archive whose name is longer than the other programs take is in the
// stream, and so are its logins: listed, required of a map, and mapped.
TEST(DvkexportAuthors, ArchivesOfLongNamesHaveTheirLoginsRead)
{
    ScratchDir work;
    write_versions(work);
    mkhistory(work, {"-o", "DVK/a.c%v", "-a", "ann", "1.1=v1"});
    mkhistory(work, {"-o", "src/DVK/replication.c%v", "-a", "cid", "1.1=v1"});
    mkhistory(work, {"-o", "src/replication_manager.c%v", "-a", "dan", "1.1=v1", "1.2=v2"});
    work.write("PARTIAL", "ann = Ann <ann@example.org>\n");
    work.write(
        "AUTHORS",
        "ann = Ann <ann@example.org>\ncid = Cid <cid@example.org>\ndan = Dan <dan@example.org>\n");

    RunResult listed = dvkexport(work, {"--authors"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "ann = ann <ann>\ncid = cid <cid>\ndan = dan <dan>\n");

    RunResult partial = dvkexport(work, {"-A", "PARTIAL"});
    EXPECT_EQ(partial.status, 2);
    EXPECT_EQ(partial.out, "");
    EXPECT_EQ(partial.err,
              "dvkexport error: authors map PARTIAL has no line for: cid dan\ndvkexport aborted\n");

    RunResult mapped = dvkexport(work, {"-A", "AUTHORS"});
    EXPECT_EQ(mapped.status, 0) << mapped.err;
    Repo repo;
    ASSERT_EQ(repo.import(mapped.out).status, 0);
    EXPECT_EQ(git_out(repo.path(), {"log", "--format=%an: %s", "--name-only", "main"}),
              "Dan: from v2\n\nsrc/replication_manager.c\n"
              "Dan: from v1\n\nsrc/replication_manager.c\n"
              "Cid: from v1\n\nsrc/replication.c\n"
              "Ann: from v1\n\na.c\n");
}

// An authors map that is no regular file is refused before anything is
// read from it: a named pipe would hold the run until someone wrote to it.
TEST(DvkexportAuthors, AMapThatIsNoRegularFileIsRefused)
{
    ScratchDir work;
    work.write("v", "text\n");
    mkhistory(work, {"-o", "DVK/a.c%v", "-a", "ann", "1.1=v"});
    ASSERT_EQ(mkfifo((work / "pipe").c_str(), 0600), 0);
    fs::create_directory(work / "folder");
    for (const std::string map : {"pipe", "folder", "/dev/null"}) {
        for (std::vector<std::string> args :
             {std::vector<std::string>{"-A", map}, {"--authors", "-A", map}}) {
            // Under "timeout", so that a run that waits fails the test instead of
            // holding it.
            args.insert(args.begin(), {"10", program_path("dvkexport")});
            RunResult refused = run(find_on_path("timeout").string(), args, {.cwd = work.path()});
            EXPECT_EQ(refused.status, 2) << args[2] << " " << map;
            EXPECT_EQ(refused.out, "") << map;
            EXPECT_EQ(refused.err,
                      "dvkexport error: " + map +
                          (map == "folder" ? " is a folder" : " isn't a regular file") +
                          "\ndvkexport aborted\n")
                << args[2] << " " << map;
        }
    }
}

// An archive whose records are damaged is found while the logins are read:
// reported once and skipped, or with -s the end before any stream.
TEST(DvkexportAuthors, ADamagedArchiveIsReportedOnce)
{
    ScratchDir work;
    work.write("v", "text\n");
    mkhistory(work, {"-o", "DVK/a.c%v", "-a", "ann", "1.1=v"});
    std::string bad = work.read("DVK/a.c%v");
    work.write("DVK/bad.c%v", bad.replace(bad.find("locks;"), 6, "locks"));
    work.write("AUTHORS", "ann = Ann <ann@example.org>\n");
    const std::string message = "dvkexport: DVK/bad.c%v:7: missing ';' after 'locks'\n";

    RunResult lenient = dvkexport(work, {"-A", "AUTHORS"});
    EXPECT_EQ(lenient.status, 1);
    EXPECT_EQ(lenient.err, message + "dvkexport warning: DVK/bad.c%v skipped\n");
    Repo repo;
    ASSERT_EQ(repo.import(lenient.out).status, 0);
    EXPECT_EQ(git_out(repo.path(), {"log", "--format=%an <%ae>: %s", "main"}),
              "Ann <ann@example.org>: from v\n");

    RunResult listed = dvkexport(work, {"--authors"});
    EXPECT_EQ(listed.status, 1);
    EXPECT_EQ(listed.out, "ann = ann <ann>\n");

    RunResult strict = dvkexport(work, {"-s", "-A", "AUTHORS"});
    EXPECT_EQ(strict.status, 2);
    EXPECT_EQ(strict.out, "");
    EXPECT_EQ(strict.err, message + "dvkexport aborted\n");
}

// --- incremental runs ------------------------------------------------------------------

// Every object and ref of a repository, by its git name: two repositories
// that show the same are the same history.
std::string repository_contents(const fs::path& repo)
{
    std::string objects = git_out(repo, {"rev-list", "--all", "--objects"});
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < objects.size();) {
        std::size_t end = objects.find('\n', at);
        lines.push_back(objects.substr(at, end - at));
        at = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    std::string shown = git_out(repo, {"for-each-ref", "--format=%(refname) %(objectname)"});
    for (const std::string& line : lines) shown += line + "\n";
    return shown;
}

// dvkexport --into REPO, with git's settings kept apart from the user's.
RunResult export_into(const ScratchDir& work, const fs::path& repo,
                      std::vector<std::string> args = {}, RunOptions options = {})
{
    args.insert(args.begin(), {"--into", repo.string()});
    options.env["GIT_CONFIG_NOSYSTEM"] = "1";
    options.env["HOME"] = work.path().string();
    return dvkexport(work, args, options);
}

std::string record_of(const fs::path& repo) { return read_file(repo / ".git/dvk/marks"); }

// Two files' archives as first exported, then with what was checked in
// since: a branch, a tag that moved and new ones, a new file, files checked
// in together.
struct TwoStages {
    ScratchDir work;
    TwoStages()
    {
        // Older texts share lines with newer ones on both sides of what
        // changed, so that they are built of pieces from several places.
        for (int i = 1; i <= 4; ++i) {
            std::string text = "first\n";
            for (int line = 1; line <= i; ++line) text += "line " + std::to_string(line) + "\n";
            work.write("v" + std::to_string(i), text + "last\n");
            work.write("log" + std::to_string(i), "Change " + std::to_string(i) + "\n");
        }
        work.write("b1", "branch\n");
        work.write("a1", a_first);
        work.write("a2", a_first +
                             "1.4 v4 ann 2021-02-01T00:00:00Z log4\n"
                             "1.2.1.1 b1 cid 2021-02-02T00:00:00Z log1\n");
        work.write("b1m", b_first);
        work.write("b2m", b_first +
                              "1.3 v3 ann 2021-02-01T00:01:00Z log4\n"
                              "1.2.1.1 b1 cid 2021-02-02T00:00:30Z log1\n");
        work.write("c", "1.1 v1 dan 2021-03-01T00:00:00Z log1\n");
        mkhistory(work, {"-o", "DVK/a.c%v", "-s", "rel:1.2", "-m", "a1"});
        mkhistory(work, {"-o", "DVK/b.c%v", "-s", "rel:1.2", "-m", "b1m"});
    }
    void check_in_more() const
    {
        mkhistory(work, {"-f", "-o", "DVK/a.c%v", "-s", "rel:1.4", "-s", "fix:1.2.1", "-s",
                         "two:1.4", "-m", "a2"});
        mkhistory(work, {"-f", "-o", "DVK/b.c%v", "-s", "rel:1.3", "-s", "fix:1.2.1", "-s",
                         "two:1.3", "-m", "b2m"});
        mkhistory(work, {"-o", "src/DVK/c.c%v", "-m", "c"});
    }
    // What one run over the archives as they are makes.
    std::string one_run() const
    {
        ScratchDir fresh;
        RunResult whole = export_into(work, fresh / "repo");
        EXPECT_EQ(whole.status, 0) << whole.err;
        return repository_contents(fresh / "repo");
    }
    const std::string a_first =
        "1.1 v1 ann 2021-01-01T00:00:00Z log1\n"
        "1.2 v2 ann 2021-01-02T00:00:00Z log2\n"
        "1.3 v3 bob 2021-01-03T00:00:00Z log3\n";
    const std::string b_first =
        "1.1 v1 ann 2021-01-01T00:00:10Z log1\n"
        "1.2 v2 ann 2021-01-02T00:00:20Z log2\n";
};

// A later run adds what was checked in since, moves the tag that moved, and
// leaves the repository exactly as one run over everything would make it; a
// third run finds nothing new, and --check passes.
TEST(DvkexportInto, ALaterRunAddsWhatWasCheckedInSince)
{
    TwoStages h;
    ScratchDir git_side;
    const fs::path repo = git_side / "history";
    RunResult first = export_into(h.work, repo);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "dvkexport: " + repo.string() +
                             ": 3 new commits, 5 revisions of 2 files; refs: 2 made, 0 moved, "
                             "0 removed\n");
    h.check_in_more();
    RunResult second = export_into(h.work, repo);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "dvkexport: " + repo.string() +
                              ": 3 new commits, 5 revisions of 3 files; refs: 2 made, 2 moved, "
                              "0 removed\n");
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(repository_contents(repo), h.one_run());
    EXPECT_NE(summary(repo).find("refs/heads/fix = "), std::string::npos);

    const std::string record = record_of(repo);
    RunResult third = export_into(h.work, repo);
    EXPECT_EQ(third.err, "dvkexport: " + repo.string() +
                             ": 0 new commits, 0 revisions of 0 files; refs: 0 made, 0 moved, "
                             "0 removed\n");
    EXPECT_EQ(record_of(repo), record);
    EXPECT_EQ(repository_contents(repo), h.one_run());
    RunResult check =
        dvkexport(h.work, {"--check", repo.string()}, {.env = {{"HOME", h.work.path().string()}}});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "");
}

// A stand-in for git on PATH that fails on purpose, then runs the real one.
struct FaultyGit {
    ScratchDir bin;
    explicit FaultyGit(const std::string& fault)
    {
        const std::string real = git_program();
        bin.write("git",
                  "#!/bin/sh\n"
                  "for word in \"$@\"; do case $word in init|fast-import|update-ref) "
                  "command=$word;; esac; done\n"
                  "case " +
                      fault +
                      ":$command in\n"
                      "cut:fast-import) head -c 400 | '" +
                      real +
                      "' \"$@\"; exit 1;;\n"
                      "kill:update-ref|kill:init) '" +
                      real +
                      "' \"$@\"; status=$?; "
                      "kill -TERM $PPID; exit $status;;\n"
                      "esac\n"
                      "exec '" +
                      real + "' \"$@\"\n");
        fs::permissions(bin / "git", fs::perms::owner_all);
    }
    std::string path() const { return bin.path().string() + ":" + platform_path(); }
    static std::string platform_path()
    {
        const char* path = std::getenv("PATH");
        return path == nullptr ? "" : path;
    }
};

// Whatever stops a run (git failing partway through the stream, the run
// killed once the refs have moved, Ctrl-C at any moment), the record stays
// as it was, and the next run brings the repository to what one run over
// everything makes, by commit ids.
TEST(DvkexportInto, AStoppedRunIsTakenUpByTheNext)
{
    struct Stop {
        std::string fault;  // for the stand-in git
        int delay_ms;       // before the process group gets SIGINT; 0: none
        std::string fail;   // calls of dvkexport's own made to fail; "": none
    };
    const Stop stops[] = {{"cut", 0},
                          {"kill", 0},
                          {"none", 1},
                          {"none", 10},
                          {"none", 30},
                          {"none", 60},
                          {"none", 120},
                          // Writing, syncing and putting in place the stream and the records,
                          // whichever of them comes at that use.
                          {"none", 0, "write:1:ENOSPC"},
                          {"none", 0, "write:2:ENOSPC"},
                          {"none", 0, "write:3:EIO"},
                          {"none", 0, "sync:1:EIO"},
                          {"none", 0, "sync:2:EIO"},
                          {"none", 0, "rename:1:EIO"},
                          {"none", 0, "rename:2:EIO"},
                          {"none", 0, "rename:3:EIO"},
                          {"none", 0, "open:4:EACCES"}};
    TwoStages h;
    h.check_in_more();
    const std::string whole = h.one_run();
    TwoStages early;
    for (const Stop& stop : stops) {
        ScratchDir git_side;
        const fs::path repo = git_side / "history";
        // The first stage, exported, then the second in a run that is stopped.
        early.work.write("DVK/.keep", "");
        fs::remove_all(early.work / "DVK");
        fs::remove_all(early.work / "src");
        mkhistory(early.work, {"-o", "DVK/a.c%v", "-s", "rel:1.2", "-m", "a1"});
        mkhistory(early.work, {"-o", "DVK/b.c%v", "-s", "rel:1.2", "-m", "b1m"});
        ASSERT_EQ(export_into(early.work, repo).status, 0);
        const std::string record = record_of(repo);
        early.check_in_more();
        FaultyGit git(stop.fault);
        RunOptions options{.env = {{"PATH", git.path()}}};
        if (stop.delay_ms != 0) {
            options.signal_after_ms = stop.delay_ms;
            options.signal = 2;
        }
        if (!stop.fail.empty()) options.env["DVK_FAIL"] = stop.fail;
        RunResult stopped = export_into(early.work, repo, {}, options);
        if (stop.fault != "none") {
            EXPECT_EQ(stopped.status, 2) << stop.fault;
        }
        if (!stop.fail.empty() && stopped.status != 0) {
            EXPECT_EQ(stopped.status, 2) << stop.fail << stopped.err;
        }
        if (stopped.status != 0) {
            EXPECT_EQ(record_of(repo), record) << stop.fault << stop.delay_ms << stop.fail;
        }
        RunResult again = export_into(early.work, repo);
        EXPECT_EQ(again.status, 0) << stop.fault << stop.delay_ms << stop.fail << again.err;
        EXPECT_EQ(repository_contents(repo), whole) << stop.fault << stop.delay_ms << stop.fail;
        EXPECT_EQ(fs::exists(repo / ".git/dvk/marks.pending"), false);
    }

    // A first run stopped once git has made the repository leaves none
    // behind, half made or whole: the next run makes it anew.
    ScratchDir git_side;
    FaultyGit git("kill");
    RunResult stopped =
        export_into(h.work, git_side / "history", {}, {.env = {{"PATH", git.path()}}});
    EXPECT_EQ(stopped.status, 2);
    // Nor the folder that git made it in.
    EXPECT_TRUE(fs::is_empty(git_side.path()));
    EXPECT_EQ(export_into(h.work, git_side / "history").status, 0);
    EXPECT_EQ(repository_contents(git_side / "history"), whole);
}

// A check that is stopped, by git failing or by a signal at any moment,
// leaves nothing in the temporary folder.
TEST(DvkexportCheck, AStoppedCheckLeavesNothingBehind)
{
    TwoStages h;
    ScratchDir git_side;
    const fs::path repo = git_side / "history";
    ASSERT_EQ(export_into(h.work, repo).status, 0);
    struct Stop {
        std::string fault;  // for the stand-in git
        int delay_ms;       // before the process group gets SIGINT; 0: none
    };
    const Stop stops[] = {{"cut", 0}, {"none", 5}, {"none", 20}, {"none", 40}, {"none", 80}};
    for (const Stop& stop : stops) {
        ScratchDir temp;
        FaultyGit git(stop.fault);
        RunOptions options{.env = {{"PATH", git.path()},
                                   {"HOME", h.work.path().string()},
                                   {"TMP", temp.path().string()}}};
        if (stop.delay_ms != 0) {
            options.signal_after_ms = stop.delay_ms;
            options.signal = SIGINT;
        }
        RunResult check = dvkexport(h.work, {"--check", repo.string()}, options);
        if (stop.fault != "none") {
            EXPECT_EQ(check.status, 2) << check.err;
        }
        EXPECT_TRUE(fs::is_empty(temp.path())) << stop.fault << stop.delay_ms << check.err;
    }
}

// What one run over the archives as they are now cannot make from what was
// exported is refused before anything is imported: the record and the refs
// stay as they were.
TEST(DvkexportInto, ChangesItCannotFollowAreRefused)
{
    TwoStages h;
    h.work.write("other", "other\n");
    h.work.write("authors", "ann = Ann <ann@example.org>\nbob = Bob <bob@example.org>\n");
    struct Change {
        std::string manifest;  // a.c's, when it changes
        std::vector<std::string> args;
        std::string err;
    };
    const std::string refused = "; nothing was imported: export into a new repository\n";
    const Change changes[] = {
        {"1.1 v1 ann 2021-01-01T00:00:00Z log1\n1.2 other ann 2021-01-02T00:00:00Z log2\n"
         "1.3 v3 bob 2021-01-03T00:00:00Z log3\n",
         {},
         "DVK/a.c%v: revision 1.2 changed since it was exported into REPO (its text)" + refused},
        {"1.1 v1 ann 2021-01-01T00:00:00Z log1\n1.2 v2 ann 2021-01-02T00:00:00Z log3\n"
         "1.3 v3 bob 2021-01-03T00:00:00Z log3\n",
         {},
         "DVK/a.c%v: revision 1.2 changed since it was exported into REPO (its log)" + refused},
        {"1.1 v1 ann 2021-01-01T00:00:00Z log1\n1.2 v2 cid 2021-01-02T00:00:00Z log2\n"
         "1.3 v3 bob 2021-01-03T00:00:00Z log3\n",
         {},
         "DVK/a.c%v: revision 1.2 changed since it was exported into REPO (its author)" + refused},
        {"1.1 v1 ann 2021-01-01T00:00:00Z log1\n1.2 v2 ann 2021-01-02T00:00:01Z log2\n"
         "1.3 v3 bob 2021-01-03T00:00:00Z log3\n",
         {},
         "DVK/a.c%v: revision 1.2 changed since it was exported into REPO (its date)" + refused},
        {"",
         {"-A", "authors"},
         "ann was exported into REPO as ann <ann> and is now Ann <ann@example.org>" + refused},
        {"",
         {"-w", "60"},
         "REPO was exported into with -k o -w 300; this run has -k o -w 60: give the same, or "
         "export into a new repository\n"},
        {"",
         {"-kk"},
         "REPO was exported into with -k o -w 300; this run has -k k -w 300: give the same, or "
         "export into a new repository\n"},
    };
    ScratchDir git_side;
    const fs::path repo = git_side / "history";
    ASSERT_EQ(export_into(h.work, repo).status, 0);
    const std::string record = record_of(repo);
    const std::string contents = repository_contents(repo);
    for (const Change& change : changes) {
        if (!change.manifest.empty()) {
            h.work.write("changed", change.manifest);
            mkhistory(h.work, {"-f", "-o", "DVK/a.c%v", "-s", "rel:1.2", "-m", "changed"});
        }
        RunResult run = export_into(h.work, repo, change.args);
        std::string err = change.err;
        err.replace(err.find("REPO"), 4, repo.string());
        EXPECT_EQ(run.status, 2) << change.err;
        EXPECT_EQ(run.err, "dvkexport error: " + err + "dvkexport aborted\n");
        EXPECT_EQ(record_of(repo), record);
        EXPECT_EQ(repository_contents(repo), contents);
        mkhistory(h.work, {"-f", "-o", "DVK/a.c%v", "-s", "rel:1.2", "-m", "a1"});
    }

    // An archive that is gone takes revisions with it that git keeps.
    fs::rename(h.work / "DVK/b.c%v", git_side / "b.c%v");
    RunResult gone = export_into(h.work, repo);
    EXPECT_EQ(gone.status, 2);
    EXPECT_EQ(gone.err, "dvkexport error: revision 1.1 of b.c was exported into " + repo.string() +
                            " and is no longer in the archives (or its archive was skipped); "
                            "nothing was imported: export into a new repository\n"
                            "dvkexport aborted\n");
    EXPECT_EQ(record_of(repo), record);
    fs::rename(git_side / "b.c%v", h.work / "DVK/b.c%v");

    // A ref that someone else moved is named; so is one that dvkexport did
    // not make.
    const std::string rel_id = git_out(repo, {"rev-parse", "rel"}).substr(0, 40);
    git_out(repo, {"tag", "-f", "rel", "main"});
    RunResult moved = export_into(h.work, repo);
    EXPECT_EQ(moved.status, 2);
    EXPECT_NE(moved.err.find("dvkexport error: refs/tags/rel in " + repo.string() +
                             " was moved since dvkexport left it at "),
              std::string::npos)
        << moved.err;
    git_out(repo, {"tag", "-f", "rel", rel_id});
    EXPECT_EQ(export_into(h.work, repo).status, 0);
    h.check_in_more();
    git_out(repo, {"branch", "fix", "main"});
    RunResult taken = export_into(h.work, repo);
    EXPECT_EQ(taken.status, 2);
    EXPECT_EQ(taken.err, "dvkexport error: refs/heads/fix in " + repo.string() +
                             " was not made by dvkexport; nothing was imported: export into a "
                             "new repository\ndvkexport aborted\n");
}

// A record that dvkexport did not write as it stands, or that is no regular
// file, is refused before anything is read or imported; so is a second run
// while one holds the lock.
TEST(DvkexportInto, ABadRecordOrABusyRepositoryIsRefused)
{
    TwoStages h;
    ScratchDir git_side;
    const fs::path repo = git_side / "history";
    ASSERT_EQ(export_into(h.work, repo).status, 0);
    const std::string good = record_of(repo);
    const fs::path record = repo / ".git/dvk/marks";
    const std::string name = record.string();
    const std::size_t last_at = good.find("\nlast ") + 1;
    const std::string last = good.substr(last_at, good.find('\n', last_at) + 1 - last_at);
    const std::size_t commit_at = good.find("\nc ");
    const std::string first_commit =
        good.substr(commit_at, good.find(' ', commit_at + 3) + 1 - commit_at);
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::string not_as_written = name + " is not as dvkexport wrote it: ";
    const std::string anew = "; export into a new repository\n";
    const std::pair<std::string, std::string> bad[] = {
        {replaced(last, ""), not_as_written + "it has no last mark" + anew},
        {replaced(last, "last 4\n"), not_as_written + "a mark lies above the last mark" + anew},
        {replaced(last, "last 18446744073709551615\n"),
         not_as_written + "its last mark leaves none to give" + anew},
        {replaced("r 2 ", "r 1 "), not_as_written + "a mark is given twice" + anew},
        {replaced(first_commit, "\nc 1 "), not_as_written + "a mark is given twice" + anew},
        {replaced(last, last + last), name + ":4: not a line of a marks file of dvkexport\n"},
        {"", name + ": not a marks file of dvkexport\n"},
        {"dvkexport marks\nlast 1\n", name + ":1: not a line of a marks file of dvkexport\n"},
    };
    const std::string contents = repository_contents(repo);
    for (const auto& [text, err] : bad) {
        write_file(record, text);
        RunResult refused = export_into(h.work, repo);
        EXPECT_EQ(refused.status, 2) << text;
        EXPECT_EQ(refused.err, "dvkexport error: " + err + "dvkexport aborted\n") << text;
        EXPECT_EQ(read_file(record), text);
        EXPECT_EQ(repository_contents(repo), contents);
    }
    fs::remove(record);
    ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
    RunResult fifo = export_into(h.work, repo);
    EXPECT_EQ(fifo.status, 2);
    EXPECT_EQ(fifo.err, "dvkexport error: " + name + " is not a regular file\ndvkexport aborted\n");
    fs::remove(record);
    write_file(record, good);

    int lock = ::open((repo / ".git/dvk/lock").c_str(), O_RDWR);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    RunResult busy = export_into(h.work, repo);
    EXPECT_EQ(busy.status, 2);
    EXPECT_EQ(busy.err, "dvkexport error: another export into " + repo.string() +
                            " is running\ndvkexport aborted\n");
    ::close(lock);
    EXPECT_EQ(export_into(h.work, repo).status, 0);
}

// --check names what differs from one run: a text changed by hand, an
// amended commit, a moved tag, a missing one; it passes on an exact move.
TEST(DvkexportInto, CheckFindsWhatDiffersFromOneRun)
{
    TwoStages h;
    h.check_in_more();
    ScratchDir git_side;
    const fs::path repo = git_side / "history";
    ASSERT_EQ(export_into(h.work, repo).status, 0);
    auto git_in = [&](const std::vector<std::string>& args) {
        return run(git_program(), args,
                   {.cwd = repo,
                    .env = {{"GIT_CONFIG_NOSYSTEM", "1"},
                            {"HOME", repo.string()},
                            {"GIT_AUTHOR_NAME", "x"},
                            {"GIT_AUTHOR_EMAIL", "x@x"},
                            {"GIT_COMMITTER_NAME", "x"},
                            {"GIT_COMMITTER_EMAIL", "x@x"}}});
    };
    auto check = [&] {
        return dvkexport(h.work, {"--check", repo.string()},
                         {.env = {{"HOME", h.work.path().string()}}});
    };
    RunResult exact = check();
    EXPECT_EQ(exact.status, 0) << exact.out << exact.err;
    const std::string main_id = git_out(repo, {"rev-parse", "main"}).substr(0, 40);
    const std::string rel_id = git_out(repo, {"rev-parse", "rel"}).substr(0, 40);
    struct Case {
        std::vector<std::vector<std::string>> commands;
        std::string shows;
    };
    const Case cases[] = {
        {{{"checkout", "-q", "-f", "main"},
          {"rm", "-q", "--cached", "a.c"},
          {"commit", "-q", "--amend", "-m", "Change 4"}},
         "  a.c: missing\n"},
        {{{"checkout", "-q", "-f", "main"},
          {"-c", "alias.scribble=!echo changed by hand >> a.c", "scribble"},
          {"commit", "-q", "-a", "--amend", "--no-edit"}},
         "  a.c: another text\n"},
        {{{"checkout", "-q", "-f", "main"}, {"commit", "-q", "--amend", "-m", "Other"}},
         "  the same files; the commits differ (log, author, date or history)\n"},
        {{{"tag", "-f", "rel", "main"}}, "refs/tags/rel: at "},
        {{{"tag", "-d", "two"}}, "refs/tags/two: missing (one run makes "},
    };
    for (const Case& c : cases) {
        for (const auto& command : c.commands) EXPECT_EQ(git_in(command).status, 0);
        RunResult differs = check();
        EXPECT_EQ(differs.status, 1) << differs.err;
        EXPECT_NE(differs.out.find(c.shows), std::string::npos) << differs.out;
        git_out(repo, {"update-ref", "refs/heads/main", main_id});
        git_out(repo, {"update-ref", "refs/tags/rel", rel_id});
        if (differs.out.find("refs/tags/two") != std::string::npos)
            git_out(repo, {"update-ref", "refs/tags/two", rel_id});
    }
    EXPECT_EQ(check().status, 0);
}

// --- one order for every run ------------------------------------------------------------

// One run of the export into a repository (made on the first run), quietly:
// its status and messages.
RunResult export_run_into(const ScratchDir& work, const fs::path& repo,
                          const std::vector<std::string>& options = {})
{
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-q", "--into", repo.string()});
    return dvkexport(work, args);
}

std::string refs_of(const fs::path& repo)
{
    return git_out(repo, {"for-each-ref", "--format=%(refname) %(objectname)"});
}

// What a run says when revisions checked in since the last one do not fit
// the history that it exported: status 2, and nothing imported.
bool is_refusal(const RunResult& r)
{
    const std::string anew =
        "; export the whole history into a new repository\ndvkexport aborted\n";
    if (r.status != 2 || !r.err.ends_with(anew)) return false;
    std::string why = r.err.substr(0, r.err.size() - anew.size());
    return why ==
               "dvkexport error: commits exported before would now follow revisions checked in "
               "since, but dated before them" ||
           (why.starts_with("dvkexport error: branch ") &&
            why.ends_with(", exported before, would now grow from another commit")) ||
           (why.starts_with("dvkexport error: revision ") &&
            why.ends_with(", exported before, would now go into another commit"));
}

// ann's two revisions with the log "fix" cannot be one commit: bob's
// check-in of both files comes between them. d.h's 1.1 goes by its date,
// before b.c's 1.1, with which it shares no file, and the history is the
// same whether it is exported in one run, or before and after b.c's 1.3.
TEST(DvkexportOrder, ACheckInSplitAroundAnotherKeepsTheDatesOrder)
{
    ScratchDir work;
    for (const char* name : {"v1", "v2", "v3", "fix", "start", "both"})
        work.write(name, std::string(name) + "\n");
    const std::string b_before =
        "1.1 v1 cid 2021-05-04T12:38:55Z start\n"
        "1.2 v2 bob 2021-05-04T12:39:10Z both\n";
    work.write("b.c.manifest", b_before);
    work.write("d.h.manifest",
               "1.1 v1 ann 2021-05-04T12:35:19Z fix\n"
               "1.2 v2 bob 2021-05-04T12:39:10Z both\n");
    mkhistory(work, {"-o", "DVK/d.h%v", "-m", "d.h.manifest"});
    mkhistory(work, {"-o", "DVK/b.c%v", "-m", "b.c.manifest"});
    ScratchDir git_side;
    ASSERT_EQ(export_run_into(work, git_side / "caught-up").status, 0);

    work.write("b.c.manifest", b_before + "1.3 v3 ann 2021-05-04T12:39:30Z fix\n");
    mkhistory(work, {"-f", "-o", "DVK/b.c%v", "-m", "b.c.manifest"});
    RunResult caught_up = export_run_into(work, git_side / "caught-up");
    ASSERT_EQ(caught_up.status, 0) << caught_up.err;
    ASSERT_EQ(export_run_into(work, git_side / "whole").status, 0);
    EXPECT_EQ(refs_of(git_side / "caught-up"), refs_of(git_side / "whole"));
    EXPECT_EQ(git_out(git_side / "whole",
                      {"log", "--format=%an %ad %s", "--date=format:%T", "--name-only", "main"}),
              "ann 12:39:30 fix\n\nb.c\n"
              "bob 12:39:10 both\n\nb.c\nd.h\n"
              "cid 12:38:55 start\n\nb.c\n"
              "ann 12:35:19 fix\n\nd.h\n");
}

// Made-up histories of several files, with branches, tags, logs that many
// check-ins share and check-ins that must be split, each cut at a moment
// of its own: the export before the cut and the one after it, into one
// repository, give exactly the commit ids of one run over the whole
// history, unless the later run refuses to add to what was exported (a
// check-in that the cut went through, revisions dated before exported
// ones). DVK_ORDER_SEEDS sets how many histories (12 unless set).
TEST(DvkexportOrder, AHistoryExportedBeforeAndAfterAnyMomentIsTheOneRunGives)
{
    const char* seeds_wanted = std::getenv("DVK_ORDER_SEEDS");
    const std::uint64_t seeds = seeds_wanted != nullptr ? std::stoull(seeds_wanted) : 12;
    std::size_t refused = 0;
    for (std::uint64_t seed = 1; seed <= seeds && !HasFailure(); ++seed) {
        GeneratedHistory h = generate_history(seed);
        add_tags(h, seed);
        const std::size_t cut = 1 + static_cast<std::size_t>(seed * 0x9e3779b97f4a7c15ULL >> 33) %
                                        (h.check_ins.size() - 1);
        SCOPED_TRACE("seed " + std::to_string(seed) + (h.plain ? " (plain)" : "") +
                     ", cut after check-in " + std::to_string(cut));
        const GeneratedHistory before = history_after(h, cut);
        const std::vector<std::string> window = {"-w", std::to_string(generated_window)};
        ScratchDir work;
        ScratchDir git_side;
        for (std::size_t f = 0; f < h.files.size(); ++f)
            work.write("DVK/" + h.files[f].path + "%v", archive_text(before, f));
        RunResult first = export_run_into(work, git_side / "caught-up", window);
        ASSERT_EQ(first.status, 0) << first.err;

        for (std::size_t f = 0; f < h.files.size(); ++f)
            work.write("DVK/" + h.files[f].path + "%v", archive_text(h, f));
        RunResult second = export_run_into(work, git_side / "caught-up", window);
        if (is_refusal(second)) {
            ++refused;
            continue;
        }
        ASSERT_EQ(second.status, 0) << second.err;
        RunResult whole = export_run_into(work, git_side / "whole", window);
        ASSERT_EQ(whole.status, 0) << whole.err;
        EXPECT_EQ(refs_of(git_side / "caught-up"), refs_of(git_side / "whole"));
    }
    std::cout << refused << " of " << seeds << " catch-ups refused\n";
}

// --- output and command line ----------------------------------------------------------------

TEST(DvkexportOutput, AFailedWriteEndsTheRunWithStatus2)
{
    ScratchDir work;
    mkhistory(work, {"-o", "DVK/big.c%v", "-g", "40:400"});
    RunResult full = dvkexport(work, {}, {.stdout_file = "/dev/full"});
    EXPECT_EQ(full.status, 2);
    EXPECT_EQ(full.err,
              "dvkexport error: standard output: No space left on device\ndvkexport aborted\n");

    // A reader that goes away ends the run quietly, as a closed pipe ends
    // every program here.
    RunResult status = run(
        "/bin/bash",
        {"-c", "\"$0\" | head -c 10 >/dev/null; exit ${PIPESTATUS[0]}", program_path("dvkexport")},
        {.cwd = work.path()});
    EXPECT_EQ(status.status, 2);
    EXPECT_EQ(status.err, "");
}

TEST(DvkexportOutput, AStreamIntoAnArchiveOfTheTreeIsRefusedBeforeAnyIsRead)
{
    // The stream would land after the archive's last revision. Any other
    // file of the tree, a working file among them, may take it.
    struct Case {
        std::vector<std::string> args;
        std::string target;
        OutputRoute route;
        bool append;
        std::string err;  // empty: not refused
    };
    const Case cases[] = {
        {{}, "DVK/b.c%v", OutputRoute::Named, true, "standard output is DVK/b.c%v; not exported"},
        {{"-q"},
         "DVK/b.c%v",
         OutputRoute::HardLink,
         false,
         "standard output is DVK/b.c%v; not exported (the shell has emptied DVK/b.c%v)"},
        {{"--authors"},
         "DVK/a.c%v",
         OutputRoute::SymbolicLink,
         true,
         "standard output is DVK/a.c%v; not listed"},
        {{}, "b.c", OutputRoute::Named, false, ""},
    };
    for (const Case& c : cases) {
        ScratchDir work;
        mkhistory(work, {"-o", "DVK/a.c%v", "-g", "2:3"});
        mkhistory(work, {"-o", "DVK/b.c%v", "-g", "2:3"});
        work.write("b.c", "working text\n");
        std::string target = work.read(c.target);
        RunResult r = dvkexport(
            work, c.args,
            {.stdout_file = output_route(work, c.target, c.route), .stdout_append = c.append});
        std::string shown = testing::PrintToString(c.args) + c.target;
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "") << shown;
            EXPECT_EQ(r.status, 0) << shown;
            EXPECT_THAT(work.read(c.target), testing::StartsWith("feature done\n")) << shown;
            continue;
        }
        EXPECT_EQ(r.err, "dvkexport error: " + c.err + "\ndvkexport aborted\n") << shown;
        EXPECT_EQ(r.status, 2) << shown;
        if (c.append) {
            EXPECT_EQ(work.read(c.target), target) << shown;
        }
    }
}

TEST(DvkexportCommandLine, BadWordsAreFatal)
{
    const std::string usage =
        "\ndvkexport usage: dvkexport [-q] [-s] [-w seconds] [-k mode] [-Vn]\n"
        "                           [-A file] [--into repository] [folder]\n"
        "                 dvkexport --check repository [-w seconds] [-k mode] [-Vn]\n"
        "                           [-A file] [-q] [-s] [folder]\n"
        "                 dvkexport --authors [-A file] [-q] [-s] [folder]\ndvkexport aborted\n";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-x"}, "dvkexport error: unknown option: -x" + usage},
        {{"-sq"}, "dvkexport error: unknown option: -sq" + usage},
        {{"--author"}, "dvkexport error: unknown option: --author" + usage},
        {{"-kx"}, "dvkexport error: unknown option: -kx" + usage},
        {{"-k", "x"}, "dvkexport error: unknown option: -kx" + usage},
        {{"-k", "."}, "dvkexport error: unknown option: -k." + usage},
        {{"-w"}, "dvkexport error: -w needs following argument" + usage},
        {{"-q", "-A"}, "dvkexport error: -A needs following argument" + usage},
        {{"--marks"}, "dvkexport error: --marks needs following argument" + usage},
        {{"--marks="}, "dvkexport error: --marks needs a file name" + usage},
        {{"--marksx"}, "dvkexport error: unknown option: --marksx" + usage},
        {{"--marks", "m"},
         "dvkexport error: --marks is gone: a stream piped elsewhere can't tell what git took "
         "from it; export with --into repository, which keeps its record there\n"
         "dvkexport aborted\n"},
        {{"--into"}, "dvkexport error: --into needs following argument" + usage},
        {{"--check="}, "dvkexport error: --check needs a file name" + usage},
        {{"--into", "r", "--check", "r"},
         "dvkexport error: --into and --check can't be given together" + usage},
        {{"-w5m"}, "dvkexport error: -w5m isn't a number of seconds" + usage},
        {{"-w", "-5"}, "dvkexport error: -w -5 isn't a number of seconds" + usage},
        {{"-V9"}, "dvkexport error: -V9 out of range 3..5\ndvkexport aborted\n"},
        {{"a", "b"}, "dvkexport error: more than one folder: b" + usage},
        {{"--", "a", "b"}, "dvkexport error: more than one folder: b" + usage},
        {{"nowhere"}, "dvkexport error: nowhere: No such file or directory\ndvkexport aborted\n"},
        {{"--", "-q"}, "dvkexport error: -q: No such file or directory\ndvkexport aborted\n"},
    };
    ScratchDir work;
    for (const auto& [args, err] : cases) {
        RunResult r = dvkexport(work, args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.err, err) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
    }
}

// Values in the option's word or the next one, and "--" before a folder
// whose name begins with "-": the same stream either way.
TEST(DvkexportCommandLine, ValuesInTheNextWordAndTheEndOfOptions)
{
    ScratchDir work;
    work.write("v1", "one $Revision$\n");
    work.write("v2", "two\n");
    mkhistory(work, {"-o", "-src/DVK/a.c%v", "-a", "ann", "-i", "100", "1.1=v1", "1.2=v2"});
    work.write("AUTHORS", "ann = Ann <ann@example.org>\n");
    RunResult joined = dvkexport(work, {"-w60", "-kkv", "-AAUTHORS", "--", "-src"});
    EXPECT_EQ(joined.status, 0) << joined.err;
    EXPECT_NE(joined.out.find("one $Revision: 1.1 $"), std::string::npos);
    EXPECT_NE(joined.out.find("author Ann <ann@example.org>"), std::string::npos);
    RunResult apart = dvkexport(work, {"-w", "60", "-k", "kv", "-A", "AUTHORS", "--", "-src"});
    EXPECT_EQ(apart.status, 0) << apart.err;
    EXPECT_EQ(apart.out, joined.out);
    // The word after a value-taking letter is its value, never --help.
    RunResult value = dvkexport(work, {"-A", "--help"});
    EXPECT_EQ(value.status, 2);
    EXPECT_EQ(value.err, "dvkexport error: --help: No such file or directory\ndvkexport aborted\n");
}

TEST(DvkexportCommandLine, HelpAndVersion)
{
    ScratchDir work;
    RunResult help = dvkexport(work, {"-s", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.substr(0, help.out.find('\n')),
              "dvkexport usage: dvkexport [-q] [-s] [-w seconds] [-k mode] [-Vn]");
    RunResult version = dvkexport(work, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("dvkexport ") + DVK_PROJECT_VERSION + "\n");
}

// --- an archive changed while it is read -------------------------------------------

// Someone cuts an archive shorter, or writes another over it, while its text
// goes out as a blob (held up by a full pipe). A write from the bytes cut
// away fails; NULs complete the blob, so that the stream stays one that git
// takes, and the archive is skipped as a damaged one.
TEST(DvkexportDamage, AnArchiveChangedWhileItsTextGoesOutIsSkipped)
{
    std::string head;
    for (int i = 0; i < 100000; ++i) head += "line " + std::to_string(i) + "\n";
    const std::string archive = trunk_archive({head});
    const struct {
        std::function<void(const fs::path&)> change;
        std::string message;
    } cases[] = {
        {[&](const fs::path& f) { fs::resize_file(f, archive.size() / 2); },
         "archive was cut short while it was read"},
        {[&](const fs::path& f) { fs::resize_file(f, archive.size() - 237); },
         "archive was cut short while it was read"},
        // Another text as long, written over the old one without a cut.
        {[&](const fs::path& f) {
             std::string other = archive;
             std::replace(other.begin(), other.end(), '7', '8');
             overwrite_file(f, other);
         },
         "archive changed while it was read"},
    };
    for (const auto& c : cases) {
        ScratchDir work;
        work.write("v", "text\n");
        mkhistory(work, {"-o", "DVK/a.c%v", "-a", "ann", "1.1=v"});
        work.write("DVK/big.c%v", archive);
        RunOptions options{.output_mark = "\ndata " + std::to_string(head.size()) + "\n"};
        options.on_output_mark = [&] { c.change(work / "DVK/big.c%v"); };
        RunResult r = dvkexport(work, {}, options);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_THAT(r.err, testing::MatchesRegex("dvkexport: DVK/big\\.c%v:[0-9]+: " + c.message +
                                                 "\ndvkexport warning: DVK/big\\.c%v skipped\n"));
        Repo repo;
        RunResult imported = repo.import(r.out);
        EXPECT_EQ(imported.status, 0) << c.message << ": " << imported.err;
        EXPECT_EQ(git_out(repo.path(), {"ls-tree", "-r", "--name-only", "main"}), "a.c\n")
            << c.message;
    }
}

}  // namespace
}  // namespace dvk::test
