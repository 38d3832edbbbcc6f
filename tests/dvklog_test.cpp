// dvklog as a whole process: the example archive listed whole, by header and
// by selected revision; small archives for each field's forms; hostile
// archives and command lines that get their exact message and status 2.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/archive_text.h"
#include "tests/support/process.h"

namespace dvk::test {
namespace {

namespace fs = std::filesystem;

// A scratch folder holding a copy of the example archive, read from the source tree and written
// under DVK/hello.c%v. Each test that builds one works on its own copy, so it may change or
// overwrite the archive freely.
struct ExampleCopy {
    ScratchDir dir;
    ExampleCopy()
    {
        // The copy goes under DVK/ because the tests name it only by the working file "hello.c",
        // and dvklog reports the archive it finds as "archive: DVK/hello.c%v".
        dir.write("DVK/hello.c%v",
                  read_file(fs::path(source_dir()) / "examples" / "DVK" / "hello.c%v"));
    }
};

// Runs the built dvklog with the scratch folder as its working directory, so a bare name like
// "hello.c" resolves to DVK/hello.c%v inside that folder. The result carries the exit status,
// standard output and standard error.
RunResult dvklog(const ScratchDir& dir, const std::vector<std::string>& args)
{
    return run(program_path("dvklog"), args, {.cwd = dir.path()});
}

// The closing line of each archive's listing in the long and header-only forms. The one-line form
// (-1) never prints it, as the cases below require.
const std::string end_of_archive =
    "=============================================================================\n";

// The example's header, with its fields in this fixed order. "keyword expansion" is absent because
// the example sets no expand mode; compare the header in ShowsEachFieldInItsForms.
const std::string example_header =
    "archive: DVK/hello.c%v\n"
    "working file: hello.c\n"
    "head: 1.3\n"
    "default branch:\n"
    "locks: alice:1.3\n"
    "symbolic names: french:1.2.1 release1:1.3\n"
    "description:\n"
    "    The example of the dvk programs: a C program that greets the world.\n";

// A revision block opens with the dashed separator. "locked by" appears only on a locked revision,
// "branches" only where a branch sprouts, and "lines" only where there is a revision to count
// against, so 1.1's block has none.
const std::string example_1_3 =
    "----------------------------\n"
    "revision: 1.3\n"
    "date: 2024/05/03 10:15:00\n"
    "author: alice\n"
    "state: Exp\n"
    "locked by: alice\n"
    "lines: +1 -1\n"
    "log:\n"
    "    Exit with status 1 when the greeting cannot be written.\n";

const std::string example_1_2 =
    "----------------------------\n"
    "revision: 1.2\n"
    "date: 2024/05/02 14:30:00\n"
    "author: bob\n"
    "state: Exp\n"
    "branches: 1.2.1\n"
    "lines: +7 -3\n"
    "log:\n"
    "    Greet whoever is named on the command line.\n"
    "    The greeting itself is a constant of its own.\n";

const std::string example_1_2_1_1 =
    "----------------------------\n"
    "revision: 1.2.1.1\n"
    "date: 2024/05/04 11:00:00\n"
    "author: carol\n"
    "state: Exp\n"
    "lines: +1 -1\n"
    "log:\n"
    "    Say hello in French.\n";

const std::string example_1_2_1_2 =
    "----------------------------\n"
    "revision: 1.2.1.2\n"
    "date: 2024/05/05 16:45:00\n"
    "author: carol\n"
    "state: Exp\n"
    "lines: +1 -1\n"
    "log:\n"
    "    Greet \"le monde\" when no name is given.\n";

const std::string example_1_1 =
    "----------------------------\n"
    "revision: 1.1\n"
    "date: 2024/05/01 09:00:00\n"
    "author: alice\n"
    "state: Exp\n"
    "log:\n"
    "    Initial revision\n";

// The listing order the tests require: 1.3, then 1.2, then 1.2's branch revisions oldest first,
// then 1.1. The branch stands between the trunk revision it sprouts from and the next lower one.
const std::string example_listing = example_header + example_1_3 + example_1_2 + example_1_2_1_1 +
                                    example_1_2_1_2 + example_1_1 + end_of_archive;

// The one-line forms, in the same order: number, date, author and only the first line of the log,
// which is why 1.2's second log line is missing.
const std::string example_lines[] = {
    "1.3 2024/05/03 10:15:00 alice Exit with status 1 when the greeting cannot be written.\n",
    "1.2 2024/05/02 14:30:00 bob Greet whoever is named on the command line.\n",
    "1.2.1.1 2024/05/04 11:00:00 carol Say hello in French.\n",
    "1.2.1.2 2024/05/05 16:45:00 carol Greet \"le monde\" when no name is given.\n",
    "1.1 2024/05/01 09:00:00 alice Initial revision\n",
};

TEST(Dvklog, ListsTheExampleWholeOrItsHeader)
{
    // Argument lists paired with their exact output. -n counts in listing order, so -n2 keeps 1.3
    // and 1.2. Combined with -r it counts within the selection: -n1 -r1.2 gives 1.2, while -n0
    // gives the header alone. "-q1 -rfrench" gives the branch tip 1.2.1.2.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"hello.c"}, example_listing},
        {{"DVK/hello.c%v"}, example_listing},
        // An empty revision names none.
        {{"-q", "-r", "", "hello.c"}, example_listing},
        {{"-qr", "", "--", "hello.c"}, example_listing},
        {{"-h", "hello.c"}, example_header + end_of_archive},
        {{"-hq", "hello.c%v"}, example_header + end_of_archive},
        // The partner word is the same file: listed once.
        {{"hello.c", "DVK/hello.c%v"}, example_listing},
        {{"hello.c", "hello.c"}, example_listing + example_listing},
        // -n: the first revisions in listing order.
        {{"-n2", "hello.c"}, example_header + example_1_3 + example_1_2 + end_of_archive},
        {{"-n", "3", "hello.c"},
         example_header + example_1_3 + example_1_2 + example_1_2_1_1 + end_of_archive},
        {{"-qn", "0", "hello.c"}, example_header + end_of_archive},
        {{"-n9", "hello.c"}, example_listing},
        {{"-n0", "-r1.2", "hello.c"}, example_header + end_of_archive},
        {{"-n1", "-r1.2", "hello.c"}, example_header + example_1_2 + end_of_archive},
        // The one-line form: no header, one line per revision.
        {{"-1", "hello.c"},
         example_lines[0] + example_lines[1] + example_lines[2] + example_lines[3] +
             example_lines[4]},
        {{"--oneline", "-n2", "hello.c", "hello.c"},
         example_lines[0] + example_lines[1] + example_lines[0] + example_lines[1]},
        {{"-q1", "-rfrench", "hello.c"}, example_lines[3]},
        {{"-1", "-n0", "hello.c"}, ""},
        // The header asked for is the header, in either form.
        {{"-1h", "hello.c"}, example_header + end_of_archive},
    };
    // One copy serves every case, because dvklog only reads the archive here. args[0] goes into
    // each failure message so the cases can be told apart.
    ExampleCopy example;
    for (const auto& [args, out] : cases) {
        RunResult r = dvklog(example.dir, args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.err, "") << args[0];
        EXPECT_EQ(r.out, out) << args[0];
    }
}

TEST(Dvklog, SelectsOneRevisionAsTheOtherProgramsDo)
{
    // Selections paired with the single block expected. "1" is the trunk's highest, 1.3. A branch
    // number, or a name bound to one ("french" is 1.2.1), means the branch's latest revision,
    // 1.2.1.2. "french.1" adds a revision number to that branch, giving 1.2.1.1. Leading zeros are
    // ignored, so 01.002 is 1.2.
    const std::pair<std::string, std::string> cases[] = {
        {"1.2", example_1_2},
        {"1.1", example_1_1},
        {"1", example_1_3},
        {"release1", example_1_3},
        // A number in a gap or above the highest takes the next lower one.
        {"1.9", example_1_3},
        {"1.2.1", example_1_2_1_2},
        {"1.2.1.9", example_1_2_1_2},
        {"french", example_1_2_1_2},
        {"french.1", example_1_2_1_1},
        {"01.002", example_1_2},
    };
    ExampleCopy example;
    // Each selection is tried twice: attached as "-r1.2", and as a separate word after the -qr
    // cluster with "--" before the file name.
    for (const auto& [revision, block] : cases) {
        // The revision in -r's word or in the next one.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-r" + revision, "hello.c"},
              std::vector<std::string>{"-qr", revision, "--", "hello.c"}}) {
            // Every form must give the header, the one block and the closing line, with nothing on
            // standard error.
            RunResult r = dvklog(example.dir, args);
            EXPECT_EQ(r.status, 0) << args[0] << revision;
            EXPECT_EQ(r.err, "") << args[0] << revision;
            EXPECT_EQ(r.out, example_header + block + end_of_archive) << args[0] << revision;
        }
    }
}

// The changes of the example: a trunk revision against the one below it, a
// branch's first revision against the one it sprouts from, the first
// revision against nothing.
const std::string example_change_1_3 =
    "--- hello.c\t1.2\n"
    "+++ hello.c\t1.3\n"
    "@@ -10,5 +10,5 @@\n"
    " {\n"
    "     const char* name = argc > 1 ? argv[1] : \"world\";\n"
    "     printf(\"%s, %s\\n\", greeting, name);\n"
    "-    return 0;\n"
    "+    return ferror(stdout) ? 1 : 0;\n"
    " }\n";

// A branch's first revision is diffed against 1.2, the trunk revision its branch sprouts from.
const std::string example_change_1_2_1_1 =
    "--- hello.c\t1.2\n"
    "+++ hello.c\t1.2.1.1\n"
    "@@ -4,7 +4,7 @@\n"
    "  */\n"
    " #include <stdio.h>\n"
    " \n"
    "-static const char* greeting = \"Hello\";\n"
    "+static const char* greeting = \"Bonjour\";\n"
    " \n"
    " int main(int argc, char** argv)\n"
    " {\n";

// The first revision has nothing before it. Its change is against /dev/null, with a hunk "@@ -0,0
// +1,10 @@" that adds all ten lines.
const std::string example_change_1_1 =
    "--- /dev/null\n"
    "+++ hello.c\t1.1\n"
    "@@ -0,0 +1,10 @@\n"
    "+/* hello.c: greets the world.\n"
    "+ * $Id$\n"
    "+ */\n"
    "+#include <stdio.h>\n"
    "+\n"
    "+int main(void)\n"
    "+{\n"
    "+    printf(\"Hello, world\\n\");\n"
    "+    return 0;\n"
    "+}\n";

TEST(Dvklog, ShowsEachChangeAfterItsRevision)
{
    // With -p, each selected revision's block is followed by its diff. In the one-line form the
    // diff follows the line. With -h no revision is listed, so no diff is printed.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-p", "-r1.3", "hello.c"},
         example_header + example_1_3 + example_change_1_3 + end_of_archive},
        {{"-pr1.2.1.1", "hello.c"},
         example_header + example_1_2_1_1 + example_change_1_2_1_1 + end_of_archive},
        {{"-p", "-r1.1", "hello.c"},
         example_header + example_1_1 + example_change_1_1 + end_of_archive},
        {{"-1p", "-n1", "hello.c"}, example_lines[0] + example_change_1_3},
        {{"-p1", "-r1.1", "hello.c"}, example_lines[4] + example_change_1_1},
        {{"-ph", "hello.c"}, example_header + end_of_archive},
    };
    // The same copy serves every case. Both the first and second arguments go into failure
    // messages, because several cases share their first word.
    ExampleCopy example;
    for (const auto& [args, out] : cases) {
        RunResult r = dvklog(example.dir, args);
        EXPECT_EQ(r.status, 0) << args[0] << " " << args[1];
        EXPECT_EQ(r.err, "") << args[0] << " " << args[1];
        EXPECT_EQ(r.out, out) << args[0] << " " << args[1];
    }
    // The whole listing holds every change, each after its revision's log.
    RunResult r = dvklog(example.dir, {"-p", "hello.c"});
    // On the whole archive, each change must appear somewhere in the output. 1.1 is listed last,
    // so its change must sit between its log and the closing line.
    EXPECT_EQ(r.status, 0);
    for (const std::string* part :
         {&example_change_1_3, &example_change_1_2_1_1, &example_change_1_1})
        EXPECT_NE(r.out.find(*part), std::string::npos) << *part;
    EXPECT_NE(r.out.find(example_1_1 + example_change_1_1 + end_of_archive), std::string::npos);
}

// --- changes on generated histories ------------------------------------------------------

// A history with branches: each revision and the one it was made from.
const std::pair<std::string, std::string> made_from[] = {
    {"1.1", ""},
    {"1.2", "1.1"},
    {"1.3", "1.2"},
    {"1.4", "1.3"},
    {"1.5", "1.4"},
    {"1.6", "1.5"},
    {"1.7", "1.6"},
    {"1.8", "1.7"},
    {"1.3.1.1", "1.3"},
    {"1.3.1.2", "1.3.1.1"},
    {"1.3.1.3", "1.3.1.2"},
    {"1.3.1.2.1.1", "1.3.1.2"},
    {"1.3.1.2.1.2", "1.3.1.2.1.1"},
    {"1.3.2.1", "1.3"},
    {"1.6.1.1", "1.6"},
    {"1.6.1.2", "1.6.1.1"},
};

// Texts for that history, each made from the one before it by a few lines
// changed, added and removed at places drawn from a fixed sequence. Lines
// are all different, so that only one set of changes turns one text into
// another; or, with `repeats`, drawn from a few that recur ("}", empty
// lines), where the changes could be written many ways, with some texts
// lacking their last newline and the head empty.
std::map<std::string, std::string> generated_texts(bool repeats)
{
    // A fixed seed makes every run generate the same history, so any failure can be reproduced.
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    // Each call advances a 64-bit linear congruential state, which wraps on overflow as unsigned
    // arithmetic does. It returns the state's upper bits reduced modulo bound. A bound of 0
    // returns 0 but still advances the state.
    auto draw = [&](std::size_t bound) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return bound == 0 ? 0 : static_cast<std::size_t>(state >> 33) % bound;
    };
    unsigned fresh = 0;
    auto new_line = [&]() -> std::string {
        if (!repeats) return "line " + std::to_string(++fresh) + "\n";
        // With repeats, one of five short lines is drawn, so a diff between two texts can be
        // aligned in several ways.
        const char* const recurring[] = {"}\n", "\n", "{\n", "x = 1;\n", "return;\n"};
        return recurring[draw(5)];
    };
    // lines keeps each revision as a vector of lines so that later revisions can be edited line by
    // line. lines.at(base) relies on made_from listing every base before the revisions made from
    // it; otherwise it throws.
    std::map<std::string, std::vector<std::string>> lines;
    std::map<std::string, std::string> texts;
    for (const auto& [number, base] : made_from) {
        std::vector<std::string> text;
        if (base.empty()) {
            // The first revision gets thirty new lines.
            for (int i = 0; i < 30; ++i) text.push_back(new_line());
        } else {
            text = lines.at(base);
            // One to four edits. Each takes a position from 0 to size inclusive, so an insertion
            // can append at the end.
            for (std::size_t changes = 1 + draw(4); changes > 0; --changes) {
                auto at = static_cast<std::ptrdiff_t>(draw(text.size() + 1));
                auto size = static_cast<std::ptrdiff_t>(text.size());
                switch (draw(3)) {
                case 0:
                    // A replacement at position size falls past the last line and does nothing.
                    if (at < size) text[static_cast<std::size_t>(at)] = new_line();
                    break;
                case 1:
                    // Inserts one to three lines before position at.
                    for (std::size_t n = 1 + draw(3); n > 0; --n)
                        text.insert(text.begin() + at, new_line());
                    break;
                // Removes one to four lines starting at at, with both ends clamped to size. For
                // example, with size 30, at 28 and a draw of 3, it erases from 28 to min(30, 32) =
                // 30, two lines. At position size it erases nothing.
                default:
                    text.erase(text.begin() + std::min(at, size),
                               text.begin() +
                                   std::min(size, at + 1 + static_cast<std::ptrdiff_t>(draw(4))));
                }
            }
        }
        // The stored lines keep every newline, so a revision made from this one starts from
        // complete lines even if this text loses its last newline below.
        lines[number] = text;
        std::string whole;
        for (const std::string& line : text) whole += line;
        // The && short-circuits, so draw(4) runs only with repeats. The sequence without repeats
        // is therefore unchanged. About one text in four then loses its last newline.
        if (repeats && draw(4) == 0 && !whole.empty()) whole.pop_back();
        texts[number] = whole;
    }
    // The head 1.8 is made empty. No revision in made_from is built from 1.8, so replacing only
    // its text is enough.
    if (repeats) texts["1.8"] = "";
    return texts;
}

// Writes the history's archive with mkhistory into the folder.
void make_history(const ScratchDir& dir, const std::map<std::string, std::string>& texts)
{
    // Writes each revision's text to a file v<number> and passes one number=file pair per revision
    // to mkhistory, which builds DVK/f.c%v. An ASSERT here returns only from this function.
    fs::create_directories(dir / "DVK");
    std::vector<std::string> args = {"-o", "DVK/f.c%v"};
    for (const auto& [number, base] : made_from) {
        dir.write("v" + number, texts.at(number));
        args.push_back(number + "=v" + number);
    }
    RunResult made = run(program_path("mkhistory"), args, {.cwd = dir.path()});
    ASSERT_EQ(made.status, 0) << made.err;
}

// dvklog -1 -p on the whole archive, cut into each revision's change.
std::map<std::string, std::string> listed_changes(const ScratchDir& dir)
{
    // In the one-line form a revision's line begins with its number, a digit. Diff lines begin
    // with "-", "+", " " or "@". So a line starting with a digit opens a new entry, keyed by the
    // text before its first space, and every other line is added to the open entry.
    RunResult r = dvklog(dir, {"-1", "-p", "f.c"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::map<std::string, std::string> changes;
    std::string* current = nullptr;
    std::size_t at = 0;
    while (at < r.out.size()) {
        std::size_t end = r.out.find('\n', at);
        // The last line may lack a newline; the line then runs to the end of the output.
        end = end == std::string::npos ? r.out.size() : end + 1;
        std::string line = r.out.substr(at, end - at);
        // at is below the output size, so line is never empty and line[0] can be read.
        if (line[0] >= '0' && line[0] <= '9')
            current = &changes[line.substr(0, line.find(' '))];
        else if (current != nullptr)
            *current += line;
        at = end;
    }
    // One entry per revision of the history, sixteen in all.
    EXPECT_EQ(changes.size(), std::size(made_from));
    return changes;
}

// Each listed change must equal what `diff -u` prints between the texts that revout rebuilds for
// the revision and for its base. The labels follow dvklog's "f.c<TAB>revision" form, or
// "/dev/null" for the first revision.
TEST(Dvklog, ChangesAreWhatDiffShowsBetweenTheRebuiltTexts)
{
    ScratchDir dir;
    make_history(dir, generated_texts(false));
    std::map<std::string, std::string> changes = listed_changes(dir);
    fs::path diff = find_on_path("diff");
    ASSERT_FALSE(diff.empty());
    // The revision and its base are both rebuilt. When there is no base, an empty file named
    // "empty" stands in the base's place for diff.
    for (const auto& [number, base] : made_from) {
        for (const std::string& revision : {number, base}) {
            if (revision.empty()) {
                dir.write("empty", "");
                continue;
            }
            RunResult text =
                run(program_path("revout"), {"-q", "-p" + revision, "f.c"}, {.cwd = dir.path()});
            ASSERT_EQ(text.status, 0) << text.err;
            dir.write("rebuilt" + revision, text.out);
        }
        RunResult expected =
            run(diff.string(),
                {"-u", "-L", base.empty() ? "/dev/null" : "f.c\t" + base, "-L", "f.c\t" + number,
                 base.empty() ? "empty" : "rebuilt" + base, "rebuilt" + number},
                {.cwd = dir.path()});
        // diff exits with 1 when its inputs differ; the test requires that for every revision.
        EXPECT_EQ(expected.status, 1) << number;
        EXPECT_EQ(changes[number], expected.out) << number;
        // One revision alone gives its change the same way.
        if (number == "1.3.1.2" || number == "1.1") {
            RunResult one = dvklog(dir, {"-1p", "-r" + number, "f.c"});
            EXPECT_EQ(one.out.substr(one.out.find('\n') + 1), expected.out) << number;
        }
    }
}

// With recurring lines and missing final newlines, each change must apply with patch at fuzz 0, so
// no context may be ignored. No "offset" may be reported, so every hunk lands at its stated lines.
// The result must equal the revision's text exactly.
TEST(Dvklog, ChangesApplyWithPatchWhereLinesRecur)
{
    ScratchDir dir;
    const std::map<std::string, std::string> texts = generated_texts(true);
    make_history(dir, texts);
    std::map<std::string, std::string> changes = listed_changes(dir);
    fs::path patch = find_on_path("patch");
    ASSERT_FALSE(patch.empty());
    for (const auto& [number, base] : made_from) {
        // Applied in a folder that holds the working file as the revision it
        // was made from, exactly: without moving a hunk or leaving out context.
        ScratchDir work;
        // For the first revision no f.c exists, and the change creates it from /dev/null.
        if (!base.empty()) work.write("f.c", texts.at(base));
        // --no-backup-if-mismatch stops patch from leaving .orig files in the folder.
        RunResult patched = run(patch.string(), {"-p0", "-F0", "--no-backup-if-mismatch"},
                                {.cwd = work.path(), .stdin_text = changes[number]});
        EXPECT_EQ(patched.status, 0) << number << "\n" << patched.out << patched.err;
        EXPECT_EQ(patched.out.find("offset"), std::string::npos) << number << "\n" << patched.out;
        // A missing f.c is compared as empty text; this covers the empty head 1.8.
        EXPECT_EQ(work.exists("f.c") ? work.read("f.c") : "", texts.at(number)) << number;
    }
}

TEST(Dvklog, ARevisionNotFoundIsAnErrorAndNoListing)
{
    // Selections that name nothing in the example. 1.0 lies below the trunk's lowest revision. 3.1
    // names a trunk that does not exist. 1.1.1 asks for a branch of 1.1, which has none. 1.4.1
    // builds on a revision that does not exist.
    const std::pair<std::string, std::string> cases[] = {
        {"1.0", "revision number 1.0 too low"},
        {"0.1", "branch number 0 too low"},
        {"3.1", "branch number 3 absent"},
        {"1.2.3", "branch number 1.2.3 too high"},
        {"1.1.1", "no side branches present for 1.1"},
        {"1.4.1", "revision 1.4 absent"},
        {"nosuch", "Symbolic number nosuch is undefined."},
        {"1..2", "improper revision number: 1..2"},
    };
    ExampleCopy example;
    for (const auto& [revision, message] : cases) {
        RunResult r = dvklog(example.dir, {"-r" + revision, "hello.c"});
        // A failed selection gives status 2 and no output at all, not even the header.
        EXPECT_EQ(r.status, 2) << revision;
        EXPECT_EQ(r.err, "dvklog error: " + message + "\n") << revision;
        EXPECT_EQ(r.out, "") << revision;
    }
}

// --- small archives ---------------------------------------------------------------

RunResult dvklog_on(const ScratchDir& dir, const std::string& archive,
                    std::vector<std::string> args)
{
    // Overwrites DVK/f.c%v on each call, so one folder can serve many cases. args is taken by
    // value, so "f.c" is appended to a copy that ends up as the last argument.
    dir.write("DVK/f.c%v", archive);
    args.push_back("f.c");
    return dvklog(dir, args);
}

// A default branch, an expansion mode, two locks, an unknown phrase, a
// two-digit year, no state, and logs and a description of every shape.
const std::string shapes_archive =
    "head 1.2;\nbranch 1.1.1;\naccess ann;\nsymbols a:1.1 b:1.1.1;\nlocks ann:1.2 bob:1.1; strict;\n"
    "comment @# @;\nexpand @kvl@;\n"
    "1.2 date 2024.01.02.03.04.05; author ann; state Rel; branches; next 1.1; owner ann;\n"
    "1.1 date 99.12.31.23.59.59; author bob; state; branches 1.1.1.1; next;\n"
    "1.1.1.1 date 2024.02.01.00.00.00; author cy; state Exp; branches; next;\n"
    "desc @two lines\n\nno newline@\n"
    "1.2 log @mail@@host\n    indented\n@ text @one\ntwo\n@\n"
    "1.1 log @@ text @d2 1\n@\n"
    "1.1.1.1 log @no newline@ text @a1 2\nx\ny\n@\n";

TEST(Dvklog, ShowsEachFieldInItsForms)
{
    // "default branch" shows the archive's branch. "keyword expansion" appears because the archive
    // has an expand phrase. Each description line is indented four spaces, the empty one becomes
    // four spaces alone, and a description without a final newline still ends in one. The access
    // list and comment leader are not shown.
    const std::string header =
        "archive: DVK/f.c%v\n"
        "working file: f.c\n"
        "head: 1.2\n"
        "default branch: 1.1.1\n"
        "locks: ann:1.2 bob:1.1\n"
        "symbolic names: a:1.1 b:1.1.1\n"
        "keyword expansion: kvl\n"
        "description:\n"
        "    two lines\n"
        "    \n"
        "    no newline\n";
    const std::string listing = header +
                                "----------------------------\n"
                                "revision: 1.2\n"
                                "date: 2024/01/02 03:04:05\n"
                                "author: ann\n"
                                "state: Rel\n"
                                "locked by: ann\n"
                                "lines: +1 -0\n"
                                "log:\n"
                                "    mail@host\n"
                                "        indented\n"
                                "----------------------------\n"
                                "revision: 1.1\n"
                                "date: 1999/12/31 23:59:59\n"
                                "author: bob\n"
                                "state:\n"
                                "locked by: bob\n"
                                "branches: 1.1.1\n"
                                "log:\n"
                                "----------------------------\n"
                                "revision: 1.1.1.1\n"
                                "date: 2024/02/01 00:00:00\n"
                                "author: cy\n"
                                "state: Exp\n"
                                "lines: +2 -0\n"
                                "log:\n"
                                "    no newline\n" +
                                end_of_archive;
    // The unknown "owner ann;" phrase in 1.2's record draws this warning on standard error, yet
    // the listing goes on with status 0. -q silences it.
    const std::string warning =
        "dvklog warning: Unknown phrases like `owner ...;' are in the DVK file.\n";
    ScratchDir dir;
    RunResult r = dvklog_on(dir, shapes_archive, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, warning);
    EXPECT_EQ(r.out, listing);

    r = dvklog_on(dir, shapes_archive, {"-q", "-V4", "-r1.1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string block =
        listing.substr(listing.find("----------------------------\nrevision: 1.1\n"));
    block = block.substr(0, block.find("----------------------------\nrevision: 1.1.1.1"));
    block.replace(block.find("1999/12/31"), 10, "99/12/31");
    EXPECT_EQ(r.out, header + block + end_of_archive);
}

// An archive with an empty head lists its header fields empty, with no revision blocks, and still
// prints the closing line. Any selection then fails with "no revisions present".
TEST(Dvklog, AnArchiveWithoutRevisionsHasAHeaderOnly)
{
    const std::string empty = "head;\naccess;\nsymbols;\nlocks;\ndesc @@\n";
    ScratchDir dir;
    RunResult r = dvklog_on(dir, empty, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(
        r.out,
        "archive: DVK/f.c%v\nworking file: f.c\nhead:\ndefault branch:\nlocks:\nsymbolic names:\n"
        "description:\n" +
            end_of_archive);
    r = dvklog_on(dir, empty, {"-r1.1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "dvklog error: no revisions present\n");
    EXPECT_EQ(r.out, "");
}

TEST(Dvklog, HostileArchivesGetTheirMessageAndNoListing)
{
    // good is a two-revision trunk archive: a three-line head, and 1.1 stored as "d1 1" against
    // it. Several cases below cut or vary it.
    const std::string head = "one\ntwo\nthree\n";
    const std::string good = trunk_archive({head, "d1 1\n"});
    // Errors found while reading the archive name the archive and a line number and end with
    // "dvklog aborted". The last two cases, which concern the revision tree, have neither.
    const std::string prefix = "dvklog: DVK/f.c%v:";
    const std::string aborted = "\ndvklog aborted\n";
    const struct {
        std::string archive;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"head 1.2.1;\n", {}, prefix + "1: 1.2.1 isn't a delta number" + aborted},
        {"head;\naccess;\nsymbols;\nlocks;\nexpand @x@;\ndesc @@\n",
         {"-h"},
         prefix + "5: unknown expand mode x" + aborted},
        {good.substr(0, good.find("desc")),
         {"-h"},
         prefix + "18: missing 'desc' keyword" + aborted},
        {trunk_archive({head, "d2 1\nd1 1\n"}),
         {},
         "dvklog error: backward deletion in diff output: d1 1" + aborted},
        {trunk_archive({head, "d4294967297 1\n"}),
         {},
         prefix + "36: edit command d4294967297 1 of revision 1.1 is out of range" + aborted},
        {trunk_archive({head, "a1 3\nx\ny"}),
         {"-r1.2"},
         prefix + "38: text of revision 1.1 ends inside an insertion" + aborted},
        {good.substr(0, good.rfind("\n\n1.1")),
         {"-r1.1"},
         prefix + "30: can't find the text of revision 1.1" + aborted},
        {"head 1.2;\naccess;\nsymbols;\nlocks;\n"
         "1.2 date 2024.01.01.00.00.00; author a; state; branches; next 1.1;\n"
         "desc @@\n1.2 log @@ text @@\n",
         {},
         "dvklog error: revision 1.1 has no record in the archive\n"},
        {"head 1.2;\naccess;\nsymbols;\nlocks;\n"
         "1.2 date 2024.01.01.00.00.00; author a; state; branches; next 1.1;\n"
         "1.1 date 2024.01.01.00.00.00; author a; state; branches 1.1.1.1; next;\n"
         "1.1.1.1 date 2024.01.01.00.00.00; author a; state; branches; next 1.2;\n"
         "desc @@\n",
         {"-r1.1"},
         "dvklog error: revision 1.2 appears twice in the revision tree\n"},
    };
    // One folder serves all cases, because dvklog_on rewrites the archive each time.
    ScratchDir dir;
    for (const auto& c : cases) {
        RunResult r = dvklog_on(dir, c.archive, c.args);
        EXPECT_EQ(r.status, 2) << c.archive;
        EXPECT_EQ(r.err, c.err) << c.archive;
        EXPECT_EQ(r.out, "") << c.archive;
    }
}

// The missing archive is reported, and hello.c is still listed. "-q" after a file name is refused
// with a message but stops nothing. Any error makes the status 2.
TEST(Dvklog, AFileInErrorDoesNotStopTheOthers)
{
    ExampleCopy example;
    RunResult r = dvklog(example.dir, {"-h", "missing.c", "hello.c", "-q"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "dvklog error: DVK/missing.c%v: No such file or directory\n"
              "dvklog error: -q option is ignored after file names\n");
    EXPECT_EQ(r.out, example_header + end_of_archive);
}

// --- command line -----------------------------------------------------------------------

TEST(Dvklog, HelpAndVersionComeBeforeTheOptionGrammar)
{
    // The exact help text. The cases show --help winning over an unknown -x before it, and
    // --version before --help printing only the version.
    const std::string help =
        "dvklog usage: dvklog [-1hpq] [-n count] [-rrev] [-Vn] file ...\n"
        "\n"
        "Lists what an archive holds: its header and description, then each revision\n"
        "with its date, author, state, changed lines and log. Status 0: listed, 2: trouble.\n"
        "\n"
        "  -1, --oneline\n"
        "              one line per revision: number, date, author, first line of the log\n"
        "  -h          the archive's header and description only\n"
        "  -n count    only the first count revisions listed\n"
        "  -p          each revision's change, as a unified diff against the revision\n"
        "              it was made from\n"
        "  -q          quiet: no warning about unknown phrases in the archive\n"
        "  -rrev       only revision rev: a number, a branch or a symbolic name\n"
        "  -Vn         archive format version n (3, 4 or 5) for the dates shown\n"
        "  --          the end of the options\n"
        "  --help      print this help and exit\n"
        "  --version   print the version and exit\n";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--help"}, help},
        {{"-x", "--help", "f.c"}, help},
        {{"--version"}, "dvklog 1.0.0\n"},
        {{"-q", "--version", "--help"}, "dvklog 1.0.0\n"},
    };
    ScratchDir dir;
    for (const auto& [args, out] : cases) {
        RunResult r = dvklog(dir, args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.err, "") << args[0];
        EXPECT_EQ(r.out, out) << args[0];
    }
}

TEST(Dvklog, BadCommandLinesGetTheirMessageAndStatus2)
{
    // The usage line follows errors in the option grammar. It is absent for range and
    // count-of-revision errors, and for file errors, which also lack "aborted".
    const std::string usage = "\ndvklog usage: dvklog [-1hpq] [-n count] [-rrev] [-Vn] file ...";
    const std::string aborted = "\ndvklog aborted\n";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "dvklog error: no input file" + usage + aborted},
        {{"-h", "-q"}, "dvklog error: no input file" + usage + aborted},
        {{"-hx", "f.c"}, "dvklog error: unknown option: -hx" + usage + aborted},
        {{"--helpx", "f.c"}, "dvklog error: unknown option: --helpx" + usage + aborted},
        {{"-r1.1", "-qr1.2", "f.c"}, "dvklog error: too many revision numbers" + aborted},
        {{"-V9", "f.c"}, "dvklog error: -V9 out of range 3..5" + aborted},
        {{"-r"}, "dvklog error: -r needs following argument" + usage + aborted},
        {{"-hr"}, "dvklog error: -r needs following argument" + usage + aborted},
        // -V's value is never the next word: alone it means the newest format.
        {{"-V", "4"}, "dvklog error: DVK/4%v: No such file or directory\n"},
        // The word after -r is its value, never --help; after "--" no word
        // is an option, but a file name that begins with "-" is still refused.
        {{"-r", "--help", "f.c"}, "dvklog error: DVK/f.c%v: No such file or directory\n"},
        {{"--", "-q"}, "dvklog error: -q option is ignored after file names\n"},
        {{"-qn"}, "dvklog error: -n needs following argument" + usage + aborted},
        {{"-n", "x", "f.c"}, "dvklog error: -n x isn't a count of revisions" + usage + aborted},
        {{"-n-1", "f.c"}, "dvklog error: -n -1 isn't a count of revisions" + usage + aborted},
        {{"-n1234567890", "f.c"},
         "dvklog error: -n 1234567890 isn't a count of revisions" + usage + aborted},
        {{"--onelinex", "f.c"}, "dvklog error: unknown option: --onelinex" + usage + aborted},
        {{"f.c", "--help"},
         "dvklog error: DVK/f.c%v: No such file or directory\n"
         "dvklog error: --help option is ignored after file names\n"},
    };
    // A fresh folder per case lets the test check afterwards that a refused run created no file.
    for (const auto& [args, err] : cases) {
        ScratchDir dir;
        RunResult r = dvklog(dir, args);
        EXPECT_EQ(r.status, 2) << err;
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.out, "") << err;
        EXPECT_TRUE(dir.files().empty()) << err;
    }
}

// --- an archive changed while it is read -------------------------------------------

// A description much larger than a pipe holds: dvklog is still writing the
// listing when the test, having read its start, changes the archive. The
// listing was read whole before, but stands only if the archive does.
TEST(Dvklog, AListingIntoAnArchiveThatTheRunReadsIsRefusedBeforeAnythingIsRead)
{
    // The listing would land after the archive's last revision. The whole
    // run is checked before its first file; a working file is not read and
    // may take the listing.
    struct Case {
        // The command line for dvklog in this case.
        std::vector<std::string> args;
        // The file that standard output is aimed at.
        std::string target;
        // How standard output reaches the target: by its name, through a symbolic link, or through
        // a hard link.
        OutputRoute route;
        // Whether standard output is opened for appending. If not, the file is emptied before
        // dvklog runs.
        bool append;
        std::string err;  // empty: not refused
    };
    // Standard output aimed at the archive by name, through a symbolic link, or through a hard
    // link that the shell truncated is refused. Refusal holds even when the archive is the second
    // file of the run. Output to the working file hello.c is accepted, since it is never read.
    const Case cases[] = {
        {{"hello.c"},
         "DVK/hello.c%v",
         OutputRoute::Named,
         true,
         "standard output is DVK/hello.c%v; not listed"},
        {{"-1", "other.c", "hello.c"},
         "DVK/hello.c%v",
         OutputRoute::SymbolicLink,
         true,
         "standard output is DVK/hello.c%v; not listed"},
        {{"-h", "DVK/hello.c%v"},
         "DVK/hello.c%v",
         OutputRoute::HardLink,
         false,
         "standard output is DVK/hello.c%v; not listed (the shell has emptied DVK/hello.c%v)"},
        {{"-h", "hello.c"}, "hello.c", OutputRoute::Named, true, ""},
    };
    for (const Case& c : cases) {
        ExampleCopy example;
        example.dir.write("DVK/other.c%v", example.dir.read("DVK/hello.c%v"));
        example.dir.write("hello.c", "working text\n");
        // The target's content before the run: a refused append must leave it unchanged, and an
        // accepted listing must follow it.
        std::string target = example.dir.read(c.target);
        std::string output = output_route(example.dir, c.target, c.route);
        RunResult r =
            run(program_path("dvklog"), c.args,
                {.cwd = example.dir.path(), .stdout_file = output, .stdout_append = c.append});
        std::string shown = testing::PrintToString(c.args);
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "") << shown;
            EXPECT_EQ(r.status, 0) << shown;
            EXPECT_THAT(example.dir.read(c.target), testing::StartsWith(target + "archive:"))
                << shown;
            continue;
        }
        EXPECT_EQ(r.err, "dvklog error: " + c.err + "\ndvklog aborted\n") << shown;
        EXPECT_EQ(r.status, 2) << shown;
        // Only appending cases are compared afterwards. In the truncating case the archive is
        // already empty before dvklog starts.
        if (c.append) {
            EXPECT_EQ(example.dir.read(c.target), target) << shown;
        }
    }
}

TEST(Dvklog, AnArchiveChangedWhileTheListingGoesOutFails)
{
    // About a hundred thousand description lines make the listing far larger than a pipe holds.
    // dvklog therefore blocks while writing, which gives the test time to change the archive in
    // the middle of the run.
    std::string archive = trunk_archive({"a\nb\n", "d1 1\n"});
    std::string description;
    for (int i = 0; i < 100000; ++i) description += "about " + std::to_string(i) + "\n";
    // Replaces the seven characters "desc\n@@" of the empty description with the large one.
    archive.replace(archive.find("desc\n@@"), 7, "desc\n@" + description + "@");
    const struct {
        std::function<void(const fs::path&)> change;
        std::string message;
    } cases[] = {
        {[&](const fs::path& f) { fs::resize_file(f, archive.size() - 5); },
         "archive was cut short while it was read"},
        {[&](const fs::path& f) { write_file(f, archive + archive); },
         "archive changed while it was read"},
    };
    // Both changes are tried on the full listing and on the header-only listing. Shortening the
    // archive by five bytes must give "cut short", and doubling it must give "changed". The line
    // number in either message is matched by pattern.
    for (const auto& c : cases) {
        for (std::vector<std::string> args : {std::vector<std::string>{}, {"-h"}}) {
            ScratchDir dir;
            dir.write("DVK/f.c%v", archive);
            args.push_back("f.c");
            // When "about 0\n", the first description line, appears on standard output,
            // on_output_mark changes the archive while dvklog is still running.
            RunOptions options{.cwd = dir.path(), .output_mark = "about 0\n"};
            options.on_output_mark = [&] { c.change(dir / "DVK/f.c%v"); };
            RunResult r = run(program_path("dvklog"), args, options);
            EXPECT_THAT(r.err, testing::MatchesRegex("dvklog: DVK/f\\.c%v:[0-9]+: " + c.message +
                                                     "\ndvklog aborted\n"))
                << c.message;
            EXPECT_EQ(r.status, 2) << c.message;
        }
    }
}

// The same for the listing of a line each: enough revisions that their lines
// fill more than a pipe holds.
TEST(Dvklog, AnArchiveChangedWhileTheLinesGoOutFails)
{
    // Three thousand revisions: the first text is "a\n" and the rest are empty, so the one-line
    // listing alone exceeds a pipe.
    std::vector<std::string> texts = {"a\n"};
    texts.resize(3000, "");
    const std::string archive = trunk_archive(texts);
    ScratchDir dir;
    dir.write("DVK/f.c%v", archive);
    // Once "1.2999" has appeared on standard output, the archive is rewritten at double length
    // while the lines are still going out.
    RunOptions options{.cwd = dir.path(), .output_mark = "1.2999"};
    options.on_output_mark = [&] { write_file(dir / "DVK/f.c%v", archive + archive); };
    RunResult r = run(program_path("dvklog"), {"-1", "f.c"}, options);
    EXPECT_THAT(r.err, testing::MatchesRegex(
                           "dvklog: DVK/f\\.c%v:[0-9]+: archive changed while it was read\n"
                           "dvklog aborted\n"));
    EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace dvk::test
