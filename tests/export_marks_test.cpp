// The marks record read from its text: what is refused and why, and what is
// read back as it was written.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "lib/diagnostics.h"
#include "lib/export_marks.h"
#include "tests/support/capture.h"

namespace dvk {
namespace {

using test::captured_stderr;

// The digest and the ids have fixed widths of 64 and 40 characters; the refused cases below cut
// one character from a copy or swap in a 'g' to break them.
const std::string digest(64, 'd');
const std::string id_1(40, '1');
const std::string id_2(40, '2');
const std::string id_3(40, '3');

// Two files, one commit that brings both, a ref, a login.
const std::string good =
    "dvkexport marks 2\noptions o 0\nlast 3\n"
    "r 1 2 " +
    digest +
    " 1.1 src/a file.c\n"
    "r 3 2 " +
    digest +
    " 1.1 b.c\n"
    "c 2 refs/heads/main 1 3\n"
    "m 1 " +
    id_1 + "\nm 2 " + id_2 + "\nm 3 " + id_3 +
    "\n"
    "ref " +
    id_2 +
    " refs/heads/main\n"
    "a jo Jo Doe <jo@example.org>\n";

// Swaps the first occurrence of from in good for to; from must occur in good, since a failed find
// gives npos and replace then throws std::out_of_range.
std::string replaced(const std::string& from, const std::string& to)
{
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
}

// Returns whether the parse succeeded along with what it printed to stderr; the error count is set
// back to 0 after each parse so every case starts from none.
std::pair<bool, std::string> parsed(const std::string& text, ExportMarks& marks)
{
    bool read = false;
    std::string err = captured_stderr([&] { read = parse_export_marks(text, "REC", marks); });
    diagnostics.error_count = 0;
    return {read, err};
}

// Round trip: writing the parsed record must give back good byte for byte. exported_blob gives
// mark 1 for the path at 1.1 and 0 for a revision the record lacks.
TEST(ExportMarksText, ReadsBackWhatWasWritten)
{
    ExportMarks marks;
    ASSERT_EQ(parsed(good, marks), std::make_pair(true, std::string()));
    EXPECT_EQ(export_marks_text(marks), good);
    EXPECT_EQ(exported_blob(marks, "src/a file.c", "1.1"), 1u);
    EXPECT_EQ(exported_blob(marks, "b.c", "1.2"), 0u);
    EXPECT_EQ(marks.identities.at("jo"), "Jo Doe <jo@example.org>");
}

// Each fault is reported under the name given, at its line where a line
// alone shows it.
TEST(ExportMarksText, RefusesWhatDvkexportCannotHaveWritten)
{
    const std::string at_line = ": not a line of a marks file of dvkexport\n";
    const std::string not_as_written = "REC is not as dvkexport wrote it: ";
    const std::string anew = "; export into a new repository\n";
    const std::pair<std::string, std::string> bad[] = {
        {good.substr(0, good.size() - 1), "REC:11" + at_line},
        {replaced("last 3\n", "last 3\nlast 3\n"), "REC:4" + at_line},
        {replaced("r 3 2 " + digest + " 1.1 b.c", "r 3 2 " + digest + " 1.1 src/a file.c"),
         "REC:5" + at_line},
        {replaced("r 3 2 " + digest, "r 3 2 " + digest.substr(1)), "REC:5" + at_line},
        {replaced("r 3 2 ", "r 3 x "), "REC:5" + at_line},
        {replaced("m 3 " + id_3, "m 3 " + id_3.substr(1) + "g"), "REC:9" + at_line},
        {replaced("ref " + id_2 + " refs/heads/main", "ref " + id_2 + " refs/heads/a b"),
         "REC:10" + at_line},
        {replaced("c 2 refs/heads/main 1 3", "c 2"), "REC:6" + at_line},
        {replaced("a jo ", "b jo "), "REC:11" + at_line},
        {replaced("r 3 2 ", "r 3 1 "),
         not_as_written + "a revision is brought by a mark that is no commit" + anew},
        {replaced("m 3 " + id_3 + "\n", ""), not_as_written + "a mark has no id in git" + anew},
        {replaced("m 3 ", "m 3 " + id_3 + "\nm 4 "),
         not_as_written + "an id belongs to no mark" + anew},
    };
    // Each case parses into fresh marks, and its text is printed on failure to show which case
    // broke.
    for (const auto& [text, err] : bad) {
        ExportMarks marks;
        EXPECT_EQ(parsed(text, marks), std::make_pair(false, "dvktest error: " + err)) << text;
    }
}

}  // namespace
}  // namespace dvk
