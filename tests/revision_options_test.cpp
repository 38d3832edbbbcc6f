// The -r, -k and -V words that the programs share, and the expansion modes
// by name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "lib/records.h"
#include "lib/revision_options.h"
#include "lib/version.h"
#include "tests/support/saved_globals.h"

namespace dvk {
namespace {

using testing::ExitedWithCode;
using testing::StrEq;

// Each of the five modes is checked both ways, name to mode and mode back to the same name, so
// lookup and naming cannot disagree.
TEST(ExpandModes, NamesAndLookupAgree)
{
    const std::pair<std::string_view, ExpandMode> names[] = {
        {"kv", ExpandMode::kv}, {"kvl", ExpandMode::kvl}, {"k", ExpandMode::k},
        {"v", ExpandMode::v},   {"o", ExpandMode::o},
    };
    for (const auto& [name, mode] : names) {
        EXPECT_EQ(lookup_expand_mode(name), mode) << name;
        EXPECT_EQ(expand_mode_name(mode), name) << name;
    }
    // An archive string may hold a NUL; only the whole text names a mode.
    const std::string_view bad_names[] = {
        "", "K", "kvv", "kv ", std::string_view("kv\0l", 4), std::string_view("k\0", 2)};
    // Any text that is not exactly a mode name gives std::nullopt; "kv\0l" with length 4 matches
    // neither "kv" nor "kvl", and a trailing blank or a different case is refused too.
    for (std::string_view bad : bad_names) EXPECT_EQ(lookup_expand_mode(bad), std::nullopt) << bad;
}

TEST(RevisionOptions, RevisionsUpToTheLimitAndEmptyTextsIgnored)
{
    // A default RevisionOptions takes two revisions, as the fatal third call below shows; empty
    // texts are skipped without counting, so four calls with two empty leave a count of 2.
    RevisionOptions two;
    take_revision(two, "");
    take_revision(two, "1.2");
    take_revision(two, "");
    take_revision(two, "rel");
    EXPECT_EQ(two.revision_count, 2);
    EXPECT_STREQ(two.revisions[0], "1.2");
    EXPECT_STREQ(two.revisions[1], "rel");
    // A third nonempty revision goes past the limit and exits with code 2 after the error and the
    // "aborted" line.
    EXPECT_EXIT(take_revision(two, "1.3"), ExitedWithCode(2),
                StrEq("dvktest error: too many revision numbers\ndvktest aborted\n"));

    // With a limit of one, the slot after the only revision stays null, and a second revision is
    // fatal.
    RevisionOptions one = revision_options(1);
    take_revision(one, "1.1");
    EXPECT_EQ(one.revisions[1], nullptr);
    EXPECT_EXIT(take_revision(one, "1.2"), ExitedWithCode(2),
                StrEq("dvktest error: too many revision numbers\ndvktest aborted\n"));
}

TEST(RevisionOptions, ExpansionAndVersionWordsAreKeptWhole)
{
    test::SavedGlobals saved;
    RevisionOptions options;
    // Before any word is taken, both words hold filler_argument rather than null, and no mode is
    // set.
    EXPECT_STREQ(options.expand_word, filler_argument);
    EXPECT_STREQ(options.version_word, filler_argument);
    EXPECT_EQ(options.expand_mode, std::nullopt);

    // The mode is what follows the word's first two characters, wherever
    // the k stands in a cluster of letters.
    take_expand_mode(options, "-kkvl", "");
    EXPECT_EQ(options.expand_mode, ExpandMode::kvl);
    EXPECT_STREQ(options.expand_word, "-kkvl");
    take_expand_mode(options, "-qkv", "");
    EXPECT_EQ(options.expand_mode, ExpandMode::kv);
    EXPECT_STREQ(options.expand_word, "-qkv");

    take_version(options, "-V4");
    EXPECT_STREQ(options.version_word, "-V4");
    EXPECT_EQ(settings.version_offset, -1);
}

TEST(RevisionOptions, BadWordsAreFatalWithTheUsage)
{
    const struct {
        const char* word;
        const char* err;
    } cases[] = {
        {"-k", "dvktest error: unknown option: -k\nusage: x\ndvktest aborted\n"},
        {"-kx", "dvktest error: unknown option: -kx\nusage: x\ndvktest aborted\n"},
        {"-kkvl ", "dvktest error: unknown option: -kkvl \nusage: x\ndvktest aborted\n"},
    };
    // Each bad word exits with code 2, and the usage text given as the third argument follows the
    // message; "-kkvl " fails because the whole rest of the word, blank included, must name a
    // mode.
    for (const auto& c : cases) {
        RevisionOptions options;
        EXPECT_EXIT(take_expand_mode(options, c.word, "\nusage: x"), ExitedWithCode(2),
                    StrEq(c.err))
            << c.word;
    }
    RevisionOptions options;
    // -V takes only values from 3 to 5; 9 is fatal with that range in the message.
    EXPECT_EXIT(take_version(options, "-V9"), ExitedWithCode(2),
                StrEq("dvktest error: -V9 out of range 3..5\ndvktest aborted\n"));
}

TEST(RevisionOptions, OneLetterWordsThatTheProgramsShare)
{
    test::SavedGlobals saved;
    RevisionOptions options;
    settings.quiet_mode = false;
    // A word that is taken returns true: -q sets quiet mode and its remainder is still taken as a
    // revision, -r takes a revision, -k a mode and -V a version.
    EXPECT_TRUE(take_revision_option_word(options, "-q1.2", "\nusage"));
    EXPECT_TRUE(settings.quiet_mode);
    EXPECT_TRUE(take_revision_option_word(options, "-rrel", "\nusage"));
    EXPECT_TRUE(take_revision_option_word(options, "-kk", "\nusage"));
    EXPECT_TRUE(take_revision_option_word(options, "-V5", "\nusage"));
    EXPECT_STREQ(options.revisions[0], "1.2");
    EXPECT_STREQ(options.revisions[1], "rel");
    EXPECT_EQ(options.expand_mode, ExpandMode::k);
    EXPECT_STREQ(options.expand_word, "-kk");
    EXPECT_STREQ(options.version_word, "-V5");
    // Letters a program gives its own meaning are left to it.
    for (const char* word : {"-p", "-p1.3", "-h", "-x", "-"})
        EXPECT_FALSE(take_revision_option_word(options, word, "\nusage")) << word;
    // The refused words changed nothing, so "-p1.3" added no third revision and the count stays 2.
    EXPECT_EQ(options.revision_count, 2);
}

}  // namespace
}  // namespace dvk
