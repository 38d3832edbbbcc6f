// revout as a whole process: every revision of the example, the progress
// lines, the working file, the expansion mode and values that its options
// choose, and hostile archives that must give an error and no text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "tests/support/archive_text.h"
#include "tests/support/process.h"

namespace dvk::test {
namespace {

namespace fs = std::filesystem;

// A scratch copy of the example: hello.c and DVK/hello.c%v.
struct ExampleCopy {
    ScratchDir dir;
    ExampleCopy()
    {
        // Reads the example from the source tree, so every expected text below must match that
        // archive and working file byte for byte.
        fs::path examples = fs::path(source_dir()) / "examples";
        // The archive sits under DVK/ with the %v suffix, which is where revout looks when it is
        // given hello.c, as the progress line checked below shows.
        dir.write("DVK/hello.c%v", read_file(examples / "DVK" / "hello.c%v"));
        // The working file is copied too, so that -r can be shown to refuse to overwrite it, and
        // so that naming hello.c still works.
        dir.write("hello.c", read_file(examples / "hello.c"));
    }
};

// The lines that 1.2 and 1.3 share between their header comment and their return line; both texts
// are built from this, so an edit to the example's middle lines changes only this one string.
const std::string example_1_2_body =
    " * Report bugs to <bugs@example.org>.\n"
    " */\n"
    "#include <stdio.h>\n"
    "\n"
    "static const char* greeting = \"Hello\";\n"
    "\n"
    "int main(int argc, char** argv)\n"
    "{\n"
    "    const char* name = argc > 1 ? argv[1] : \"world\";\n"
    "    printf(\"%s, %s\\n\", greeting, name);\n";

// Revision 1.1 as revout prints it by default, with $Id$ expanded to the archive name, revision,
// date, author and state.
const std::string example_1_1 =
    "/* hello.c: greets the world.\n"
    " * $Id: hello.c%v 1.1 2024/05/01 09:00:00 alice Exp $\n"
    " */\n"
    "#include <stdio.h>\n"
    "\n"
    "int main(void)\n"
    "{\n"
    "    printf(\"Hello, world\\n\");\n"
    "    return 0;\n"
    "}\n";

const std::string example_1_2 =
    "/* hello.c: greets the world, or whoever is named.\n"
    " * $Id: hello.c%v 1.2 2024/05/02 14:30:00 bob Exp $\n" +
    example_1_2_body + "    return 0;\n}\n";

// 1.3 is the head: the empty revision, the symbol release1 and the bare trunk number 1 all print
// it in the cases below, and 1.2 and 1.1 are rebuilt from it.
const std::string example_1_3 =
    "/* hello.c: greets the world, or whoever is named.\n"
    " * $Id: hello.c%v 1.3 2024/05/03 10:15:00 alice Exp $\n" +
    example_1_2_body + "    return ferror(stdout) ? 1 : 0;\n}\n";

// Replaces only the first occurrence. If `from` is missing, find returns npos and
// std::string::replace throws std::out_of_range, so every `from` passed here must occur in the
// text.
std::string replace(std::string text, const std::string& from, const std::string& to)
{
    text.replace(text.find(from), from.size(), to);
    return text;
}

// The branch 1.2.1 grows from 1.2: its first revision is 1.2's text with its own $Id$ values and
// another greeting.
const std::string example_1_2_1_1 = replace(
    replace(example_1_2, "1.2 2024/05/02 14:30:00 bob", "1.2.1.1 2024/05/04 11:00:00 carol"),
    "\"Hello\"", "\"Bonjour\"");
// The second branch revision builds on the first: a new revision and date in $Id$, and another
// default name. Printing it therefore needs both forward branch scripts, applied in order.
const std::string example_1_2_1_2 =
    replace(replace(example_1_2_1_1, "1.2.1.1 2024/05/04 11:00:00", "1.2.1.2 2024/05/05 16:45:00"),
            "\"world\"", "\"le monde\"");

struct RevisionCase {
    std::string revision;  // as given after -p; empty for none
    std::string text;
};

TEST(Revout, PrintsEveryRevisionOfTheExampleExactly)
{
    const RevisionCase cases[] = {
        {"1.1", example_1_1},          {"1.2", example_1_2},
        {"1.3", example_1_3},          {"", example_1_3},
        {"release1", example_1_3},     {"1", example_1_3},
        {"1.2.1.1", example_1_2_1_1},  {"1.2.1.2", example_1_2_1_2},
        {"1.2.1", example_1_2_1_2},    {"french", example_1_2_1_2},
        {"french.1", example_1_2_1_1},
    };
    // One copy serves every case, because -p only reads the archive and writes to standard output.
    ExampleCopy example;
    for (const auto& c : cases) {
        // Each case runs once through the working file's name and once through the archive's own
        // path; both must reach the same archive and give the same text.
        for (const char* name : {"hello.c", "DVK/hello.c%v"}) {
            // With -q the progress lines are kept off stderr, so err must be empty. An empty
            // revision makes the argument a bare "-p", which selects the head.
            RunResult r = run(program_path("revout"), {"-q", "-p" + c.revision, name},
                              {.cwd = example.dir.path()});
            EXPECT_EQ(r.status, 0) << c.revision << " " << name;
            EXPECT_EQ(r.err, "") << c.revision << " " << name;
            EXPECT_EQ(r.out, c.text) << c.revision << " " << name;
        }
    }
}

TEST(Revout, TellsWhatItDoesUnlessQuiet)
{
    ExampleCopy example;
    // Without -q, revout names the archive, the destination and the revision on stderr, while the
    // text still goes to standard output.
    RunResult r = run(program_path("revout"), {"-p1.2", "hello.c"}, {.cwd = example.dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "DVK/hello.c%v  -->  standard output\nrevision 1.2\n");
    EXPECT_EQ(r.out, example_1_2);
}

TEST(Revout, WritesAMissingWorkingFileAndNeverOverwritesOne)
{
    ExampleCopy example;
    // Removing the working file first lets -r write it. The second run below finds it present and
    // must fail.
    fs::remove(example.dir / "hello.c");
    // -r writes the working file instead of standard output, so out stays empty.
    RunResult r = run(program_path("revout"), {"-r1.1", "hello.c"}, {.cwd = example.dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "DVK/hello.c%v  -->  hello.c\nrevision 1.1\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(example.dir.read("hello.c"), example_1_1);

    // The second run asks for another revision. Status 2 and the unchanged 1.1 text show that the
    // existing file was left as it was.
    r = run(program_path("revout"), {"-q", "-r1.3", "hello.c"}, {.cwd = example.dir.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "revout error: working file hello.c exists; not overwritten\n");
    EXPECT_EQ(example.dir.read("hello.c"), example_1_1);
}

// --- small archives ---------------------------------------------------------------

RunResult revout_on(const ScratchDir& dir, const std::string& archive,
                    std::vector<std::string> args)
{
    // Every call rewrites the same DVK/f.c%v, so cases that share one ScratchDir each run against
    // only their own archive.
    dir.write("DVK/f.c%v", archive);
    // The file name goes after all the options, in the order the usage line gives.
    args.push_back("f.c");
    // PWD is set to the scratch directory along with cwd. The full archive path expected for
    // $Source$ and $Header$ is then built from dir's path.
    return run(program_path("revout"), args,
               {.cwd = dir.path(), .env = {{"PWD", dir.path().string()}}});
}

struct HostileCase {
    std::string archive;
    std::string revision;
    std::string err;
};

// The messages of every malformed text are unit cases of the rebuilding;
// here, that whatever stops the rebuilding or the selection leaves no text.
TEST(Revout, HostileArchivesGiveAnErrorAndNoText)
{
    // A three-line head and a one-line deletion make the well-formed base, and each case breaks it
    // in one way.
    const std::string head = "one\ntwo\nthree\n";
    const std::string good = trunk_archive({head, "d1 1\n"});
    const std::string prefix = "revout: DVK/f.c%v:";
    const std::string end = "\nrevout aborted\n";
    // The rebuilding errors carry the archive line where the bad text was found. The backward
    // deletion and the absent branch come from elsewhere and carry no line. The absent branch also
    // has no "revout aborted" line.
    const HostileCase cases[] = {
        {trunk_archive({head, "d4 1\n"}), "1.1",
         prefix + "36: edit command d4 1 of revision 1.1 is out of range" + end},
        {trunk_archive({head, "d4294967297 1\n"}), "1.1",
         prefix + "36: edit command d4294967297 1 of revision 1.1 is out of range" + end},
        {trunk_archive({head, "d2 1\nd1 1\n"}), "1.1",
         "revout error: backward deletion in diff output: d1 1" + end},
        {trunk_archive({head, "a1 3\nx\ny"}), "1.1",
         prefix + "38: text of revision 1.1 ends inside an insertion" + end},
        {good.substr(0, good.rfind("\n\n1.1")), "1.1",
         prefix + "30: can't find the text of revision 1.1" + end},
        {good, "2.1", "revout error: branch number 2 absent\n"},
    };
    // One ScratchDir serves all the cases, since revout_on overwrites the archive each time.
    ScratchDir dir;
    for (const auto& c : cases) {
        RunResult r = revout_on(dir, c.archive, {"-q", "-p" + c.revision});
        EXPECT_EQ(r.status, 2) << c.archive;
        EXPECT_EQ(r.err, c.err) << c.archive;
        // -p writes to standard output, so an empty out shows that no part of the text went out
        // before the error.
        EXPECT_EQ(r.out, "") << c.archive;
    }
}

// A tree that reaches a revision twice gives no revision one path from the
// head: revout refuses it as the listing does, whichever revision is asked
// for, and prints nothing.
TEST(Revout, RefusesATreeThatReachesARevisionTwice)
{
    // Builds one delta-tree record with a two-digit year. The branches and next lists are passed
    // in as raw strings, so that loops and repeats can be written directly.
    auto record = [](const std::string& number, const std::string& branches,
                     const std::string& next) {
        return number + "\ndate 99.01.01.00.00.00; author joe; state Exp;\nbranches " + branches +
               ";\nnext " + next + ";\n\n";
    };
    // Builds a revision's empty log and its text in @-quoted form. The body is not doubled, so it
    // must hold no "@".
    auto text = [](const std::string& number, const std::string& body) {
        return "\n" + number + "\nlog\n@@\ntext\n@" + body + "@\n";
    };
    // Empty access, symbols and locks phrases, so that only the head and the records differ from
    // case to case.
    const std::string header = "access;\nsymbols;\nlocks;\n\n";
    const struct {
        std::string archive;
        std::string repeated;
    } cases[] = {
        // The trunk loops back to the head.
        {"head 1.3;\n" + header + record("1.3", "", "1.2") + record("1.2", "", "1.1") +
             record("1.1", "", "1.3") + "desc\n@@\n" + text("1.3", "c\n") +
             text("1.2", "d1 1\na1 1\nb\n") + text("1.1", "d1 1\na1 1\na\n"),
         "1.3"},
        // A branch goes on into the trunk.
        {"head 1.2;\n" + header + record("1.2", "", "1.1") + record("1.1", "1.1.1.1", "") +
             record("1.1.1.1", "", "1.2") + "desc\n@@\n" + text("1.2", "b\n") +
             text("1.1", "d1 1\na1 1\na\n") + text("1.1.1.1", "d1 1\na1 1\nx\n"),
         "1.2"},
        // Two revisions have one branch.
        {"head 1.2;\n" + header + record("1.2", "1.1.1.1", "1.1") + record("1.1", "1.1.1.1", "") +
             record("1.1.1.1", "", "") + "desc\n@@\n" + text("1.2", "b\n") +
             text("1.1", "d1 1\na1 1\na\n") + text("1.1.1.1", "d1 1\na1 1\nx\n"),
         "1.1.1.1"},
        // A revision is its own next.
        {"head 1.1;\n" + header + record("1.1", "", "1.1") + "desc\n@@\n" + text("1.1", "a\n"),
         "1.1"},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        // The same three argument lists go to every archive: the head, the trunk's first revision,
        // and a branch revision with -q. The message must name the repeated revision in each case.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-p"}, {"-p1.1"}, {"-q", "-p1.1.1.1"}}) {
            RunResult r = revout_on(dir, c.archive, args);
            EXPECT_EQ(r.status, 2) << c.archive << args[0];
            EXPECT_EQ(r.err, "revout error: revision " + c.repeated +
                                 " appears twice in the revision tree\n")
                << c.archive << args[0];
            EXPECT_EQ(r.out, "") << c.archive << args[0];
        }
    }
}

// --- keywords -----------------------------------------------------------------------

const std::string keyword_text =
    "$Author$ $Date$ $DVKfile$ $Revision$ $State$\n"
    "$Source$\n"
    "$Id$\n"
    "$Header$\n"
    "$Locker$ $Name$\n"
    "$Revision: 9.9 old $ $Foo$ $Id $Id: unclosed\n"
    " * $Log$\n"
    "end\n";

// Revision 1.2 (locked by joe, bound to the name rel) holds keyword_text;
// 1.1 has a two-digit year and no state.
std::string keyword_archive(const std::string& expand)
{
    // Tabs separate keywords from values, and the symbol and lock stand on lines of their own. The
    // expand phrase is spliced in after the comment phrase, which is empty for the default mode.
    // 1.1's script deletes all eight lines of keyword_text and adds two.
    return "head\t1.2;\naccess;\nsymbols\n\trel:1.2;\nlocks\n\tjoe:1.2; strict;\ncomment\t@ * @;\n" +
           expand +
           "\n\n1.2\ndate\t2024.05.01.12.00.01;\tauthor ann;\tstate Exp;\nbranches;\nnext\t1.1;\n"
           "\n1.1\ndate\t99.12.31.23.59.59;\tauthor bob;\tstate ;\nbranches;\nnext\t;\n"
           "\n\ndesc\n@@\n"
           "\n\n1.2\nlog\n@Second revision.\nWith two lines.\n@\ntext\n@" +
           keyword_text +
           "@\n"
           "\n\n1.1\nlog\n@First.\n@\ntext\n@d1 8\na8 2\n$Id$ $Date$\n$State$ $Locker$\n@\n";
}

struct KeywordCase {
    std::vector<std::string> args;
    std::string expand;  // the archive's expand phrase
    std::string text;    // with SOURCE for the archive's full path
    bool whole = true;   // the whole output, or lines found in it
};

TEST(Revout, ExpandsKeywordsPerMode)
{
    // $Log$ expands to the revision line, then each log line after the comment leader " * " taken
    // from the archive's comment phrase. The final leader line loses its trailing space.
    const std::string log =
        " * Revision 1.2  2024/05/01 12:00:01  ann\n * Second revision.\n * With two lines.\n *\n";
    // The default mode leaves $Locker$ empty even though joe holds 1.2, while -kkvl puts joe into
    // $Locker$, $Id$ and $Header$. "$Foo$" and the unclosed "$Id" are always left as stored, but
    // the stale "$Revision: 9.9 old $" is rewritten. The archive's own mode k gives the -kk form,
    // and -kv given on the command line overrides it.
    const KeywordCase cases[] = {
        {{"-p"},
         "",
         "$Author: ann $ $Date: 2024/05/01 12:00:01 $ $DVKfile: f.c%v $ $Revision: 1.2 $ $State: Exp $\n"
         "$Source: SOURCE $\n"
         "$Id: f.c%v 1.2 2024/05/01 12:00:01 ann Exp $\n"
         "$Header: SOURCE 1.2 2024/05/01 12:00:01 ann Exp $\n"
         "$Locker:  $ $Name:  $\n"
         "$Revision: 1.2 $ $Foo$ $Id $Id: unclosed\n"
         " * $Log: f.c%v $\n" +
             log + "end\n"},
        {{"-p", "-kkvl"},
         "",
         "$Author: ann $ $Date: 2024/05/01 12:00:01 $ $DVKfile: f.c%v $ $Revision: 1.2 $ $State: Exp $\n"
         "$Source: SOURCE $\n"
         "$Id: f.c%v 1.2 2024/05/01 12:00:01 ann Exp joe $\n"
         "$Header: SOURCE 1.2 2024/05/01 12:00:01 ann Exp joe $\n"
         "$Locker: joe $ $Name:  $\n"
         "$Revision: 1.2 $ $Foo$ $Id $Id: unclosed\n"
         " * $Log: f.c%v $\n" +
             log + "end\n"},
        {{"-p", "-kk"},
         "",
         "$Author$ $Date$ $DVKfile$ $Revision$ $State$\n"
         "$Source$\n"
         "$Id$\n"
         "$Header$\n"
         "$Locker$ $Name$\n"
         "$Revision$ $Foo$ $Id $Id: unclosed\n"
         " * $Log$\n"
         "end\n"},
        {{"-p", "-kv"},
         "",
         "ann 2024/05/01 12:00:01 f.c%v 1.2 Exp\n"
         "SOURCE\n"
         "f.c%v 1.2 2024/05/01 12:00:01 ann Exp\n"
         "SOURCE 1.2 2024/05/01 12:00:01 ann Exp\n"
         " \n"
         "1.2 $Foo$ $Id $Id: unclosed\n"
         " * f.c%v\n" +
             log + "end\n"},
        {{"-p", "-ko"}, "", keyword_text},
        {{"-p"}, "expand\t@k@;\n", replace(keyword_text, "$Revision: 9.9 old $", "$Revision$")},
        {{"-p", "-kv"}, "expand\t@k@;\n", "\n1.2 $Foo$ $Id $Id: unclosed\n", false},
        {{"-prel"}, "", "$Locker:  $ $Name: rel $\n", false},
        {{"-p1.2"}, "", "$Locker:  $ $Name:  $\n", false},
        {{"-p1.1"},
         "",
         "$Id: f.c%v 1.1 1999/12/31 23:59:59 bob  $ $Date: 1999/12/31 23:59:59 $\n$State:  $ $Locker:  $\n"},
        {{"-p1.1", "-V4"},
         "",
         "$Id: f.c%v 1.1 99/12/31 23:59:59 bob  $ $Date: 99/12/31 23:59:59 $\n$State:  $ $Locker:  $\n"},
    };
    ScratchDir dir;
    // The full archive path; every SOURCE in a case's text is replaced with it below.
    const std::string source = (dir / "DVK/f.c%v").string();
    for (const auto& c : cases) {
        // -q comes first, so err must be empty; the case's own arguments follow it.
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = revout_on(dir, keyword_archive(c.expand), args);
        std::string shown = c.expand;
        for (auto& a : c.args) shown += " " + a;
        EXPECT_EQ(r.status, 0) << shown;
        EXPECT_EQ(r.err, "") << shown;
        std::string expected = c.text;
        // Replaces six characters, the length of "SOURCE", and repeats until none is left.
        for (std::size_t at; (at = expected.find("SOURCE")) != std::string::npos;)
            expected.replace(at, 6, source);
        // Partial cases check only the lines that tell their mode apart; the rest of the output is
        // not compared.
        if (c.whole)
            EXPECT_EQ(r.out, expected) << shown;
        else
            EXPECT_NE(r.out.find(expected), std::string::npos) << shown << "\n" << r.out;
    }
}

// --- command line -----------------------------------------------------------------------

TEST(Revout, BadCommandLinesGetTheirMessageAndStatus2)
{
    // The usage line follows only errors in the options or a missing file. Too many revision
    // numbers and -V out of range print no usage.
    const std::string usage =
        "\nrevout usage: revout [-q] [-p[rev]] [-rrev] [-kmode] [-Vn] file ...";
    // "-q -p" still has no input file, and a lone "-" is an unknown option. The last case is a
    // valid command line whose archive does not exist; it ends without "revout aborted".
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "revout error: no input file" + usage + "\nrevout aborted\n"},
        {{"-q", "-p"}, "revout error: no input file" + usage + "\nrevout aborted\n"},
        {{"-x", "f.c"}, "revout error: unknown option: -x" + usage + "\nrevout aborted\n"},
        {{"-", "f.c"}, "revout error: unknown option: -" + usage + "\nrevout aborted\n"},
        {{"-kx", "f.c"}, "revout error: unknown option: -kx" + usage + "\nrevout aborted\n"},
        {{"-p1.1", "-r1.2", "f.c"}, "revout error: too many revision numbers\nrevout aborted\n"},
        {{"-V9", "f.c"}, "revout error: -V9 out of range 3..5\nrevout aborted\n"},
        {{"f.c"}, "revout error: DVK/f.c%v: No such file or directory\n"},
    };
    for (const auto& [args, err] : cases) {
        // A fresh directory for each case, so the last check shows that the failed run wrote no
        // file of its own there.
        ScratchDir dir;
        RunResult r = run(program_path("revout"), args, {.cwd = dir.path()});
        EXPECT_EQ(r.status, 2) << err;
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.out, "") << err;
        EXPECT_TRUE(dir.files().empty()) << err;
    }
}

// --- an archive changed while it is read -------------------------------------------

// A head text much larger than a pipe holds: revout is still writing it out
// when the test, having read its first line, changes the archive.
std::string large_head()
{
    // A hundred thousand lines, about a megabyte, so revout is still writing when the first line
    // arrives.
    std::string head;
    for (int i = 0; i < 100000; ++i) head += "line " + std::to_string(i) + "\n";
    return head;
}

struct ArchiveChange {
    std::string name;
    // It receives the archive's text as well as its path, so that a change can cut the file
    // relative to its size or write a same-length variant.
    std::function<void(const fs::path&, const std::string&)> change;  // the file and its text
    std::string message;
};

const ArchiveChange archive_changes[] = {
    {"cut inside its last page",
     [](const fs::path& f, const std::string& a) { fs::resize_file(f, a.size() - 237); },
     "archive was cut short while it was read"},
    {"cut to half",
     [](const fs::path& f, const std::string& a) { fs::resize_file(f, a.size() / 2); },
     "archive was cut short while it was read"},
    // As long, another text, written over the old bytes without cutting the
    // file first: a cut, however brief, would let the reader meet the end of
    // the file and report it cut short instead.
    {"rewritten in place",
     [](const fs::path& f, const std::string& a) {
         std::string other = a;
         // Turning every '7' into '8' keeps the length but changes many lines of the large head.
         // The revision numbers 1.1 and 1.2 are untouched, so the archive stays well formed.
         std::replace(other.begin(), other.end(), '7', '8');
         overwrite_file(f, other);
     },
     "archive changed while it was read"},
};

// Whatever went out before, the run fails with the change as its reason.
TEST(Revout, PrintingIntoAnArchiveThatTheRunReadsIsRefusedBeforeAnythingIsRead)
{
    // The text would land after the archive's last revision. The whole run
    // is checked before its first file.
    struct Case {
        std::vector<std::string> args;
        // How standard output is tied to hello.c's archive: the archive's own name, a hard link to
        // it, or a symbolic link to it.
        OutputRoute route;
        // Whether standard output is opened for appending. Otherwise it is truncated before revout
        // starts, as the third message says.
        bool append;
        std::string err;  // after "revout error: "
    };
    // In the second case other.c is valid and comes first. Refusing before it is printed shows
    // that the whole run is checked up front.
    const Case cases[] = {
        {{"-p", "hello.c"},
         OutputRoute::Named,
         true,
         "standard output is DVK/hello.c%v; not printed"},
        {{"-q", "-p", "other.c", "hello.c"},
         OutputRoute::HardLink,
         true,
         "standard output is DVK/hello.c%v; not printed"},
        {{"-p1.1", "DVK/hello.c%v"},
         OutputRoute::SymbolicLink,
         false,
         "standard output is DVK/hello.c%v; not printed (the shell has emptied DVK/hello.c%v)"},
    };
    for (const Case& c : cases) {
        ExampleCopy example;
        // other.c gets its own archive, a plain copy, so the second case has a valid file ahead of
        // hello.c.
        example.dir.write("DVK/other.c%v", example.dir.read("DVK/hello.c%v"));
        std::string archive = example.dir.read("DVK/hello.c%v");
        // The path to open as standard output; per the route, it leads to hello.c's archive.
        std::string output = output_route(example.dir, "DVK/hello.c%v", c.route);
        RunResult r =
            run(program_path("revout"), c.args,
                {.cwd = example.dir.path(), .stdout_file = output, .stdout_append = c.append});
        std::string shown = testing::PrintToString(c.args);
        EXPECT_EQ(r.err, "revout error: " + c.err + "\nrevout aborted\n") << shown;
        EXPECT_EQ(r.status, 2) << shown;
        // Only an appended archive can be checked unchanged; a truncating open has already emptied
        // it before revout runs.
        if (c.append) {
            EXPECT_EQ(example.dir.read("DVK/hello.c%v"), archive) << shown;
        }
    }

    // The working file is not read: a revision printed into it is a way to
    // get that revision back.
    ExampleCopy example;
    // Standard output is the working file itself, while revout reads only the archive. The run
    // succeeds and leaves 1.1's text in hello.c.
    RunResult r =
        run(program_path("revout"), {"-q", "-p1.1", "hello.c"},
            {.cwd = example.dir.path(), .stdout_file = (example.dir / "hello.c").string()});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(example.dir.read("hello.c"), example_1_1);
}

TEST(Revout, AnArchiveChangedWhileTheRevisionGoesOutFails)
{
    // The head is large_head() and 1.1 drops its first line; printing 1.2, the head, streams the
    // large text.
    const std::string archive = trunk_archive({large_head(), "d1 1\n"});
    for (const ArchiveChange& c : archive_changes) {
        ScratchDir dir;
        dir.write("DVK/f.c%v", archive);
        RunOptions options{.cwd = dir.path(), .output_mark = "line 0\n"};
        options.on_output_mark = [&] { c.change(dir / "DVK/f.c%v", archive); };
        RunResult r = run(program_path("revout"), {"-q", "-p1.2", "f.c"}, options);
        // The archive line where the change was noticed varies, so it is matched as digits; the
        // "." in f.c is escaped for the regex.
        EXPECT_THAT(r.err, testing::MatchesRegex("revout: DVK/f\\.c%v:[0-9]+: " + c.message +
                                                 "\nrevout aborted\n"))
            << c.name;
        EXPECT_EQ(r.status, 2) << c.name;
        // The failed run must leave no new file, such as a working f.c, in the scratch directory's
        // listing.
        EXPECT_EQ(dir.files(), std::vector<std::string>{}) << c.name;
    }
}

}  // namespace
}  // namespace dvk::test
