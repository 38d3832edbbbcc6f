// Pairing of working and archive names: the names derived and tried, partner
// words, refused names, open failures, regular-file checks and the empty
// header of an absent archive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/char_classes.h"
#include "lib/diagnostics.h"
#include "lib/file_names.h"
#include "lib/records.h"
#include "lib/tokens.h"
#include "platform/platform.h"
#include "tests/support/archive_text.h"
#include "tests/support/capture.h"
#include "tests/support/saved_globals.h"

namespace dvk::test {
namespace {

namespace fs = std::filesystem;
using testing::ExitedWithCode;
using testing::StrEq;

// The smallest header the reader accepts: head 1.1 with no delta records. The tests check
// head_delta->number to see that the header was read.
const std::string small_archive = "head 1.1;\naccess;\nsymbols;\nlocks;\ndesc\n@@\n";

// Every name that pair_names hands to the opener, in order.
std::vector<std::string> tried;

// Logs each name before opening it for real, so tests can check which names pairing tried and in
// what order.
int recording_opener(const char* name, std::FILE*& stream)
{
    tried.emplace_back(name);
    return open_for_reading(name, stream);
}

// Fails every open with EEXIST and no stream. Pairing reports this as "is in use", as the test of
// other open failures expects.
int in_use_opener(const char* name, std::FILE*& stream)
{
    tried.emplace_back(name);
    stream = nullptr;
    return EEXIST;
}

// Opens the archive but hands out a stream whose descriptor is gone, so
// that the status query fails.
int broken_opener(const char* name, std::FILE*& stream)
{
    // Closing the descriptor under the FILE leaves a stream whose later status query fails with
    // EBADF. The fatal-error test expects exactly that failure.
    int code = open_for_reading(name, stream);
    if (stream != nullptr) close(fileno(stream));
    return code;
}

// The form of a report that names a file and the system's text for an errno value.
std::string system_error(const std::string& name, int code)
{
    return "dvktest error: " + name + ": " + std::strerror(code) + "\n";
}

// Each test runs in a scratch folder of its own as the current directory,
// since the names are relative to it.
class Pairing : public GlobalsTest {
protected:
    // Paths in the cases are relative, so each test moves into its own scratch folder. tried is
    // cleared so earlier tests leave no names behind.
    void SetUp() override
    {
        saved_directory = fs::current_path();
        fs::current_path(dir.path());
        tried.clear();
    }
    // Restores the working directory saved in SetUp.
    void TearDown() override { fs::current_path(saved_directory); }
    // Pairs words[index] the way a driver does, collecting what it printed.
    int pair(std::vector<const char*>& words, std::size_t index = 0, bool must_exist = true,
             bool output = false, Opener opener = recording_opener)
    {
        int result = 0;
        // A pointer into the caller's vector is passed, so a word that pairing takes as partner
        // shows up as nullptr there afterwards.
        printed = captured_stderr([&] {
            result = pair_names(static_cast<int>(words.size() - index), words.data() + index,
                                opener, must_exist, output);
        });
        return result;
    }
    ScratchDir dir;
    fs::path saved_directory;
    std::string printed;
};

struct PairingCase {
    // The marker "DVK=file" creates a plain file called DVK instead of an archive.
    std::vector<std::string> files;  // archives to create; "DVK=file" makes DVK a plain file
    std::vector<const char*> words;
    std::string working_name;
    // Names the opener must receive, in order. The last one is also the name of the archive that
    // was opened.
    std::vector<std::string> tried;
    bool partner_taken;
};

TEST_F(Pairing, DerivesPairsAndFindsTheArchive)
{
    // For a working name, pairing tries DVK/ in the same folder and then the archive beside the
    // file. A word ending in %v is an archive, and its working name is its base name without %v. A
    // second word becomes the partner only if it is the archive of the first word's base name, or
    // the reverse.
    const PairingCase cases[] = {
        {{"DVK/f.c%v"}, {"f.c"}, "f.c", {"DVK/f.c%v"}, false},
        {{"f.c%v"}, {"f.c"}, "f.c", {"DVK/f.c%v", "f.c%v"}, false},
        {{"src/f.c%v"}, {"src/f.c"}, "src/f.c", {"src/DVK/f.c%v", "src/f.c%v"}, false},
        {{"src/DVK/f.c%v"}, {"src/f.c"}, "src/f.c", {"src/DVK/f.c%v"}, false},
        {{"f.c%v"}, {"f.c%v"}, "f.c", {"DVK/f.c%v", "f.c%v"}, false},
        {{"DVK/f.c%v"}, {"DVK/f.c%v"}, "f.c", {"DVK/f.c%v"}, false},
        {{"src/DVK/f.c%v"}, {"src/DVK/f.c%v"}, "f.c", {"src/DVK/f.c%v"}, false},
        {{"f.c%v"}, {"f.c%v", "src/f.c"}, "src/f.c", {"DVK/f.c%v", "f.c%v"}, true},
        {{"f.c%v"}, {"src/f.c", "f.c%v"}, "src/f.c", {"DVK/f.c%v", "f.c%v"}, true},
        {{"lib/DVK/f.c%v"}, {"src/f.c", "lib/DVK/f.c%v"}, "src/f.c", {"lib/DVK/f.c%v"}, true},
        {{"DVK/f.c%v"}, {"f.c", "f.c%v"}, "f.c", {"DVK/f.c%v"}, true},
        {{"DVK/f.c%v"}, {"f.c", "g.c"}, "f.c", {"DVK/f.c%v"}, false},
        {{"DVK/f.c%v"}, {"f.c%v", "g.c"}, "f.c", {"DVK/f.c%v"}, false},
        {{"DVK/f.c%v"}, {"f.c", "src/f.c"}, "f.c", {"DVK/f.c%v"}, false},
        {{"DVK/%v%v"}, {"%v"}, "%v", {"DVK/%v%v"}, false},
        // A "DVK" that is a plain file hides no archive: the plain name is next.
        {{"DVK=file", "f.c%v"}, {"f.c"}, "f.c", {"DVK/f.c%v", "f.c%v"}, false},
        // Twelve characters and "%v" make the longest archive name.
        {{"DVK/abcdefghij.c%v"}, {"abcdefghij.c"}, "abcdefghij.c", {"DVK/abcdefghij.c%v"}, false},
    };
    // Every case gets a fresh folder, so archives from one case cannot be found by another.
    for (const auto& c : cases) {
        ScratchDir here;
        fs::current_path(here.path());
        for (const auto& file : c.files) {
            if (file == "DVK=file")
                here.write("DVK", "not a folder");
            else
                here.write(file, small_archive);
        }
        tried.clear();
        std::vector<const char*> words = c.words;
        // Copied before pairing, because the first word's slot may be cleared.
        std::string shown = c.words[0];
        int result = pair(words);
        EXPECT_EQ(result, 1) << shown;
        EXPECT_EQ(printed, "") << shown;
        EXPECT_STREQ(open_archive.working_name, c.working_name.c_str()) << shown;
        EXPECT_EQ(tried, c.tried) << shown;
        EXPECT_EQ(std::string(open_archive.name), c.tried.back()) << shown;
        EXPECT_STREQ(open_archive.header.head_delta->number, "1.1") << shown;
        if (words.size() > 1) {
            // A cleared slot is how pairing marks the second word as used.
            EXPECT_EQ(words[1] == nullptr, c.partner_taken) << shown;
            // The driver's pass for a word taken as partner does nothing.
            if (c.partner_taken) {
                close_archive();
                tried.clear();
                // The driver then reaches the cleared word. Pairing it must return 0, print
                // nothing and try no name.
                EXPECT_EQ(pair(words, 1), 0) << shown;
                EXPECT_EQ(printed, "") << shown;
                EXPECT_TRUE(tried.empty()) << shown;
            }
        }
        close_archive();
        // Moves back before here is destroyed, so the folder is not removed while it is the
        // current directory.
        fs::current_path(dir.path());
    }
}

TEST_F(Pairing, RefusesOptionsAndNamesWithBlanksOrDollar)
{
    // A leading '-' is read as a late option. For white space and '$', whichever comes first in
    // the name is reported: "a$ b" reports '$' and "a b$" reports white space.
    const std::pair<const char*, std::string> cases[] = {
        {"-q", "dvktest error: -q option is ignored after file names\n"},
        {"-", "dvktest error: - option is ignored after file names\n"},
        {"a b.c", "dvktest error: DVK file name `a b.c' contains white space\n"},
        {"a\tb.c", "dvktest error: DVK file name `a\tb.c' contains white space\n"},
        {"src/a\nb.c", "dvktest error: DVK file name `src/a\nb.c' contains white space\n"},
        {"f$.c", "dvktest error: DVK file name `f$.c' contains $\n"},
        {"s$c/f.c", "dvktest error: DVK file name `s$c/f.c' contains $\n"},
        {"a$ b", "dvktest error: DVK file name `a$ b' contains $\n"},
        {"a b$", "dvktest error: DVK file name `a b$' contains white space\n"},
    };
    for (const auto& [word, message] : cases) {
        std::vector<const char*> words = {word, "f.c"};
        // Counted against the earlier total, because the globals carry the count between cases.
        unsigned errors_before = diagnostics.error_count;
        EXPECT_EQ(pair(words), 0) << word;
        EXPECT_EQ(printed, message) << word;
        EXPECT_EQ(diagnostics.error_count - errors_before, 1u) << word;
        EXPECT_TRUE(tried.empty()) << word;
        // A refused word leaves the following word in place, unpaired.
        EXPECT_NE(words[1], nullptr) << word;
    }
    // A slot already taken as partner is skipped with no message.
    std::vector<const char*> taken = {nullptr};
    EXPECT_EQ(pair(taken), 0);
    EXPECT_EQ(printed, "");
}

TEST_F(Pairing, AbsentArchiveIsReportedUnderTheNameThatFits)
{
    std::vector<const char*> words = {"f.c"};
    // When the archive must exist, the report names the first candidate, DVK/f.c%v, even though
    // f.c%v was tried last.
    EXPECT_EQ(pair(words, 0, true), 0);
    EXPECT_EQ(printed, system_error("DVK/f.c%v", ENOENT));
    EXPECT_EQ((std::vector<std::string>{"DVK/f.c%v", "f.c%v"}), tried);
    EXPECT_EQ(open_archive.input, nullptr);
    EXPECT_EQ(diagnostics.error_count, 1u);

    // Neither demanded nor allowed: the last name tried is reported.
    tried.clear();
    EXPECT_EQ(pair(words, 0, false), 0);
    EXPECT_EQ(printed, system_error("f.c%v", ENOENT));

    // Allowing an absent archive does not change the report when the caller demands that it exist.
    settings.allow_absent_archive = true;
    EXPECT_EQ(pair(words, 0, true), 0);
    EXPECT_EQ(printed, system_error("DVK/f.c%v", ENOENT));

    // The absent archive's name is checked too, but only once it is known to
    // be missing.
    std::vector<const char*> long_name = {"abcdefghijk.c"};
    // A 13-character name plus %v would be too long, but an absent archive is reported as missing
    // before any length check.
    EXPECT_EQ(pair(long_name, 0, true), 0);
    EXPECT_EQ(printed, system_error("DVK/abcdefghijk.c%v", ENOENT));
}

TEST_F(Pairing, AbsentArchiveMayStartAnEmptyHeader)
{
    settings.allow_absent_archive = true;
    std::vector<const char*> words = {"src/f.c"};
    // -1 marks an archive that is allowed to be absent. Its name is the DVK/ candidate in the
    // working file's folder, and an empty header is set up for it.
    EXPECT_EQ(pair(words, 0, false), -1);
    EXPECT_EQ(printed, "");
    EXPECT_STREQ(open_archive.name, "src/DVK/f.c%v");
    EXPECT_EQ(open_archive.input, nullptr);
    const AdminHeader& h = open_archive.header;
    EXPECT_EQ(h.head_delta, nullptr);
    EXPECT_EQ(h.access_entries, nullptr);
    EXPECT_EQ(h.strict_flag, 1);
    // For a .c working file the default comment leader is " * ", and the token stream is already
    // at its end.
    EXPECT_EQ(std::string(h.comment_leader.text, h.comment_leader.length), " * ");
    EXPECT_EQ(token_kind(), TokenEnd);
}

TEST_F(Pairing, OtherOpenFailuresAreReportedWithoutASecondTry)
{
    // A link that leads nowhere fails with an error other than "no such
    // file"; the archive beside the working file is then not looked at.
    fs::create_directory("DVK");
    // The link's target is resolved inside DVK, so DVK/f.c%v points at itself and opening it fails
    // with ELOOP.
    fs::create_symlink("f.c%v", "DVK/f.c%v");
    dir.write("f.c%v", small_archive);
    std::vector<const char*> words = {"f.c"};
    EXPECT_EQ(pair(words), 0);
    EXPECT_EQ(printed, system_error("DVK/f.c%v", ELOOP));
    // Only ENOENT moves on to the next candidate, so the real f.c%v beside the working file is
    // never tried.
    EXPECT_EQ(tried, std::vector<std::string>{"DVK/f.c%v"});

    // EEXIST from the opener is reported in words rather than with the system's text.
    EXPECT_EQ(pair(words, 0, true, false, in_use_opener), 0);
    EXPECT_EQ(printed, "dvktest error: DVK file DVK/f.c%v is in use\n");
}

TEST_F(Pairing, ArchiveMustBeARegularFile)
{
    // One refusal is a folder at the DVK/ path and the other a FIFO, passed directly as an archive
    // word.
    fs::create_directories("DVK/f.c%v");
    ASSERT_EQ(mkfifo("g.c%v", 0600), 0);
    const std::pair<const char*, std::string> cases[] = {{"f.c", "DVK/f.c%v"}, {"g.c%v", "g.c%v"}};
    for (const auto& [word, name] : cases) {
        std::vector<const char*> words = {word};
        EXPECT_EQ(pair(words), 0) << word;
        EXPECT_EQ(printed, "dvktest error: " + name + " isn't a regular file -- ignored\n") << word;
        // The stream stays open for the driver to close.
        EXPECT_NE(open_archive.input, nullptr) << word;
        close_archive();
    }
}

// The name is 13 characters plus %v. The header has already been read when the length is refused,
// as the check of head_delta below shows.
TEST_F(Pairing, TooLongArchiveNameIsReportedAfterReadingTheHeader)
{
    dir.write("DVK/abcdefghijk.c%v", small_archive);
    std::vector<const char*> words = {"abcdefghijk.c"};
    EXPECT_EQ(pair(words), 0);
    EXPECT_EQ(printed, "dvktest error: DVK file name DVK/abcdefghijk.c%v is too long\n");
    EXPECT_NE(open_archive.input, nullptr);
    // The stream and header stay in place after the refusal.
    EXPECT_STREQ(open_archive.header.head_delta->number, "1.1");
}

// An archive found by listing its folder is opened by its name of any
// length; every other refusal of the pairing holds for it.
TEST_F(Pairing, AListedArchiveIsTakenWhateverTheLengthOfItsName)
{
    dir.write("DVK/archive_reader.cpp%v", small_archive);
    int result = 0;
    printed = captured_stderr(
        [&] { result = open_listed_archive("DVK/archive_reader.cpp%v", recording_opener); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(tried, std::vector<std::string>{"DVK/archive_reader.cpp%v"});
    EXPECT_STREQ(open_archive.name, "DVK/archive_reader.cpp%v");
    EXPECT_STREQ(open_archive.header.head_delta->number, "1.1");
    close_archive();

    // White space and absence are still refused for a listed name; only the length limit is
    // lifted.
    const std::pair<const char*, std::string> refused[] = {
        {"DVK/a long name.c%v",
         "dvktest error: DVK file name `DVK/a long name.c%v' contains white space\n"},
        {"DVK/absent_for_good.c%v", system_error("DVK/absent_for_good.c%v", ENOENT)},
    };
    for (const auto& [name, message] : refused) {
        printed = captured_stderr([&] { result = open_listed_archive(name, recording_opener); });
        EXPECT_EQ(result, 0) << name;
        EXPECT_EQ(printed, message) << name;
    }
}

TEST_F(Pairing, OutputOptionIgnoresAPartnerWord)
{
    dir.write("f.c%v", small_archive);
    // The same pair in both orders: either way src/f.c is the working name, and the warning names
    // it.
    const std::vector<const char*> cases[] = {{"f.c%v", "src/f.c"}, {"src/f.c", "f.c%v"}};
    for (const auto& c : cases) {
        std::vector<const char*> words = c;
        EXPECT_EQ(pair(words, 0, true, true), 1) << c[0];
        EXPECT_EQ(printed, "dvktest warning: Option -p is set; ignoring output file src/f.c\n")
            << c[0];
        close_archive();
    }
    std::vector<const char*> alone = {"f.c"};
    // A single word has no partner to ignore, so nothing is printed.
    EXPECT_EQ(pair(alone, 0, true, true), 1);
    EXPECT_EQ(printed, "");
}

TEST_F(Pairing, FatalArchiveAndStatusErrors)
{
    // The header lacks "symbols", so the reader stops at its third line, "locks;", which the
    // message gives as :3.
    dir.write("DVK/f.c%v", "head;\naccess;\nlocks;\n");
    std::vector<const char*> words = {"f.c"};
    // A header error is fatal: the process exits with code 2 and prints the file:line message and
    // "aborted".
    EXPECT_EXIT(pair_names(1, words.data(), open_for_reading, true, false), ExitedWithCode(2),
                StrEq("dvktest: DVK/f.c%v:3: missing 'symbols' keyword\ndvktest aborted\n"));
    // A failed status query on the opened archive is fatal too, reported with the EBADF text.
    EXPECT_EXIT(pair_names(1, words.data(), broken_opener, true, false), ExitedWithCode(2),
                StrEq("dvktest error: DVK/f.c%v: " + std::string(std::strerror(EBADF)) +
                      "\ndvktest aborted\n"));
}

// A clean file after one in error must not inherit its errors, and each ends
// with its archive closed.
TEST_F(Pairing, EachFileArgumentTellsOnlyItsOwnErrorsAndClosesItsArchive)
{
    dir.write("DVK/f.c%v", small_archive);
    // The pass with an error runs first, so the clean pass shows that start_file_step resets the
    // count to 0.
    for (bool with_error : {true, false}) {
        start_file_step();
        EXPECT_EQ(diagnostics.error_count, 0u) << with_error;
        std::vector<const char*> words = {"f.c"};
        ASSERT_EQ(pair(words), 1) << with_error;
        ASSERT_NE(open_archive.input, nullptr) << with_error;
        if (with_error) captured_stderr([] { report_error("no revisions present"); });
        // finish_file_step returns whether that file had errors, and it closes the archive in both
        // cases.
        EXPECT_EQ(finish_file_step(), with_error);
        EXPECT_EQ(open_archive.input, nullptr) << with_error;
    }
}

TEST_F(Pairing, WorkingFileMustBeRegularWhenItExists)
{
    dir.write("f.c", "text\n");
    fs::create_directory("d");
    // A missing working file passes, and only an existing file that is not regular is refused.
    const std::pair<const char*, int> cases[] = {{"f.c", 1}, {"absent.c", 1}, {"d", 0}};
    for (const auto& [name, expected] : cases) {
        open_archive.working_name = name;
        int result = -1;
        std::string err = captured_stderr([&] { result = check_working_file(); });
        EXPECT_EQ(result, expected) << name;
        std::string message =
            expected ? "" : std::string("dvktest error: ") + name + " isn't a regular file\n";
        EXPECT_EQ(err, message) << name;
    }
    for (const char* name : {"f.c", "d"}) {
        open_archive.working_name = name;
        int fd = -1;
        // Opening a directory for reading succeeds on POSIX, so the check on the descriptor is
        // what refuses d.
        ASSERT_EQ(platform::open_descriptor(name, platform::OpenMode::Read, fd), 0) << name;
        int result = -1;
        captured_stderr([&] { result = check_open_working_file(fd); });
        // The check on a descriptor gives 1 for the regular file and 0 for the directory.
        EXPECT_EQ(result, std::strcmp(name, "f.c") == 0 ? 1 : 0) << name;
        platform::close_descriptor(fd);
    }
}

using EmptyHeader = GlobalsTest;

TEST_F(EmptyHeader, CommentLeaderFollowsTheSuffix)
{
    // The leader follows the suffix after the last '.' of the base name, with case mattering: ".c"
    // gives " * " and ".C" gives "// ". An unknown suffix such as ".cpp", an empty one, or none
    // gives "# ". The dot in "src.d" is not taken, and "a.b.h" uses ".h".
    const std::pair<const char*, const char*> cases[] = {
        {"f.c", " * "},           {"x.C", "// "},     {"x.CC", "// "},        {"x.c++", "// "},
        {"x.cl", ";;; "},         {"x.cmf", "C "},    {"x.el", "; "},         {"x.f", "c "},
        {"x.me", ".\\\" "},       {"x.pl", "% "},     {"x.a", "-- "},         {"x.tex", "% "},
        {"x.y", " * "},           {"makefile", "# "}, {"x.cpp", "# "},        {"x.", "# "},
        {"src.d/makefile", "# "}, {"a.b.h", " * "},   {"src/x.lisp", ";;; "},
    };
    for (const auto& [name, leader] : cases) {
        open_archive.input = nullptr;
        open_archive.working_name = name;
        // Zeroed before each call, so the check below sees start_empty_header set it to 1.
        open_archive.header.strict_flag = 0;
        start_empty_header();
        const CountedText& text = open_archive.header.comment_leader;
        EXPECT_EQ(std::string(text.text, text.length), leader) << name;
        EXPECT_EQ(open_archive.header.strict_flag, 1) << name;
    }
}

TEST(NameParts, AfterLastAndTakePartner)
{
    const char* path = "a/b/c";
    // after_last returns the position just past the last separator, or the start when there is
    // none. For "a/" it returns the terminating null.
    EXPECT_EQ(after_last(path, '/'), path + 4);
    EXPECT_EQ(after_last(path, 'x'), path);
    const char* trailing = "a/";
    EXPECT_EQ(after_last(trailing, '/'), trailing + 2);

    const char* derived = "f.c%v";
    const char* next[] = {"lib/f.c%v"};
    // With a count of 0, no word is examined and the derived name comes back, even though next[0]
    // would match.
    EXPECT_EQ(take_partner(0, next, derived), derived);
    EXPECT_STREQ(next[0], "lib/f.c%v");
    const char* other[] = {"f.c%vx"};
    // "f.c%vx" is not the derived name, so the slot is left alone and the derived name comes back.
    EXPECT_EQ(take_partner(1, other, derived), derived);
    EXPECT_STREQ(other[0], "f.c%vx");
    const char* word = next[0];
    // "lib/f.c%v" ends in the derived name after its last '/', so that word is returned and its
    // slot is cleared.
    EXPECT_EQ(take_partner(1, next, derived), word);
    EXPECT_EQ(next[0], nullptr);
}

}  // namespace
}  // namespace dvk::test
