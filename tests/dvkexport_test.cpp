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
#include <string>
#include <tuple>
#include <vector>

#include "lib/archive_reader.h"
#include "lib/buffers.h"
#include "lib/memory.h"
#include "lib/records.h"
#include "lib/revision_log.h"
#include "lib/tokens.h"
#include "lib/version.h"
#include "tests/support/archive_input.h"
#include "tests/support/process.h"

namespace dvk::test {
namespace {

namespace fs = std::filesystem;

// --- running the export and git --------------------------------------------------

RunResult dvkexport(const ScratchDir& work, const std::vector<std::string>& args, RunOptions options = {})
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
    return run(git_program(), args, {.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", repo.string()}}, .stdin_text = input});
}

std::string git_out(const fs::path& repo, const std::vector<std::string>& args, const std::string& input = "")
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
            if (!current->parents.empty()) current->tree = commits[index.at(current->parents[0])].tree;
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
            if (parent != nullptr && parent->tree.count(path) != 0 && parent->tree.at(path).blob == entry.blob) continue;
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
        for (std::size_t p = 0; p < c->parents.size(); ++p) shown += (p > 0 ? " " : "") + std::to_string(number.at(c->parents[p]));
        shown += "] " + c->author + " " + std::to_string(time) + " " + message.substr(0, message.find('\n')) + ":" +
                 changed + "\n";
    }
    std::string refs = git_out(repo, {"for-each-ref", "--format=%(refname) %(objectname)"});
    for (std::size_t at = 0; at < refs.size();) {
        std::size_t end = refs.find('\n', at);
        std::size_t blank = refs.find(' ', at);
        shown += refs.substr(at, blank - at) + " = " + std::to_string(number.at(refs.substr(blank + 1, end - blank - 1))) + "\n";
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
    archive_input = std::fopen(archive.c_str(), "r");
    EXPECT_NE(archive_input, nullptr) << archive;
    if (archive_input == nullptr) return {};
    archive_name = "archive";
    quiet_mode = true;
    reset_lexer();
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
    close_archive();
    return revisions;
}

// Checks that for every revision of the archive a commit holds the file at
// `path` with the text that revout prints (with the keyword mode given),
// signed by the revision's author, with its log as the message, and dated
// at most `window` seconds before it.
void expect_every_revision_in_a_commit(const ScratchDir& work, const std::string& archive, const std::string& path,
                                       const std::vector<Commit>& commits, const fs::path& repo,
                                       std::int64_t window = 300, const std::string& mode = "-ko")
{
    std::vector<ArchivedRevision> revisions = archived_revisions(work / archive);
    EXPECT_FALSE(revisions.empty()) << archive;
    // The texts as revout prints them, hashed by git in one run.
    ScratchDir texts;
    std::string names;
    for (std::size_t i = 0; i < revisions.size(); ++i) {
        RunResult text = run(program_path("revout"), {"-q", mode, "-p" + revisions[i].number, archive}, {.cwd = work.path()});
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
            return entry != c.tree.end() && entry->second.blob == blob && c.author == r.author + " <" + r.author + ">" &&
                   c.message == r.log && c.time <= r.time && c.time >= r.time - window;
        });
        EXPECT_TRUE(found) << archive << " " << r.number << " (" << r.author << ", " << r.time << ", " << r.log
                           << ") is in no commit";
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
    for (const std::string& archive : c.executable) fs::permissions(work / archive, fs::perms::owner_exec, fs::perm_options::add);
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
         {{"-o", "DVK/a.c%v", "-a", "ann", "-s", "rel:1.3", "-s", "stable:1.2.1", "-s", "first:1.1", "-s", "also:1.2.1",
           "1.1=v1", "1.2=v2", "1.3=v3", "1.2.1.1=b1", "1.2.1.2=b2", "1.1.1.1=b1"}},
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
         {with({"-o", "DVK/a.c%v", "-a", "ann"}, trunk), with({"-o", "src/DVK/b.c%v", "-a", "ann"}, trunk),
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
        // c.h; rel names a.c's 1.2 and b.c's 1.1, which no commit holds.
        {"a branch and a tag across files",
         {{"-o", "DVK/a.c%v", "-a", "ann", "-s", "fix:1.2.1", "-s", "rel:1.2", "1.1=v1", "1.2=v2", "1.2.1.1=b1"},
          {"-o", "DVK/b.c%v", "-a", "ann", "-s", "fix:1.1.1", "-s", "rel:1.1", "1.1=v1", "1.2=v2", "1.1.1.1=b1"},
          {"-o", "DVK/c.h%v", "-a", "bob", "-s", "fix:1.1.1", "1.1=v3"}},
         {},
         "0 [] ann <ann> 1577836800 from v1: a.c b.c\n"
         "1 [0] bob <bob> 1577836800 from v3: c.h\n"
         "2 [3] ann <ann> 1577836801 Symbolic name rel: b.c\n"
         "3 [1] ann <ann> 1577836801 from v2: a.c b.c\n"
         "4 [3] ann <ann> 1577836802 from b1: a.c b.c\n"
         "refs/heads/fix = 4\n"
         "refs/heads/main = 3\n"
         "refs/tags/rel = 2\n",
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
         {{"-o", "DVK/a.c%v", "-s", "a~b:1.1", "-s", "main:1.1.1", "-s", "dvk-1:1.1", "1.1=v1", "1.1.1.1=b1"}},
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

TEST(DvkexportRoundTrip, TheExampleWithAndWithoutKeywords)
{
    for (const std::string mode : {"", "-kkv", "-kk"}) {
        ScratchDir work;
        work.write("hello.c", read_file(fs::path(source_dir()) / "examples" / "hello.c"));
        work.write("DVK/hello.c%v", read_file(fs::path(source_dir()) / "examples" / "DVK" / "hello.c%v"));
        RunResult exported = dvkexport(work, mode.empty() ? std::vector<std::string>{} : std::vector<std::string>{mode});
        EXPECT_EQ(exported.status, 0) << mode;
        EXPECT_EQ(exported.err, "") << mode;
        Repo repo;
        ASSERT_EQ(repo.import(exported.out).status, 0) << mode;
        EXPECT_EQ(summary(repo.path()),
                  "0 [] alice <alice> 1714554000 Initial revision: hello.c\n"
                  "1 [0] bob <bob> 1714660200 Greet whoever is named on the command line.: hello.c\n"
                  "2 [1] alice <alice> 1714731300 Exit with status 1 when the greeting cannot be written.: hello.c\n"
                  "3 [1] carol <carol> 1714820400 Say hello in French.: hello.c\n"
                  "4 [3] carol <carol> 1714927500 Greet \"le monde\" when no name is given.: hello.c\n"
                  "refs/heads/french = 4\n"
                  "refs/heads/main = 2\n"
                  "refs/tags/release1 = 2\n")
            << mode;
        expect_every_revision_in_a_commit(work, "DVK/hello.c%v", "hello.c", read_commits(repo.path()), repo.path(), 300,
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
    for (std::size_t i = 0; i < texts.size(); ++i) work.write("g" + std::to_string(i + 1), texts[i]);
    std::vector<std::string> a = {"-o", "DVK/a.c%v", "-s", "dev:1.10.1", "-s", "v1:1.15"};
    std::vector<std::string> b = {"-o", "lib/DVK/b.c%v", "-d", "2020.01.01.00.00.30", "-s", "dev:1.5.1", "-s", "v1:1.15"};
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

    // 60 commits of big.txt, 20 of a.c and b.c together; dev has 10 of its own.
    EXPECT_EQ(git_out(repo.path(), {"rev-list", "--count", "main"}), "80\n");
    EXPECT_EQ(git_out(repo.path(), {"rev-list", "--count", "main..dev"}), "10\n");
    // dev grows from a.c's 1.10, and b.c starts on it from its 1.5.
    std::string first = git_out(repo.path(), {"rev-list", "--reverse", "main..dev"}).substr(0, 40);
    EXPECT_EQ(git_out(repo.path(), {"show", first + ":lib/b.c"}), texts[4]);
    EXPECT_EQ(git_out(repo.path(), {"show", first + ":a.c"}), texts[20]);
    EXPECT_EQ(git_out(repo.path(), {"show", "v1:a.c"}), texts[14]);
    EXPECT_EQ(git_out(repo.path(), {"show", "v1:lib/b.c"}), texts[14]);
    EXPECT_EQ(git_out(repo.path(), {"show", "-s", "--format=%s", "v1"}), "from g15\n");
}

// --- damaged archives ----------------------------------------------------------------------

const std::string good_records =
    "head 1.2;\naccess;\nsymbols;\nlocks;\n\n"
    "1.2\ndate 2024.01.02.00.00.00; author ann; state Exp;\nbranches;\nnext 1.1;\n\n"
    "1.1\ndate 2024.01.01.00.00.00; author ann; state Exp;\nbranches;\nnext ;\n\n"
    "desc\n@@\n";
const std::string good_texts = "\n1.2\nlog\n@two@\ntext\n@a\nb\n@\n\n1.1\nlog\n@one@\ntext\n@d2 1\n@\n";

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
        {replaced(good_records, "locks;", "locks"), "dvkexport: DVK/bad.c%v:6: missing ';' after 'locks'"},
        {good_records + replaced(good_texts, "d2 1", "d3 1"),
         "dvkexport: DVK/bad.c%v:31: edit command d3 1 of revision 1.1 is out of range"},
        {good_records + replaced(good_texts, "d2 1", "x2 1"), "dvkexport error: bad diff output: x2 1"},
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
        EXPECT_EQ(git_out(repo.path(), {"ls-tree", "-r", "--name-only", "main"}), "a.c\nc.c\n") << c.message;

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
        {"DVK/averylongname.c%v", "dvkexport error: DVK file name DVK/averylongname.c%v is too long"},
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
        EXPECT_EQ(git_out(repo.path(), {"ls-tree", "-r", "--name-only", "main"}), "z.c\n") << c.name;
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

// --- output and command line ----------------------------------------------------------------

TEST(DvkexportOutput, AFailedWriteEndsTheRunWithStatus2)
{
    ScratchDir work;
    mkhistory(work, {"-o", "DVK/big.c%v", "-g", "40:400"});
    RunResult full = dvkexport(work, {}, {.stdout_file = "/dev/full"});
    EXPECT_EQ(full.status, 2);
    EXPECT_EQ(full.err, "dvkexport error: standard output: No space left on device\ndvkexport aborted\n");

    // A reader that goes away ends the run quietly, as a closed pipe ends
    // every program here.
    RunResult status = run("/bin/bash",
                           {"-c", "\"$0\" | head -c 10 >/dev/null; exit ${PIPESTATUS[0]}", program_path("dvkexport")},
                           {.cwd = work.path()});
    EXPECT_EQ(status.status, 2);
    EXPECT_EQ(status.err, "");
}

TEST(DvkexportCommandLine, BadWordsAreFatal)
{
    const std::string usage = "\ndvkexport usage: dvkexport [-q] [-s] [-wseconds] [-kmode] [-Vn] [folder]\ndvkexport aborted\n";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-x"}, "dvkexport error: unknown option: -x" + usage},
        {{"-sq"}, "dvkexport error: unknown option: -sq" + usage},
        {{"-kx"}, "dvkexport error: unknown option: -kx" + usage},
        {{"-w"}, "dvkexport error: -w isn't a number of seconds" + usage},
        {{"-w5m"}, "dvkexport error: -w5m isn't a number of seconds" + usage},
        {{"-V9"}, "dvkexport error: -V9 out of range 3..5\ndvkexport aborted\n"},
        {{"a", "b"}, "dvkexport error: more than one folder: b" + usage},
        {{"nowhere"}, "dvkexport error: nowhere: No such file or directory\ndvkexport aborted\n"},
    };
    ScratchDir work;
    for (const auto& [args, err] : cases) {
        RunResult r = dvkexport(work, args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.err, err) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
    }
}

TEST(DvkexportCommandLine, HelpAndVersion)
{
    ScratchDir work;
    RunResult help = dvkexport(work, {"-s", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.substr(0, help.out.find('\n')),
              "dvkexport usage: dvkexport [-q] [-s] [-wseconds] [-kmode] [-Vn] [folder]");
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
        {[&](const fs::path& f) { fs::resize_file(f, archive.size() / 2); }, "archive was cut short while it was read"},
        {[&](const fs::path& f) { fs::resize_file(f, archive.size() - 237); },
         "archive was cut short while it was read"},
        {[&](const fs::path& f) {
             std::string other = archive;
             std::replace(other.begin(), other.end(), '7', '8');
             write_file(f, other);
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
        EXPECT_EQ(git_out(repo.path(), {"ls-tree", "-r", "--name-only", "main"}), "a.c\n") << c.message;
    }
}

}  // namespace
}  // namespace dvk::test
