// dvkexport as a whole process, its stream imported by a real "git
// fast-import": every revision of every archive is found in a commit with
// its author, date and log, byte for byte; small trees show how revisions
// group into commits and where branches, tags and further names point;
// damaged archives are reported and skipped, or end a strict run; failed
// output and bad command lines end the run with status 2.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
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

// Archives made from manifests: the first run's revisions, then more
// checked in later (a branch, a tag, a new file, files checked in together)
// and a second run into the same repository, which then holds exactly what
// one run over everything gives; a third run finds nothing new.
TEST(DvkexportMarks, ALaterRunAddsWhatWasCheckedInSince)
{
    ScratchDir work;
    for (int i = 1; i <= 4; ++i) {
        std::string text;
        for (int line = 1; line <= i; ++line) text += "line " + std::to_string(line) + "\n";
        work.write("v" + std::to_string(i), text);
        work.write("log" + std::to_string(i), "Change " + std::to_string(i) + "\n");
    }
    work.write("b1", "branch\n");
    const std::string a_first =
        "1.1 v1 ann 2021-01-01T00:00:00Z log1\n1.2 v2 ann 2021-01-02T00:00:00Z log2\n1.3 v3 bob 2021-01-03T00:00:00Z log3\n";
    const std::string b_first =
        "1.1 v1 ann 2021-01-01T00:00:10Z log1\n1.2 v2 ann 2021-01-02T00:00:20Z log2\n";
    work.write("a1", a_first);
    work.write(
        "a2",
        a_first +
            "1.4 v4 ann 2021-02-01T00:00:00Z log4\n1.2.1.1 b1 cid 2021-02-02T00:00:00Z log1\n");
    work.write("b1m", b_first);
    work.write(
        "b2m",
        b_first +
            "1.3 v3 ann 2021-02-01T00:01:00Z log4\n1.2.1.1 b1 cid 2021-02-02T00:00:30Z log1\n");
    work.write("c", "1.1 v1 dan 2021-03-01T00:00:00Z log1\n");
    mkhistory(work, {"-o", "DVK/a.c%v", "-s", "rel:1.2", "-m", "a1"});
    mkhistory(work, {"-o", "DVK/b.c%v", "-s", "rel:1.2", "-m", "b1m"});

    ScratchDir git_side;
    const fs::path repo = git_side / "incremental";
    ASSERT_EQ(run(git_program(), {"init", "-q", "-b", "main", repo.string()}).status, 0);
    const std::string git_marks = "--import-marks-if-exists=" + (git_side / "git.marks").string();
    const std::string git_export = "--export-marks=" + (git_side / "git.marks").string();
    auto export_and_import = [&] {
        RunResult exported = dvkexport(work, {"--marks", "dvk.marks"});
        EXPECT_EQ(exported.status, 0) << exported.err;
        EXPECT_EQ(exported.err, "");
        RunResult imported =
            git(repo, {"fast-import", "--quiet", git_marks, git_export}, exported.out);
        EXPECT_EQ(imported.status, 0) << imported.err;
        return exported.out;
    };
    export_and_import();

    mkhistory(work, {"-f", "-o", "DVK/a.c%v", "-s", "rel:1.2", "-s", "fix:1.2.1", "-s", "two:1.4",
                     "-m", "a2"});
    mkhistory(work, {"-f", "-o", "DVK/b.c%v", "-s", "rel:1.2", "-s", "fix:1.2.1", "-s", "two:1.3",
                     "-m", "b2m"});
    mkhistory(work, {"-o", "src/DVK/c.c%v", "-m", "c"});
    std::string second = export_and_import();
    // Only the five new texts go out: the old ones stay where git has them.
    std::size_t blobs = 0;
    for (std::size_t at = 0; (at = second.find("\nblob\n", at)) != std::string::npos; ++at) ++blobs;
    EXPECT_EQ(blobs, 5u) << second;
    EXPECT_EQ(second.find("data 14\n"), std::string::npos) << second;

    Repo whole;
    RunResult single = dvkexport(work, {});
    ASSERT_EQ(whole.import(single.out).status, 0);
    EXPECT_EQ(repository_contents(repo), repository_contents(whole.path()));
    EXPECT_NE(summary(repo).find("refs/heads/fix = "), std::string::npos);

    std::string second_marks = work.read("dvk.marks");
    std::string third = export_and_import();
    EXPECT_EQ(third.find("\nblob\n"), std::string::npos) << third;
    EXPECT_EQ(third.find("\ncommit "), std::string::npos) << third;
    EXPECT_EQ(work.read("dvk.marks"), second_marks);
    EXPECT_EQ(repository_contents(repo), repository_contents(whole.path()));
}

// A run that cannot add to what was exported says why and writes nothing
// that git would take; the marks file stays as it was.
TEST(DvkexportMarks, WhatALaterRunCannotAddTo)
{
    ScratchDir work;
    work.write("v1", "one\n");
    work.write("v2", "two\n");
    work.write("log", "Same log\n");
    work.write("a", "1.1 v1 ann 2021-01-01T00:00:00Z log\n");
    mkhistory(work, {"-o", "DVK/a.c%v", "-m", "a"});
    ASSERT_EQ(dvkexport(work, {"--marks=dvk.marks"}).status, 0);
    const std::string marks = work.read("dvk.marks");
    // The file was written through a new one that took its place.
    EXPECT_EQ(work.files(), (std::vector<std::string>{"a", "dvk.marks", "log", "v1", "v2"}));

    // A stream that could not be written is not recorded.
    work.write("v3", "three\n");
    work.write("a", "1.1 v1 ann 2021-01-01T00:00:00Z log\n1.2 v3 ann 2021-01-02T00:00:00Z log\n");
    mkhistory(work, {"-f", "-o", "DVK/a.c%v", "-m", "a"});
    RunResult full = dvkexport(work, {"--marks", "dvk.marks"}, {.stdout_file = "/dev/full"});
    EXPECT_EQ(full.status, 2);
    EXPECT_EQ(work.read("dvk.marks"), marks);
    EXPECT_EQ(work.files(), (std::vector<std::string>{"a", "dvk.marks", "log", "v1", "v2", "v3"}));

    // Nor is one whose marks cannot be written (the stream's two writes come
    // first) or put in place.
    const std::pair<const char*, std::string> failures[] = {
        {"write:3:ENOSPC", "dvkexport error: input/output error; is the file system full?\n"},
        {"rename:1:EIO", "dvkexport error: dvk.marks: Input/output error\n"},
    };
    for (const auto& [plan, err] : failures) {
        RunResult failed = dvkexport(work, {"--marks", "dvk.marks"}, {.env = {{"DVK_FAIL", plan}}});
        EXPECT_EQ(failed.status, 2) << plan;
        EXPECT_EQ(failed.err, err + "dvkexport aborted\n") << plan;
        EXPECT_EQ(work.read("dvk.marks"), marks) << plan;
        EXPECT_EQ(work.files(),
                  (std::vector<std::string>{"a", "dvk.marks", "log", "v1", "v2", "v3"}))
            << plan;
    }

    RunResult window = dvkexport(work, {"-w", "60", "--marks", "dvk.marks"});
    EXPECT_EQ(window.status, 2);
    EXPECT_EQ(window.out, "");
    EXPECT_EQ(
        window.err,
        "dvkexport error: dvk.marks was written by runs with -k o -w 300; this one has -k o -w 60\n"
        "dvkexport aborted\n");

    // b.c, checked in since, with a revision that would join a.c's commit,
    // or one dated before what was exported.
    const std::pair<std::string, std::string> regroupings[] = {
        {"1.1 v2 ann 2021-01-01T00:01:00Z log\n",
         "dvkexport error: revision 1.1 of a.c, exported before, would now go into another commit; export the whole "
         "history anew, without the marks\ndvkexport aborted\n"},
        {"1.1 v2 bob 2020-12-31T00:00:00Z log\n",
         "dvkexport error: commits exported before would now follow revisions checked in since, but dated before "
         "them; export the whole history anew, without the marks\ndvkexport aborted\n"},
    };
    for (const auto& [manifest, err] : regroupings) {
        fs::remove(work / "DVK/b.c%v");
        work.write("b", manifest);
        mkhistory(work, {"-o", "DVK/b.c%v", "-m", "b"});
        RunResult refused = dvkexport(work, {"--marks", "dvk.marks"});
        EXPECT_EQ(refused.status, 2) << manifest;
        EXPECT_EQ(refused.err, err);
        EXPECT_EQ(refused.out.find("\ndone\n"), std::string::npos) << manifest;
        EXPECT_EQ(work.read("dvk.marks"), marks) << manifest;
    }

    const std::pair<std::string, std::string> bad_files[] = {
        {"", "dvkexport error: bad.marks: not a marks file of dvkexport\n"},
        {"dvkexport marks\nlast x\n",
         "dvkexport error: bad.marks:2: not a line of a marks file of dvkexport\n"},
        {"dvkexport marks\nc 1 refs/heads/main 2",
         "dvkexport error: bad.marks:2: not a line of a marks file of dvkexport\n"},
        {"git marks\n", "dvkexport error: bad.marks:1: not a line of a marks file of dvkexport\n"},
    };
    for (const auto& [text, err] : bad_files) {
        work.write("bad.marks", text);
        RunResult bad = dvkexport(work, {"--marks", "bad.marks"});
        EXPECT_EQ(bad.status, 2) << text;
        EXPECT_EQ(bad.out, "") << text;
        EXPECT_EQ(bad.err, err + "dvkexport aborted\n") << text;
        EXPECT_EQ(work.read("bad.marks"), text);
    }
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
        "                           [-A file] [--marks file] [folder]\n"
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
