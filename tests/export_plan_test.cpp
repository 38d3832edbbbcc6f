// Planning the export from plain file histories: which revisions make one
// commit, where branches start and what their first commit sets, where tags
// and further names point, and when a tag needs a commit of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/export_plan.h"
#include "tests/support/capture.h"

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
    for (const Rev& r : shape.revisions) file.revisions.push_back({r.number, r.time, r.author, r.log, 0});
    for (const LineShape& l : shape.lines) {
        ExportFile::Line line;
        line.name = l.name;
        line.depth = *l.sprout == '\0' ? 1 : 3;
        for (const char* number : l.revisions) line.revisions.push_back(index_of(shape, number));
        if (*l.sprout != '\0') line.sprout = index_of(shape, l.sprout);
        file.lines.push_back(line);
    }
    for (const auto& [name, number] : shape.tags) file.tags.emplace_back(name, index_of(shape, number));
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
        for (const auto& [file, revision] : c.changes) shown += " " + plan.paths[file] + " " + plan.revisions[revision].number;
        std::string log = plan.logs[c.log];
        for (char& ch : log)
            if (ch == '\n') ch = '|';
        shown += " (" + plan.authors[c.author] + " " + std::to_string(c.time) + " " + log + ")\n";
    }
    for (const PlannedRef& r : planned.refs) shown += r.ref + ": " + std::to_string(r.commit) + "\n";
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
         {{"a.c", {{"1.1", 100, "ann", "x"}, {"1.1.1.1", 300, "ann", "f"}},
           {{"main", {"1.1"}, ""}, {"fix", {"1.1.1.1"}, "1.1"}}},
          {"b.c", {{"1.1", 100, "bob", "x"}, {"1.2", 200, "bob", "y"}}, {trunk12, {"fix", {}, "1.1"}}}},
         60,
         "0 main: a.c 1.1 (ann 100 x)\n"
         "1 main: b.c 1.1 (bob 100 x)\n"
         "2 main: b.c 1.2 (bob 200 y)\n"
         "3 fix from 1: a.c 1.1.1.1 (ann 300 f)\n"},
        // A branch of a branch waits for the branch it grows from, whatever
        // the names' order.
        {"a branch of a branch",
         {{"a.c", {{"1.1", 100, "ann", "x"}, {"1.1.1.1", 200, "ann", "b"}, {"1.1.1.1.1.1", 300, "ann", "c"}},
           {{"main", {"1.1"}, ""}, {"zed", {"1.1.1.1"}, "1.1"}, {"alpha", {"1.1.1.1.1.1"}, "1.1.1.1"}}}},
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
    const FileShape a = {"a.c", {{"1.1", 100, "ann", "x"}}, {{"main", {"1.1"}, ""}, {"fix", {}, "1.1"}}, {},
                        {{"other", "fix"}, {"again", "main"}}};
    const FileShape b = {"b.c", {{"1.1", 100, "ann", "x"}}, {{"main", {"1.1"}, ""}, {"other", {}, "1.1"}}, {},
                        {{"again", "main"}, {"fix2", "other"}, {"fix2", "main"}}};
    std::string shown;
    std::string err = captured_stderr([&] { shown = describe({a, b}, 60); });
    EXPECT_EQ(shown,
              "0 main: a.c 1.1 b.c 1.1 (ann 100 x)\n"
              "refs/heads/fix: 0\n"
              "refs/heads/other: 0\n"
              "refs/heads/again: 0\n"
              "refs/heads/fix2: 0\n");
    EXPECT_EQ(err,
              "dvktest warning: symbolic name other, another name of branch fix, names another branch too; left out\n"
              "dvktest warning: symbolic name fix2, another name of branch main, names another branch too; left out\n");
}

}  // namespace
}  // namespace dvk::test
