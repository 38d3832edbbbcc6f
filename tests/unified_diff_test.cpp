// Unified diffs from an edit script's changes, both ways between the two
// texts, against what "diff -u" prints for the same texts: hunks joined and
// split by the lines between changes, ranges at the start and end of a text
// and of one line or none, lines without a final newline, and commands that
// touch.
#include <gtest/gtest.h>

#include <string>

#include "lib/archive_reader.h"
#include "lib/history_walk.h"
#include "lib/records.h"
#include "lib/revision_text.h"
#include "lib/unified_diff.h"
#include "tests/support/archive_text.h"
#include "tests/support/saved_globals.h"

namespace dvk::test {
namespace {

using UnifiedDiff = GlobalsTest;

struct Made {
    std::string head;     // the text the script was applied to
    std::string text;     // the text it made
    std::string forward;  // the diff from the head's text to the made one
    std::string backward;
};

std::string whole(const RevisionText& text)
{
    std::string all;
    auto collect = [&](const Line& line) { all.append(line.text, line.length); };
    visit_lines(text, collect);
    return all;
}

ScriptChanges changes;

void take(WalkedRevision& revision, const RevisionText& text, void* context)
{
    Made& made = *static_cast<Made*>(context);
    if (revision.base == nullptr) {
        made.head = whole(text);
        return;
    }
    made.text = whole(text);
    append_unified_diff(made.forward, changes, text, DiffDirection::Forward, "old", "new");
    append_unified_diff(made.backward, changes, text, DiffDirection::Backward, "old", "new");
}

// Applies `script` to `head` (revision 1.1 of a two-revision trunk) and
// makes the diffs both ways.
Made make(const std::string& head, const std::string& script)
{
    release_revision_texts();
    start_archive_text(trunk_archive({head, script}));
    read_admin_header();
    read_delta_tree();
    Made made;
    WalkRequest request;
    request.changes = &changes;
    History history;
    EXPECT_TRUE(walk_history(history, take, &made, request));
    close_archive();
    return made;
}

std::string diff_u(const ScratchDir& dir, const std::string& old_text, const std::string& new_text)
{
    dir.write("old", old_text);
    dir.write("new", new_text);
    RunResult r = run(find_on_path("diff").string(), {"-u", "-L", "old", "-L", "new", "old", "new"},
                      {.cwd = dir.path()});
    EXPECT_EQ(r.status, old_text == new_text ? 0 : 1) << r.err;
    return r.out;
}

std::string numbered(int first, int last)
{
    std::string text;
    for (int i = first; i <= last; ++i) text += std::to_string(i) + "\n";
    return text;
}

TEST_F(UnifiedDiff, WhatDiffPrintsForTheSameTexts)
{
    const std::string twenty = numbered(1, 20);
    const struct {
        std::string head;
        std::string script;
    } cases[] = {
        // Six unchanged lines between two changes: one hunk; seven: two.
        {twenty, "d4 1\nd11 1\n"},
        {twenty, "d4 1\nd12 1\n"},
        {twenty, "a3 1\nx\na10 1\ny\n"},
        {twenty, "a3 1\nx\na11 1\ny\n"},
        // At the first and last lines, and near them.
        {twenty, "d1 1\na1 1\none\n"},
        {twenty, "d2 1\nd19 2\n"},
        {twenty, "a0 2\nx\ny\na20 1\nz\n"},
        // Ranges of one line and of none.
        {"only\n", "d1 1\na1 1\nother\n"},
        {"a\nb\n", "d1 2\n"},
        {"", "a0 2\nx\ny\n"},
        {"", "a0 1\nx\n"},
        // Lines without a final newline, changed or as context.
        {"1\n2\n3\n4", "d2 1\n"},
        {"1\n2\n3\n4", "d4 1\na4 1\nfour"},
        {"1\n2\n3\n4\n", "a4 1\nfive"},
        // Commands that touch, or an insertion inside a deletion: one change.
        {numbered(1, 5), "d2 3\na2 1\nX\n"},
        {numbered(1, 5), "d2 3\na4 1\nX\n"},
        {numbered(1, 9), "a2 1\nX\nd3 2\n"},
        {numbered(1, 9), "d2 1\nd3 1\na4 2\nX\nY\n"},
        // Many changes, some joined and some not.
        {numbered(1, 60), "d2 1\na5 1\nX\nd9 3\na20 1\nY\nd27 1\nd34 1\na41 1\nZ\nd50 11\n"},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        Made made = make(c.head, c.script);
        EXPECT_EQ(made.head, c.head);
        EXPECT_EQ(made.forward, diff_u(dir, made.head, made.text)) << c.script;
        EXPECT_EQ(made.backward, diff_u(dir, made.text, made.head)) << c.script;
    }
}

TEST_F(UnifiedDiff, NothingWhenTheScriptChangesNothing)
{
    Made made = make("a\nb\n", "");
    EXPECT_EQ(made.text, "a\nb\n");
    EXPECT_EQ(made.forward, "");
    EXPECT_EQ(made.backward, "");
}

TEST_F(UnifiedDiff, AWholeTextAgainstNothing)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a\nb",
         "--- /dev/null\n+++ f.c\t1.1\n@@ -0,0 +1,2 @@\n+a\n+b\n\\ No newline at end of file\n"},
        {"a\n", "--- /dev/null\n+++ f.c\t1.1\n@@ -0,0 +1 @@\n+a\n"},
        {"", ""},
    };
    for (const auto& [text, diff] : cases) {
        release_revision_texts();
        start_archive_text(trunk_archive({text}));
        read_admin_header();
        read_delta_tree();
        std::string out;
        History history;
        auto visit = [](WalkedRevision&, const RevisionText& made, void* context) {
            record_whole_text(made, changes);
            append_unified_diff(*static_cast<std::string*>(context), changes, made,
                                DiffDirection::Forward, "/dev/null", "f.c\t1.1");
        };
        EXPECT_TRUE(walk_history(history, visit, &out));
        EXPECT_EQ(out, diff) << text;
        close_archive();
    }
}

}  // namespace
}  // namespace dvk::test
