// Planning the export from plain file histories: which revisions make one
// commit and in what order, where branches start and when they need a
// commit that sets their files first, where tags and further names point,
// and when a tag needs a commit of its own; then the shape of many
// generated histories of several files.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "lib/export_plan.h"
#include "tests/support/capture.h"
#include "tests/support/history_generator.h"

namespace dvk::test {
namespace {

struct Rev {
    const char* number;
    std::int64_t time;
    const char* author;
    const char* log;
};

struct LineShape {
    const char* name;
    std::vector<const char*> revisions;  // oldest first
    const char* sprout;                  // "" for the trunk
};

struct FileShape {
    const char* path;
    std::vector<Rev> revisions;
    std::vector<LineShape> lines;
    std::vector<std::pair<const char*, const char*>> tags;     // name, revision
    std::vector<std::pair<const char*, const char*>> aliases;  // name, line
};

std::uint32_t index_of(const FileShape& shape, const std::string& number)
{
    for (std::uint32_t i = 0; i < shape.revisions.size(); ++i)
        if (number == shape.revisions[i].number) return i;
    ADD_FAILURE() << "no revision " << number << " in " << shape.path;
    return 0;
}

ExportFile make_file(const FileShape& shape)
{
    ExportFile file;
    file.path = shape.path;
    for (const Rev& r : shape.revisions)
        file.revisions.push_back({r.number, r.time, r.author, r.log, 0});
    for (const LineShape& l : shape.lines) {
        ExportFile::Line line;
        line.name = l.name;
        line.depth = *l.sprout == '\0' ? 1 : 3;
        for (const char* number : l.revisions) line.revisions.push_back(index_of(shape, number));
        if (*l.sprout != '\0') line.sprout = index_of(shape, l.sprout);
        file.lines.push_back(line);
    }
    for (const auto& [name, number] : shape.tags)
        file.tags.emplace_back(name, index_of(shape, number));
    for (const auto& [name, line] : shape.aliases) file.aliases.emplace_back(name, line);
    return file;
}

// One line per commit: its index, ref (branches without "refs/heads/"),
// parent when given, the files and revisions it sets, and its author, date
// and message; then one line per ref set afterwards.
std::string describe(const std::vector<FileShape>& shapes, std::int64_t window)
{
    ExportPlan plan;
    for (const FileShape& shape : shapes) add_file(plan, make_file(shape));
    PlannedExport planned = plan_export(plan, window);
    std::string shown;
    for (std::size_t i = 0; i < planned.commits.size(); ++i) {
        const PlannedCommit& c = planned.commits[i];
        std::string ref = c.ref.rfind("refs/heads/", 0) == 0 ? c.ref.substr(11) : c.ref;
        shown += std::to_string(i) + " " + ref;
        if (c.parent >= 0) shown += " from " + std::to_string(c.parent);
        shown += ":";
        for (const auto& [file, revision] : c.changes)
            shown += " " + plan.paths[file] + " " + plan.revisions[revision].number;
        std::string log = plan.logs[c.log];
        for (char& ch : log)
            if (ch == '\n') ch = '|';
        shown += " (" + plan.authors[c.author] + " " + std::to_string(c.time) + " " + log + ")\n";
    }
    for (const PlannedRef& r : planned.refs)
        shown += r.ref + ": " + std::to_string(r.commit) + "\n";
    return shown;
}

struct PlanCase {
    const char* name;
    std::vector<FileShape> files;
    std::int64_t window;
    std::string expected;
};

const LineShape trunk12 = {"main", {"1.1", "1.2"}, ""};

TEST(ExportPlan, RevisionsOfOneCheckInBecomeOneCommit)
{
    const PlanCase cases[] = {
        {"within the window",
         {{"a.c", {{"1.1", 100, "ann", "x"}, {"1.2", 400, "ann", "y"}}, {trunk12}},
          {"b.c", {{"1.1", 160, "ann", "x"}, {"1.2", 401, "ann", "y"}}, {trunk12}}},
         60,
         "0 main: a.c 1.1 b.c 1.1 (ann 100 x)\n"
         "1 main: a.c 1.2 b.c 1.2 (ann 400 y)\n"},
        {"a window measured from the first revision, not from one to the next",
         {{"a.c", {{"1.1", 100, "ann", "x"}}, {{"main", {"1.1"}, ""}}},
          {"b.c", {{"1.1", 150, "ann", "x"}}, {{"main", {"1.1"}, ""}}},
          {"c.c", {{"1.1", 200, "ann", "x"}}, {{"main", {"1.1"}, ""}}}},
         60,
         "0 main: a.c 1.1 b.c 1.1 (ann 100 x)\n"
         "1 main: c.c 1.1 (ann 200 x)\n"},
        {"outside the window",
         {{"a.c", {{"1.1", 100, "ann", "x"}, {"1.2", 400, "ann", "y"}}, {trunk12}},
          {"b.c", {{"1.1", 161, "ann", "x"}, {"1.2", 401, "ann", "y"}}, {trunk12}}},
         60,
         "0 main: a.c 1.1 (ann 100 x)\n"
         "1 main: b.c 1.1 (ann 161 x)\n"
         "2 main: a.c 1.2 b.c 1.2 (ann 400 y)\n"},
        {"another author or log, and one file twice",
         {{"a.c", {{"1.1", 100, "ann", "x"}, {"1.2", 101, "ann", "x"}}, {trunk12}},
          {"b.c", {{"1.1", 100, "bob", "x"}}, {{"main", {"1.1"}, ""}}},
          {"c.c", {{"1.1", 100, "ann", "z"}}, {{"main", {"1.1"}, ""}}}},
         60,
         "0 main: a.c 1.1 (ann 100 x)\n"
         "1 main: b.c 1.1 (bob 100 x)\n"
         "2 main: c.c 1.1 (ann 100 z)\n"
         "3 main: a.c 1.2 (ann 101 x)\n"},
        // b.c's 1.2 matches a.c's 1.1, but b.c's 1.1 must come first; the
        // commit that a.c's 1.2 then starts takes b.c's 1.2 along.
        {"a file's next revision only",
         {{"a.c", {{"1.1", 100, "ann", "x"}, {"1.2", 130, "ann", "y"}}, {trunk12}},
          {"b.c", {{"1.1", 110, "bob", "w"}, {"1.2", 120, "ann", "y"}}, {trunk12}}},
         60,
         "0 main: a.c 1.1 (ann 100 x)\n"
         "1 main: b.c 1.1 (bob 110 w)\n"
         "2 main: a.c 1.2 b.c 1.2 (ann 120 y)\n"},
        // b.c's 1.1 is of the same second but must come first: the check-in
        // of a.c's 1.1 and b.c's 1.2 waits for it, whole.
        {"a check-in that waits for another of the same second",
         {{"a.c", {{"1.1", 100, "ann", "one"}}, {{"main", {"1.1"}, ""}}},
          {"b.c", {{"1.1", 100, "ann", "zero"}, {"1.2", 100, "ann", "one"}}, {trunk12}}},
         60,
         "0 main: b.c 1.1 (ann 100 zero)\n"
         "1 main: a.c 1.1 b.c 1.2 (ann 100 one)\n"},
        {"dates that go back along a file",
         {{"a.c", {{"1.1", 200, "ann", "x"}, {"1.2", 100, "ann", "y"}}, {trunk12}},
          {"b.c", {{"1.1", 150, "bob", "z"}}, {{"main", {"1.1"}, ""}}}},
         60,
         "0 main: b.c 1.1 (bob 150 z)\n"
         "1 main: a.c 1.1 (ann 200 x)\n"
         "2 main: a.c 1.2 (ann 100 y)\n"},
        // By log, a.c's 1.1 goes with b.c's 1.2 and a.c's 1.2 with b.c's 1.1,
        // which the files' orders cannot both allow: b.c's 1.2, taken last,
        // makes a commit of its own.
        {"check-ins that the files' orders keep apart",
         {{"a.c", {{"1.1", 100, "ann", "p"}, {"1.2", 100, "ann", "q"}}, {trunk12}},
          {"b.c", {{"1.1", 100, "ann", "q"}, {"1.2", 100, "ann", "p"}}, {trunk12}}},
         60,
         "0 main: a.c 1.1 (ann 100 p)\n"
         "1 main: a.c 1.2 b.c 1.1 (ann 100 q)\n"
         "2 main: b.c 1.2 (ann 100 p)\n"},
        // ann's two revisions with the log "fix" cannot be one commit: bob's
        // check-in of both files comes between them. d.h's 1.1 still goes
        // by its date, before b.c's 1.1, with which it shares no file.
        {"a check-in split around another",
         {{"b.c",
           {{"1.1", 1216, "cid", "start"},
            {"1.2", 1230, "bob", "both"},
            {"1.3", 1240, "ann", "fix"}},
           {{"main", {"1.1", "1.2", "1.3"}, ""}}},
          {"d.h", {{"1.1", 1000, "ann", "fix"}, {"1.2", 1230, "bob", "both"}}, {trunk12}}},
         300,
         "0 main: d.h 1.1 (ann 1000 fix)\n"
         "1 main: b.c 1.1 (cid 1216 start)\n"
         "2 main: b.c 1.2 d.h 1.2 (bob 1230 both)\n"
         "3 main: b.c 1.3 (ann 1240 fix)\n"},
        {"a window of 0: equal dates only",
         {{"a.c", {{"1.1", 100, "ann", "x"}}, {{"main", {"1.1"}, ""}}},
          {"b.c", {{"1.1", 100, "ann", "x"}}, {{"main", {"1.1"}, ""}}},
          {"c.c", {{"1.1", 101, "ann", "x"}}, {{"main", {"1.1"}, ""}}}},
         0,
         "0 main: a.c 1.1 b.c 1.1 (ann 100 x)\n"
         "1 main: c.c 1.1 (ann 101 x)\n"},
    };
    for (const PlanCase& c : cases) EXPECT_EQ(describe(c.files, c.window), c.expected) << c.name;
}

TEST(ExportPlan, BranchesStartFromTheirLatestBranchPoint)
{
    const PlanCase cases[] = {
        // fix grows from a.c's 1.2 and b.c's 1.1, which no commit holds
        // together: a commit of its own on commit 1 puts b.c back to 1.1,
        // and each of fix's check-ins shows only its own change.
        {"two files, two branch points",
         {{"a.c",
           {{"1.1", 100, "ann", "x"}, {"1.2", 200, "ann", "y"}, {"1.2.1.1", 300, "ann", "f"}},
           {trunk12, {"fix", {"1.2.1.1"}, "1.2"}}},
          {"b.c",
           {{"1.1", 100, "ann", "x"}, {"1.2", 200, "ann", "y"}, {"1.1.1.1", 900, "ann", "g"}},
           {trunk12, {"fix", {"1.1.1.1"}, "1.1"}}}},
         60,
         "0 main: a.c 1.1 b.c 1.1 (ann 100 x)\n"
         "1 main: a.c 1.2 b.c 1.2 (ann 200 y)\n"
         "2 fix from 1: b.c 1.1 (ann 200 Start of branch fix||a.c 1.2|b.c 1.1|)\n"
         "3 fix: a.c 1.2.1.1 (ann 300 f)\n"
         "4 fix: b.c 1.1.1.1 (ann 900 g)\n"},
        // A file whose branch has no revisions yet is on it all the same:
        // commit 1 holds both branch points, and fix grows from there.
        {"a branch without revisions in one file",
         {{"a.c",
           {{"1.1", 100, "ann", "x"}, {"1.1.1.1", 300, "ann", "f"}},
           {{"main", {"1.1"}, ""}, {"fix", {"1.1.1.1"}, "1.1"}}},
          {"b.c",
           {{"1.1", 100, "bob", "x"}, {"1.2", 200, "bob", "y"}},
           {trunk12, {"fix", {}, "1.1"}}}},
         60,
         "0 main: a.c 1.1 (ann 100 x)\n"
         "1 main: b.c 1.1 (bob 100 x)\n"
         "2 main: b.c 1.2 (bob 200 y)\n"
         "3 fix from 1: a.c 1.1.1.1 (ann 300 f)\n"},
        // A branch of a branch waits for the branch it grows from, whatever
        // the names' order.
        {"a branch of a branch",
         {{"a.c",
           {{"1.1", 100, "ann", "x"},
            {"1.1.1.1", 200, "ann", "b"},
            {"1.1.1.1.1.1", 300, "ann", "c"}},
           {{"main", {"1.1"}, ""},
            {"zed", {"1.1.1.1"}, "1.1"},
            {"alpha", {"1.1.1.1.1.1"}, "1.1.1.1"}}}},
         60,
         "0 main: a.c 1.1 (ann 100 x)\n"
         "1 zed from 0: a.c 1.1.1.1 (ann 200 b)\n"
         "2 alpha from 1: a.c 1.1.1.1.1.1 (ann 300 c)\n"},
    };
    for (const PlanCase& c : cases) EXPECT_EQ(describe(c.files, c.window), c.expected) << c.name;
}

TEST(ExportPlan, RefsNameTheRevisionsExactly)
{
    const FileShape a = {"a.c",
                         {{"1.1", 100, "ann", "x"}, {"1.2", 200, "ann", "y"}},
                         {trunk12},
                         {{"both", "1.2"}, {"old", "1.1"}, {"mixed", "1.2"}},
                         {{"trunk", "main"}}};
    const FileShape b = {"b.c",
                         {{"1.1", 100, "ann", "x"}, {"1.2", 200, "ann", "y"}},
                         {trunk12, {"empty", {}, "1.1"}},
                         {{"both", "1.2"}, {"old", "1.1"}, {"mixed", "1.1"}}};
    // "mixed" names a.c's 1.2 and b.c's 1.1, which no commit holds together;
    // the branch "empty" has no revisions and names b.c's 1.1.
    EXPECT_EQ(describe({a, b}, 60),
              "0 main: a.c 1.1 b.c 1.1 (ann 100 x)\n"
              "1 main: a.c 1.2 b.c 1.2 (ann 200 y)\n"
              "2 refs/tags/mixed from 1: b.c 1.1 (ann 200 Symbolic name mixed||a.c 1.2|b.c 1.1|)\n"
              "refs/heads/empty: 0\n"
              "refs/tags/both: 1\n"
              "refs/tags/old: 0\n"
              "refs/heads/trunk: 1\n");
}

TEST(ExportPlan, ANameOfTwoBranchesIsLeftOut)
{
    const FileShape a = {"a.c",
                         {{"1.1", 100, "ann", "x"}},
                         {{"main", {"1.1"}, ""}, {"fix", {}, "1.1"}},
                         {},
                         {{"other", "fix"}, {"again", "main"}}};
    const FileShape b = {"b.c",
                         {{"1.1", 100, "ann", "x"}},
                         {{"main", {"1.1"}, ""}, {"other", {}, "1.1"}},
                         {},
                         {{"again", "main"}, {"fix2", "other"}, {"fix2", "main"}}};
    std::string shown;
    std::string err = captured_stderr([&] { shown = describe({a, b}, 60); });
    EXPECT_EQ(shown,
              "0 main: a.c 1.1 b.c 1.1 (ann 100 x)\n"
              "refs/heads/fix: 0\n"
              "refs/heads/other: 0\n"
              "refs/heads/again: 0\n"
              "refs/heads/fix2: 0\n");
    EXPECT_EQ(
        err,
        "dvktest warning: symbolic name other, another name of branch fix, names another branch too; left out\n"
        "dvktest warning: symbolic name fix2, another name of branch main, names another branch too; left out\n");
}

// Refs that git could not keep, or that would make a name ambiguous: an
// automatic branch name too long for a ref file gets a short one that no
// other branch has; a tag with a branch's name (the trunk's, an automatic
// one, another name of a branch, or one given in another file) moves aside
// to the first free name, or is left out when that is too long.
TEST(ExportPlan, RefNamesThatGitCannotKeepOrThatTwoRefsWouldShare)
{
    std::string deep = "1.1";
    for (int level = 0; level < 70; ++level) deep += ".1.1";
    const std::string deeper = deep + ".1.1";
    const std::string long_branch = std::string(247, 'b');
    const std::string deep_line = "dvk-" + deep.substr(0, deep.size() - 2);
    const std::string deeper_line = "dvk-" + deeper.substr(0, deeper.size() - 2);
    const FileShape a = {"a.c",
                         {{"1.1", 100, "ann", "x"},
                          {deep.c_str(), 200, "ann", "d"},
                          {deeper.c_str(), 300, "ann", "e"}},
                         {{"main", {"1.1"}, ""},
                          {deep_line.c_str(), {deep.c_str()}, "1.1"},
                          {deeper_line.c_str(), {deeper.c_str()}, "1.1"}},
                         {{"main", "1.1"},
                          {"fix", "1.1"},
                          {"fix-tag", "1.1"},
                          {"dvk-long-1", "1.1"},
                          {"rel", "1.1"},
                          {"v1", "1.1"},
                          {long_branch.c_str(), "1.1"}}};
    const FileShape b = {
        "b.c",
        {{"1.1", 100, "ann", "x"}},
        {{"main", {"1.1"}, ""}, {"fix", {}, "1.1"}, {long_branch.c_str(), {}, "1.1"}},
        {},
        {{"rel", "main"}}};
    std::string shown;
    std::string err = captured_stderr([&] { shown = describe({a, b}, 60); });
    EXPECT_EQ(shown,
              "0 main: a.c 1.1 b.c 1.1 (ann 100 x)\n"
              "1 dvk-long-1 from 0: a.c " +
                  deep +
                  " (ann 200 d)\n"
                  "2 dvk-long-2 from 0: a.c " +
                  deeper +
                  " (ann 300 e)\n"
                  "refs/heads/" +
                  long_branch +
                  ": 0\n"
                  "refs/heads/fix: 0\n"
                  "refs/tags/dvk-long-1-tag: 0\n"
                  "refs/tags/fix-tag-2: 0\n"
                  "refs/tags/fix-tag: 0\n"
                  "refs/tags/main-tag: 0\n"
                  "refs/tags/rel-tag: 0\n"
                  "refs/tags/v1: 0\n"
                  "refs/heads/rel: 0\n");
    EXPECT_EQ(
        err,
        "dvktest warning: branch " + deep_line +
            " has a name too long for git; it goes to dvk-long-1\n"
            "dvktest warning: branch " +
            deeper_line +
            " has a name too long for git; it goes to dvk-long-2\n"
            "dvktest warning: symbolic name " +
            long_branch +
            " is a branch's name too; its tag is left out\n"
            "dvktest warning: symbolic name dvk-long-1 is a branch's name too; its tag goes to dvk-long-1-tag\n"
            "dvktest warning: symbolic name fix is a branch's name too; its tag goes to fix-tag-2\n"
            "dvktest warning: symbolic name main is a branch's name too; its tag goes to main-tag\n"
            "dvktest warning: symbolic name rel is a branch's name too; its tag goes to rel-tag\n");
}

// --- generated histories -----------------------------------------------------------

// A generated revision as a file's revision in a tree: 0 for none, else the
// plan's revision + 1.
struct TreeIds {
    std::vector<std::uint32_t> first;  // each file's first revision in the plan
    std::uint32_t of(std::size_t file, std::int64_t revision) const
    {
        return revision < 0 ? 0 : first[file] + static_cast<std::uint32_t>(revision) + 1;
    }
    // The generated revision of a tree's entry for the file, or -1.
    std::int64_t revision(std::size_t file, std::uint32_t entry) const
    {
        return entry == 0 ? -1 : static_cast<std::int64_t>(entry - 1 - first[file]);
    }
};

// A file's revisions on a line, as they were made one from another: the
// trunk's, or a branch's after the revision it sprouts from.
std::vector<std::int64_t> chain(const GeneratedHistory& h, int line, std::size_t file)
{
    std::vector<std::int64_t> revisions;
    if (line == 0) {
        for (std::size_t r : h.files[file].trunk) revisions.push_back(static_cast<std::int64_t>(r));
        return revisions;
    }
    const GeneratedBranch& branch = h.branches[static_cast<std::size_t>(line)];
    revisions.push_back(branch.sprout[file]);
    for (std::size_t r : branch.revisions[file]) revisions.push_back(static_cast<std::int64_t>(r));
    return revisions;
}

// Plans a generated history and checks its shape:
// - every revision is in exactly one check-in's commit, of its own line,
//   with revisions of one author and log dated within the window of the
//   commit's date, which is the earliest of them;
// - each file such a commit changes goes from exactly the revision that the
//   new one was made from;
// - a branch's first check-in grows from a tree with every file of the
//   branch at the revision it sprouts from, set by a commit of its own only
//   where needed;
// - in plain histories each check-in is one commit of its own, and the files
//   it leaves alone are at the revisions it saw, unless a check-in of the
//   same second came between, which nothing in the archives orders.
void expect_planned_shape(std::uint64_t seed)
{
    const GeneratedHistory h = generate_history(seed);
    SCOPED_TRACE("seed " + std::to_string(seed) + (h.plain ? " (plain)" : ""));
    ExportPlan plan;
    TreeIds ids;
    std::vector<std::pair<std::size_t, std::size_t>>
        origin;  // each plan revision's file and revision
    for (std::size_t f = 0; f < h.files.size(); ++f) {
        ids.first.push_back(static_cast<std::uint32_t>(plan.revisions.size()));
        for (std::size_t r = 0; r < h.files[f].revisions.size(); ++r) origin.emplace_back(f, r);
        add_file(plan, export_file(h, f));
    }
    PlannedExport planned = plan_export(plan, generated_window);
    const std::vector<PlannedCommit>& commits = planned.commits;

    std::map<std::string, int> line_of_ref = {{"refs/heads/main", 0}};
    for (std::size_t b = 1; b < h.branches.size(); ++b)
        line_of_ref["refs/heads/" + h.branches[b].name] = static_cast<int>(b);
    std::vector<std::vector<std::uint32_t>> trees(commits.size());
    std::map<std::string, std::size_t> last_on_ref;
    std::map<std::string, bool> started;
    std::vector<std::int64_t> owner(plan.revisions.size(), -1);
    for (std::size_t i = 0; i < commits.size(); ++i) {
        const PlannedCommit& c = commits[i];
        std::int64_t parent = c.parent;
        if (parent < 0 && last_on_ref.count(c.ref) != 0)
            parent = static_cast<std::int64_t>(last_on_ref[c.ref]);
        ASSERT_LT(parent, static_cast<std::int64_t>(i));
        ASSERT_EQ(line_of_ref.count(c.ref), 1u) << c.ref;
        const int line = line_of_ref[c.ref];
        std::vector<std::uint32_t> before = parent >= 0
                                                ? trees[static_cast<std::size_t>(parent)]
                                                : std::vector<std::uint32_t>(h.files.size(), 0);
        trees[i] = before;
        last_on_ref[c.ref] = i;
        ASSERT_FALSE(c.changes.empty()) << "commit " << i;
        for (std::size_t k = 0; k < c.changes.size(); ++k) {
            const auto& [file, revision] = c.changes[k];
            if (k > 0) {
                EXPECT_LT(c.changes[k - 1].first, file)
                    << "commit " << i << " changes a file twice";
            }
            trees[i][file] = revision + 1;
        }

        // A branch without check-ins has a commit of its own only when no
        // commit holds its sprouts.
        if (c.kind != PlannedCommit::Kind::check_in) {
            ASSERT_GT(line, 0) << "commit " << i;
            EXPECT_FALSE(started[c.ref])
                << "commit " << i << " starts " << c.ref << " after its check-ins";
            for (const auto& [file, revision] : c.changes) {
                EXPECT_EQ(revision + 1,
                          ids.of(file, h.branches[static_cast<std::size_t>(line)].sprout[file]))
                    << "commit " << i << " sets " << h.files[file].path << " elsewhere";
                EXPECT_NE(before[file], revision + 1)
                    << "commit " << i << " sets " << h.files[file].path << " for nothing";
            }
            continue;
        }
        if (line > 0 && !started[c.ref]) {
            started[c.ref] = true;
            const GeneratedBranch& branch = h.branches[static_cast<std::size_t>(line)];
            for (std::size_t f = 0; f < h.files.size(); ++f) {
                if (branch.sprout[f] < 0) continue;
                EXPECT_EQ(before[f], ids.of(f, branch.sprout[f]))
                    << c.ref << " starts with " << h.files[f].path << " elsewhere (commit " << i
                    << ")";
            }
        }
        std::int64_t earliest = INT64_MAX;
        for (const auto& [file, revision] : c.changes) {
            const auto [f, r] = origin[revision];
            const GeneratedRevision& made = h.files[f].revisions[r];
            const GeneratedCheckIn& check_in = h.check_ins[made.check_in];
            EXPECT_EQ(owner[revision], -1) << h.files[f].path << " " << made.number << " twice";
            owner[revision] = static_cast<std::int64_t>(i);
            EXPECT_EQ(made.line, line) << h.files[f].path << " " << made.number << " on " << c.ref;
            EXPECT_EQ(before[file], ids.of(f, made.base))
                << "commit " << i << " makes " << h.files[f].path << " " << made.number
                << " from another revision";
            EXPECT_EQ(plan.authors[c.author], check_in.author) << "commit " << i;
            EXPECT_EQ(plan.logs[c.log], check_in.log) << "commit " << i;
            EXPECT_LE(c.time, made.time) << "commit " << i;
            EXPECT_LE(made.time - c.time, generated_window) << "commit " << i;
            earliest = std::min(earliest, made.time);
        }
        EXPECT_EQ(c.time, earliest) << "commit " << i;
        if (::testing::Test::HasFailure()) return;
    }
    for (std::size_t r = 0; r < owner.size(); ++r)
        EXPECT_GE(owner[r], 0) << h.files[origin[r].first].path << " "
                               << h.files[origin[r].first].revisions[origin[r].second].number
                               << " is in no commit";
    if (!h.plain || ::testing::Test::HasFailure()) return;

    for (std::size_t x = 0; x < h.check_ins.size(); ++x) {
        const GeneratedCheckIn& check_in = h.check_ins[x];
        auto commit = static_cast<std::size_t>(
            owner[ids.of(check_in.made[0].first,
                         static_cast<std::int64_t>(check_in.made[0].second)) -
                  1]);
        for (const auto& [f, r] : check_in.made)
            EXPECT_EQ(owner[ids.of(f, static_cast<std::int64_t>(r)) - 1],
                      static_cast<std::int64_t>(commit))
                << "check-in " << x << " split";
        EXPECT_EQ(commits[commit].changes.size(), check_in.made.size())
            << "check-in " << x << " shares commit " << commit;
        for (std::size_t f = 0; f < h.files.size(); ++f) {
            bool made = std::any_of(check_in.made.begin(), check_in.made.end(),
                                    [&](const auto& m) { return m.first == f; });
            if (made || check_in.saw[f] == -2) continue;
            std::int64_t held = ids.revision(f, trees[commit][f]);
            if (held == check_in.saw[f]) continue;
            std::vector<std::int64_t> revisions = chain(h, check_in.line, f);
            auto at = [&](std::int64_t r) {
                return r < 0 ? std::int64_t{-1}
                             : static_cast<std::int64_t>(
                                   std::find(revisions.begin(), revisions.end(), r) -
                                   revisions.begin());
            };
            std::int64_t from = std::min(at(held), at(check_in.saw[f]));
            std::int64_t to = std::max(at(held), at(check_in.saw[f]));
            ASSERT_LT(to, static_cast<std::int64_t>(revisions.size()))
                << "check-in " << x << " has " << h.files[f].path << " of another line";
            for (std::int64_t k = from + 1; k <= to; ++k) {
                const GeneratedRevision& between = h.files[f].revisions[static_cast<std::size_t>(
                    revisions[static_cast<std::size_t>(k)])];
                EXPECT_EQ(h.check_ins[between.check_in].time, check_in.time)
                    << "check-in " << x << " sees " << h.files[f].path << " "
                    << (held < 0 ? std::string("none")
                                 : h.files[f].revisions[static_cast<std::size_t>(held)].number)
                    << " in commit " << commit << ", not what it saw";
            }
        }
    }
}

TEST(ExportPlan, GeneratedHistoriesKeepTheirShape)
{
    for (std::uint64_t seed = 1; seed <= 1000 && !HasFailure(); ++seed) expect_planned_shape(seed);
}

}  // namespace
}  // namespace dvk::test
