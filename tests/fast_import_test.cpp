// The fast-import stream: its commands byte for byte, a text larger than the
// buffer, the forms of paths, signatures and ref names, and the failed write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "lib/fast_import.h"
#include "tests/support/capture.h"

namespace dvk::test {
namespace {

using testing::ExitedWithCode;
using testing::StrEq;

// Runs one blob, two commits, a reset and the stream's opening and closing through the writer, and
// compares standard output with the exact bytes git expects.
TEST(FastImport, WritesEachCommandInGitsForm)
{
    // captured_stdout runs the lambda and returns everything it wrote to standard output as one
    // string.
    std::string out = captured_stdout([] {
        start_fast_import();
        // The expected text shows this first mark as :1; the two commits that follow get :2 and
        // :3.
        std::uint64_t blob = next_mark();
        // The size is declared before any bytes arrive, so the two pieces below must add up to it:
        // 2 + 4 = 6, giving "data 6" followed by "abcd\ne".
        begin_blob(blob, 6);
        put_blob_bytes("ab", 2);
        put_blob_bytes("cd\ne", 4);
        // end_blob adds the newline that follows the six data bytes in the expected "abcd\ne\n".
        end_blob();
        // The log "Initial revision\n" is 17 bytes, hence "data 17". The last argument 0 writes no
        // from line, while the 2 of the next commit writes "from :2".
        begin_commit("refs/heads/main", next_mark(), Signature{"ann", "ann", 1714554000},
                     "Initial revision\n", 0);
        // false gives mode 100644 and true gives 100755. The path below starts with a quote, so it
        // is quoted with its inner quotes escaped.
        put_file_change("src/a.c", blob, false);
        put_file_change("\"odd\".sh", blob, true);
        end_commit();
        // Name and mail "a<b>" come out as "a_b_", because angle brackets delimit the mail in the
        // signature line. Time 0 prints as "0 +0000", and the empty log as "data 0".
        begin_commit("refs/tags/v1", next_mark(), Signature{"a<b>", "a<b>", 0}, "", 2);
        // An inline change writes "M 100644 inline" with the path, then its own data header and
        // the text "text".
        put_inline_file_change("file", "text");
        // end_commit ends each commit with a blank line, seen here after "text\n".
        end_commit();
        // A reset points the ref at mark :3 and is followed by its own blank line.
        put_reset("refs/heads/other", 3);
        // finish writes "done", which the "feature done" written by start_fast_import announces.
        finish_fast_import();
    });
    EXPECT_EQ(out,
              "feature done\n"
              "blob\nmark :1\ndata 6\nabcd\ne\n"
              "commit refs/heads/main\nmark :2\n"
              "author ann <ann> 1714554000 +0000\ncommitter ann <ann> 1714554000 +0000\n"
              "data 17\nInitial revision\n\n"
              "M 100644 :1 src/a.c\n"
              "M 100755 :1 \"\\\"odd\\\".sh\"\n\n"
              "commit refs/tags/v1\nmark :3\n"
              "author a_b_ <a_b_> 0 +0000\ncommitter a_b_ <a_b_> 0 +0000\n"
              "data 0\n\nfrom :2\n"
              "M 100644 inline file\ndata 4\ntext\n\n"
              "reset refs/heads/other\nfrom :3\n\n"
              "done\n");
}

// Small and large texts are interleaved so that a text larger than the writer's buffer falls
// between small ones. Each text must come out whole, in its own place and order.
TEST(FastImport, TextsLargerThanTheBufferKeepTheirPlace)
{
    // 700 * 1024 = 716800 bytes of 'x', and 102400 bytes of 'y' in the small text.
    const std::string big(700 * 1024, 'x');
    const std::string small(100 * 1024, 'y');
    std::string out = captured_stdout([&] {
        start_fast_import();
        // The same order is used again below to build the expected text, so mark n belongs to the
        // n-th entry.
        for (const std::string* text : {&small, &big, &small, &small}) {
            begin_blob(next_mark(), text->size());
            put_blob_bytes(text->data(), text->size());
            end_blob();
        }
        finish_fast_import();
    });
    std::string expected = "feature done\n";
    // Marks in the expected text count from 1, matching what next_mark handed out after
    // start_fast_import.
    int mark = 0;
    for (const std::string* text : {&small, &big, &small, &small})
        expected += "blob\nmark :" + std::to_string(++mark) + "\ndata " +
                    std::to_string(text->size()) + "\n" + *text + "\n";
    expected += "done\n";
    // Comparing with == instead of EXPECT_EQ keeps a failure message down to the two sizes, rather
    // than printing about a megabyte of text.
    EXPECT_TRUE(out == expected) << out.size() << " bytes instead of " << expected.size();
}

TEST(FastImport, PathsAreQuotedOnlyWhenGitWouldMisreadThem)
{
    // Blanks, backslashes, high bytes and inner quotes pass unchanged. A leading quote, tab,
    // newline, control byte or DEL makes the whole path quoted, with backslashes doubled and
    // controls in octal. The literal "nul\x01" "a\\b" is split because a \x escape consumes every
    // hex digit after it, so "\x01a" would be a single byte.
    const std::pair<std::string, std::string> cases[] = {
        {"src/a.c", "src/a.c"},
        {"with blank.c", "with blank.c"},
        {"back\\slash", "back\\slash"},
        {"caf\xe9.c", "caf\xe9.c"},
        {"mid\"quote", "mid\"quote"},
        {"\"lead", "\"\\\"lead\""},
        {"tab\there", "\"tab\\there\""},
        {"line\nfeed", "\"line\\nfeed\""},
        {"nul\x01"
         "a\\b",
         "\"nul\\001a\\\\b\""},
        {"del\x7f", "\"del\\177\""},
    };
    // The expected form is streamed with the path, so a failure names the case.
    for (const auto& [path, shown] : cases) EXPECT_EQ(stream_path(path), shown) << path;
}

TEST(FastImport, RefNamesFollowGitsRules)
{
    // Any byte outside the listed ones is allowed, including high bytes, '+', '=' and '!'. A ref
    // is refused if a part starts with '.', or ends in ".lock". It is also refused for "..", a
    // trailing '.' or '/', an empty part, "@{", a lone "@", an empty name, a blank, any of ~ ^ : ?
    // * [ \, or a control byte or DEL.
    const std::pair<const char*, bool> cases[] = {
        {"refs/heads/main", true},
        {"refs/tags/release-1_0", true},
        {"refs/tags/a+b=c!", true},
        {"refs/tags/caf\xe9", true},
        {"refs/tags/a.b", true},
        {"refs/tags/.hidden", false},
        {"refs/tags/a..b", false},
        {"refs/tags/a.lock", false},
        {"refs/tags/a.lock/b", false},
        {"refs/tags/end.", false},
        {"refs/tags/end/", false},
        {"refs/tags//double", false},
        {"refs/tags/a@{b", false},
        {"@", false},
        {"", false},
        {"refs/tags/a b", false},
        {"refs/tags/a~1", false},
        {"refs/tags/a^", false},
        {"refs/tags/a:b", false},
        {"refs/tags/a?", false},
        {"refs/tags/a*", false},
        {"refs/tags/a[b", false},
        {"refs/tags/a\\b", false},
        {"refs/tags/a\x01", false},
        {"refs/tags/a\x7f", false},
    };
    for (const auto& [ref, valid] : cases) EXPECT_EQ(is_valid_ref_name(ref), valid) << ref;

    // Git writes a ref's file under its name with ".lock" added: a part may
    // be 250 bytes long, and the whole name 1024.
    const std::string part(250, 'p');
    // "refs/" is 5 bytes, four 250-byte parts are 1000, and three slashes are 3: 1008 in all.
    const std::string four_parts =
        "refs/" + part + "/" + part + "/" + part + "/" + part;  // 1008 bytes
    // A 251-byte part fails whether it is last or in the middle. 1008 + "/" + 15 bytes = 1024
    // passes, and one byte more, 1025, fails.
    const std::pair<std::string, bool> lengths[] = {
        {"refs/tags/" + part, true},
        {"refs/tags/" + part + "p", false},
        {"refs/" + part + "p/v1", false},
        {four_parts + "/" + std::string(15, 'p'), true},
        {four_parts + "/" + std::string(16, 'p'), false},
    };
    for (const auto& [ref, valid] : lengths)
        EXPECT_EQ(is_valid_ref_name(ref), valid) << ref.size() << " bytes";
}

// Names that git takes for its own folder on some file system: a commit
// that holds one cannot be checked out and fails "git fsck".
TEST(FastImport, PathComponentsThatGitTakesForItsOwnFolder)
{
    // Refused names match ".git", "." or ".." in any letter case. They stay refused with trailing
    // dots or blanks, with a ':' stream suffix, as the short name "git~1", after a backslash used
    // as a separator, or with the listed ignorable code points mixed in. Names that only resemble
    // these, such as "git~10", "xgit~1" or ".git-x", pass.
    const std::pair<const char*, bool> cases[] = {
        {"a.c", true},
        {".gitignore", true},
        {".git-x", true},
        {".git.x", true},
        {"..git", true},
        {". git", true},
        {"git", true},
        {"git~2", true},
        {"git~10", true},
        {"git~1x", true},
        {"xgit~1", true},
        {"x:.git", true},
        {"a\\b", true},
        {"caf\xe9", true},
        // A zero-width space is not one of the code points that HFS+ ignores.
        {".g\xe2\x80\x8bit", true},
        {".", false},
        {"..", false},
        {".git", false},
        {".GIT", false},
        {".Git", false},
        {".git.", false},
        {".git ", false},
        {".git. . ", false},
        {"git~1", false},
        {"GIT~1", false},
        {"Git~1. ", false},
        {".git:", false},
        {".git::$INDEX_ALLOCATION", false},
        {"git~1:stream", false},
        {"a\\.git", false},
        {"a\\GIT~1", false},
        {"a\\.Git.\\b", false},
        {".git\\", false},
        {".g\xe2\x80\x8cit", false},              // zero-width non-joiner
        {"\xef\xbb\xbf.git", false},              // zero-width no-break space
        {".GIT\xe2\x80\x8f", false},              // right-to-left mark
        {".\xe2\x81\xafg\xe2\x80\xaait", false},  // nominal digit shapes, left-to-right embedding
        // Git reads a name only as far as it is UTF-8.
        {".git\xff", false},
        {".git\xc0\xae", false},      // an overlong "."
        {".git\xed\xa0\x80", false},  // a surrogate
        {".git\xef\xbf\xbe", false},  // U+FFFE
        {".gi\xfft", true},
    };
    // Each case is checked on its own, and the failing name is printed with the result.
    for (const auto& [name, valid] : cases) EXPECT_EQ(is_valid_path_component(name), valid) << name;
}

// /dev/full takes the open but fails every write with "No space left on device". The death test
// expects the writer to report this on standard error and exit with code 2, rather than finishing
// quietly.
TEST(FastImport, AFailedWriteIsFatal)
{
    EXPECT_EXIT(
        {
            std::freopen("/dev/full", "w", stdout);
            start_fast_import();
            finish_fast_import();
        },
        ExitedWithCode(2),
        StrEq("dvktest error: standard output: No space left on device\ndvktest aborted\n"));
}

}  // namespace
}  // namespace dvk::test
