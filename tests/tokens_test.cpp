// The archive token reader: tokens, line numbers, interned revision numbers,
// strings, unknown phrases and the identifier checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lib/buffers.h"
#include "lib/char_classes.h"
#include "lib/diagnostics.h"
#include "lib/records.h"
#include "lib/tokens.h"
#include "tests/support/archive_text.h"
#include "tests/support/capture.h"
#include "tests/support/saved_globals.h"

namespace dvk::test {
namespace {

const std::string abort_line = "\ndvktest aborted\n";

// Builds the exact stderr of a fatal archive error; for example, (3, "unexpected EOF") gives
// "dvktest: DVK/f.c%v:3: unexpected EOF" followed by the abort line.
std::string archive_fatal(unsigned line, const std::string& message)
{
    return "dvktest: DVK/f.c%v:" + std::to_string(line) + ": " + message + abort_line;
}

// Every token from the current one to the end of input, as words: "id:head",
// "num:1.5", ":", ";", "str:<content>", "end".
std::string read_all_tokens()
{
    // One buffer is reused for every string token and freed on both ways out of the loop.
    std::string shown;
    GrowBuffer content;
    for (;;) {
        switch (token_kind()) {
        case TokenIdentifier: shown += "id:" + std::string(token_text()); break;
        case TokenNumber: shown += "num:" + std::string(token_text()); break;
        case TokenColon: shown += ":"; break;
        case TokenSemicolon: shown += ";"; break;
        case TokenString: {
            CountedText text = store_string(content);
            // An empty string may come back with a null text, and a std::string cannot be built
            // from a null pointer, so it is shown as "".
            shown += "str:" + std::string(text.text == nullptr ? "" : text.text, text.length);
            break;
        }
        case TokenEnd: free_buffer(content); return shown + "end";
        // Any token kind not listed ends the listing with "?", so an unexpected kind shows up in
        // the comparison.
        default: free_buffer(content); return shown + "?";
        }
        // Tokens are separated by one space, and the reader moves on only after the current token
        // is shown.
        shown += " ";
        next_token();
    }
}

class TokenReader : public GlobalsTest {
protected:
    void start(const std::string& text) { start_archive_text(text); }
};

struct TokenCase {
    std::string input;
    std::string tokens;
};

TEST_F(TokenReader, SplitsInputIntoTokens)
{
    const TokenCase cases[] = {
        {"", "end"},
        {"head 1.5;", "id:head num:1.5 ; end"},
        {"a-b_c", "id:a-b_c end"},
        {"1..2.", "num:1..2. end"},
        {"rel1:1.3 x9", "id:rel1 : num:1.3 id:x9 end"},
        {"12abc", "num:12 id:abc end"},
        {"@a@@b@x", "str:a@b id:x end"},
        {"@@ @@@@", "str: str:@ end"},
        // Latin-1 letters start identifiers; the symbols of the upper half
        // continue them; 0xFF is a letter, not the end of input.
        {"\xE9t\xE9 \xC9T\xC9 a\xD7\xF7\xA0\xBF \xFF",
         "id:\xE9t\xE9 id:\xC9T\xC9 id:a\xD7\xF7\xA0\xBF id:\xFF end"},
        // Line ends in CR LF read as plain line feeds.
        {"head\r\n1.1\r\n;\r\n", "id:head num:1.1 ; end"},
        {"\t\v\f\b head", "id:head end"},
        // Inside a string every byte stands for itself.
        {std::string("@\0\xFF\n$,@", 7), std::string("str:\0\xFF\n$, end", 13)},
    };
    // Each case closes the archive so the next start begins with fresh reader state.
    for (const auto& c : cases) {
        start(c.input);
        EXPECT_EQ(read_all_tokens(), c.tokens) << c.input;
        close_archive();
    }
}

TEST_F(TokenReader, EveryByteEndsOrContinuesANumberWhereverItStands)
{
    // Numbers are scanned eight bytes at a time where the archive has them:
    // each byte value, after numbers of every length up to three words,
    // either continues the number (digits and periods) or ends it and is
    // the lookahead.
    for (int byte = 0; byte < 256; ++byte) {
        bool continues = (byte >= '0' && byte <= '9') || byte == '.';
        // The number follows the pattern "12.45.78.12...", with a period wherever i % 3 == 2; for
        // example, length 4 gives "12.4" and length 6 gives "12.45.".
        for (std::size_t length = 1; length <= 24; ++length) {
            std::string number;
            for (std::size_t i = 0; i < length; ++i)
                number += i % 3 == 2 ? '.' : static_cast<char>('1' + i % 9);
            // The 40 trailing spaces keep the tested byte from ever being the last byte of input.
            start(number + static_cast<char>(byte) + std::string(40, ' '));
            ASSERT_EQ(token_kind(), TokenNumber);
            std::string expected = continues ? number + static_cast<char>(byte) : number;
            ASSERT_EQ(std::string(token_text()), expected) << byte << " after " << length;
            // The reported length is checked on its own, so a length that disagrees with the text
            // also fails.
            ASSERT_EQ(token_text().size(), expected.size()) << byte << " after " << length;
            if (!continues) {
                // The lookahead is compared with a value from 0 to 255, so bytes above 127 must
                // come back as non-negative values, leaving -1 free for the end.
                ASSERT_EQ(lookahead_char(), byte) << byte << " after " << length;
            }
            close_archive();
        }
    }
}

TEST_F(TokenReader, EmptyArchiveIsAtTheEndAtOnce)
{
    start("");
    EXPECT_EQ(token_kind(), TokenEnd);
    // An empty archive gives a lookahead of -1, but no archive at all, in the next test, gives 0.
    EXPECT_EQ(lookahead_char(), -1);
}

TEST_F(TokenReader, NoArchiveLeavesTheReaderAtTheEnd)
{
    // With no input, reset_lexer must still leave a defined state: the end token and a lookahead
    // of 0.
    open_archive.input = nullptr;
    reset_lexer();
    EXPECT_EQ(token_kind(), TokenEnd);
    EXPECT_EQ(lookahead_char(), 0);
}

TEST_F(TokenReader, CountsLineFeedsAsItStepsOverThem)
{
    start("head\n\n\n1.1\n");
    // Three line feeds separate head from 1.1, so stepping onto 1.1 moves the count from 1 to 4.
    EXPECT_EQ(archive_line(), 1u);
    next_token();
    EXPECT_EQ(archive_line(), 4u);
    // The line feed after 1.1 is only the lookahead so far.
    EXPECT_EQ(lookahead_char(), '\n');
    next_token();
    EXPECT_EQ(archive_line(), 5u);
    EXPECT_EQ(token_kind(), TokenEnd);
}

TEST_F(TokenReader, CountsLineFeedsInsideStrings)
{
    start("@a\nb\n@ x");
    skip_string();
    // The two line feeds inside the string move the count from 1 to 3, and the space after the
    // closing @ is left as the lookahead.
    EXPECT_EQ(archive_line(), 3u);
    EXPECT_EQ(lookahead_char(), ' ');
    next_token();
    EXPECT_EQ(token_text(), "x");
}

TEST_F(TokenReader, BadCharactersAndReadingPastTheEndAreFatal)
{
    // Numbers never start with a period, and an underscore cannot start an identifier. "a.b" fails
    // at the period because an identifier cannot continue into a period.
    const TokenCase cases[] = {
        {"a.b", archive_fatal(1, "unknown character `.'")},
        {".5", archive_fatal(1, "unknown character `.'")},
        {"a $", archive_fatal(1, "unknown character `$'")},
        {"a\n\n,", archive_fatal(3, "unknown character `,'")},
        {"_x", archive_fatal(1, "unknown character `_'")},
        {"\xBF", archive_fatal(1, "unknown character `\xBF'")},
        {"a\x7F", archive_fatal(1, "unknown character `\x7F'")},
        {"a\x9F", archive_fatal(1, "unknown character `\x9F'")},
        {"a\x01", archive_fatal(1, "unknown character `\x01'")},
        {std::string("head\n\0", 6), archive_fatal(2, std::string("unknown character `\0'", 21))},
        {"head", archive_fatal(1, "unexpected EOF")},
        {"head\n1.1\n\n", archive_fatal(4, "unexpected EOF")},
    };
    for (const auto& c : cases) {
        // The extra next_token after the end token is what makes "head" and the other clean inputs
        // fatal with "unexpected EOF".
        EXPECT_EXIT(
            {
                start(c.input);
                read_all_tokens();
                next_token();
            },
            testing::ExitedWithCode(2), testing::StrEq(c.tokens))
            << c.input;
    }
}

TEST_F(TokenReader, VeryLongTokensAreReadWhole)
{
    // The identifier is 100001 bytes and the number is 140001 bytes, so both are far longer than
    // any small fixed buffer.
    std::string identifier = "x" + std::string(100000, 'y');
    std::string number = std::string(70000, '1') + "." + std::string(70000, '2');
    start(identifier + " " + number + ";");
    EXPECT_EQ(std::string(token_text()), identifier);
    next_token();
    ASSERT_EQ(token_kind(), TokenNumber);
    // take_number returns the Delta and also advances, which is why the semicolon is current
    // afterwards.
    EXPECT_EQ(std::string(take_number()->number), number);
    EXPECT_EQ(token_kind(), TokenSemicolon);
}

TEST_F(TokenReader, EachNumberTextHasOneDelta)
{
    // The seven numbers use only three texts; 1.1.1.1.1 and 2.1.1.1.1 differ only in their first
    // field, yet they must get different Deltas.
    start("1.2 1.1.1.1.1 1.3 2.1.1.1.1 1.2 2.1.1.1.1 1.1.1.1.1");
    Delta* seen[7];
    for (Delta*& delta : seen) delta = take_number();
    Delta* first = seen[0];
    EXPECT_STREQ(first->number, "1.2");
    EXPECT_EQ(seen[4], seen[0]);
    EXPECT_EQ(seen[5], seen[3]);
    EXPECT_EQ(seen[6], seen[1]);
    EXPECT_NE(seen[1], seen[3]);
    EXPECT_STREQ(seen[3]->number, "2.1.1.1.1");
    // A Delta named only by its number carries neutral values.
    EXPECT_EQ(first->date, nullptr);
    EXPECT_EQ(first->selected, 0);
    EXPECT_EQ(first->phrases.length, 0u);

    // A new archive starts with an empty table.
    close_archive();
    start("1.2");
    EXPECT_STREQ(take_number()->number, "1.2");
    // After close_archive and a new start, the table holds only the one number just taken.
    EXPECT_EQ(number_table_size(), 1u);
}

TEST_F(TokenReader, ManyNumbersKeepOneDeltaEach)
{
    // Enough numbers to make the table grow several times, all alike but
    // for their first field; met again in the same order, then in the
    // reverse order and every other one.
    constexpr std::size_t count = 5000;
    // The order has 5000 + 5000 + 5000 + 2500 = 17500 entries; the first pass records each Delta,
    // and every later meeting must return the same pointer.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < count; ++i) order.push_back(i);
    for (std::size_t i = 0; i < count; ++i) order.push_back(i);
    for (std::size_t i = count; i-- > 0;) order.push_back(i);
    for (std::size_t i = 0; i < count; i += 2) order.push_back(i);
    std::string numbers;
    for (std::size_t i : order) numbers += std::to_string(i) + ".1.1.1.1 ";
    start(numbers);
    std::vector<Delta*> first(count);
    for (std::size_t n = 0; n < order.size(); ++n) {
        std::size_t i = order[n];
        ASSERT_EQ(std::string(token_text()), std::to_string(i) + ".1.1.1.1") << n;
        Delta* delta = take_number();
        if (n < count) first[i] = delta;
        ASSERT_EQ(delta, first[i]) << n;
    }
    // The table ends with exactly one entry per distinct number, however often each was met.
    EXPECT_EQ(number_table_size(), count);
}

TEST_F(TokenReader, NumbersThatBeginAlikeKeepDeltasOfTheirOwn)
{
    // The number met last is tried first: one that it begins with, or that
    // begins with it, is another number.
    const std::vector<std::string> numbers = {"1.2", "1.20", "1.2",   "1.2.1", "1.2",
                                              "1",   "1.20", "1.2.1", "1"};
    std::string text;
    for (const auto& n : numbers) text += n + " ";
    start(text);
    std::map<std::string, Delta*> deltas;
    for (const auto& n : numbers) {
        ASSERT_EQ(std::string(token_text()), n);
        Delta* delta = take_number();
        ASSERT_STREQ(delta->number, n.c_str());
        // emplace keeps the first Delta stored for a text, so a repeat that returned a new Delta
        // would fail this comparison.
        EXPECT_EQ(deltas.emplace(n, delta).first->second, delta) << n;
    }
    std::set<Delta*> distinct;
    for (const auto& [n, delta] : deltas) distinct.insert(delta);
    EXPECT_EQ(distinct.size(), 4u);
}

// next_token steps over the two numbers without adding them to the table; only take_number adds
// one, and the table then holds a single entry.
TEST_F(TokenReader, NumbersSteppedOverStayOutOfTheTable)
{
    start("x 1.2 1.2");
    next_token();
    EXPECT_EQ(token_text(), "1.2");
    next_token();
    EXPECT_EQ(number_table_size(), 0u);
    Delta* delta = take_number();
    ASSERT_NE(delta, nullptr);
    EXPECT_STREQ(delta->number, "1.2");
    EXPECT_EQ(number_table_size(), 1u);
}

TEST_F(TokenReader, AcceptAndTakeAdvanceOnlyOnAMatch)
{
    start("head 1.1 ; Head access");
    // On a mismatch each call returns 0 or nullptr and leaves "head" as the current token; "hea"
    // is only a prefix and does not match.
    EXPECT_EQ(accept_token(TokenSemicolon), 0);
    EXPECT_EQ(accept_keyword("hea"), 0);
    EXPECT_EQ(take_number(), nullptr);
    EXPECT_EQ(accept_keyword("head"), 1);
    EXPECT_EQ(take_identifier(), nullptr);
    Delta* delta = take_number();
    ASSERT_NE(delta, nullptr);
    EXPECT_STREQ(delta->number, "1.1");
    EXPECT_EQ(accept_token(TokenSemicolon), 1);
    // Keywords match case and all.
    EXPECT_EQ(accept_keyword("head"), 0);
    char* name = take_identifier();
    EXPECT_STREQ(name, "Head");
    expect_keyword("access");
    EXPECT_EQ(token_kind(), TokenEnd);
}

TEST_F(TokenReader, MissingKeywordsAreFatal)
{
    EXPECT_EXIT(
        {
            start("head;\nsymbols;");
            expect_keyword("head");
            accept_token(TokenSemicolon);
            expect_keyword("access");
        },
        testing::ExitedWithCode(2), testing::StrEq(archive_fatal(2, "missing 'access' keyword")));
    EXPECT_EXIT(
        {
            start("desc\n1");
            expect_keyword_string("desc");
        },
        testing::ExitedWithCode(2),
        testing::StrEq(archive_fatal(2, "missing string after 'desc' keyword")));
}

TEST_F(TokenReader, StoresStringContentWithoutItsDelimiters)
{
    start("@a@@b@;");
    GrowBuffer buffer;
    // The buffer already holds more than "a@b", so storing the string must reuse its storage: both
    // the capacity and the data pointer stay the same.
    set_buffer(buffer, "a much longer text than the string");
    std::size_t capacity = buffer.capacity;
    char* data = buffer.data;
    CountedText text = store_string(buffer);
    EXPECT_EQ(std::string(text.text, text.length), "a@b");
    EXPECT_EQ(buffer.capacity, capacity);
    EXPECT_EQ(buffer.data, data);
    EXPECT_EQ(lookahead_char(), ';');
    // store_string leaves the string as the current token until next_token moves on.
    EXPECT_EQ(token_kind(), TokenString);
    next_token();
    EXPECT_EQ(token_kind(), TokenSemicolon);
    free_buffer(buffer);
}

TEST_F(TokenReader, StringThatEndsTheFileLeavesTheEndAsLookahead)
{
    start("@abc@");
    skip_string();
    EXPECT_EQ(lookahead_char(), -1);
    next_token();
    EXPECT_EQ(token_kind(), TokenEnd);
}

TEST_F(TokenReader, UnterminatedStringIsFatal)
{
    const TokenCase cases[] = {
        {"@abc", archive_fatal(1, "unterminated string")},
        {"@a\nb\n", archive_fatal(3, "unterminated string")},
        {"@a@@", archive_fatal(1, "unterminated string")},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                start(c.input);
                skip_string();
            },
            testing::ExitedWithCode(2), testing::StrEq(c.tokens))
            << c.input;
        EXPECT_EXIT(
            {
                start(c.input);
                GrowBuffer buffer;
                store_string(buffer);
            },
            testing::ExitedWithCode(2), testing::StrEq(c.tokens))
            << c.input;
        // Each of the three ways of reading a string must fail the same way; stdout is sent to
        // /dev/null here because copy_string_to_output writes the content it has read so far.
        EXPECT_EXIT(
            {
                // The content read so far is not this test's business.
                ASSERT_NE(std::freopen("/dev/null", "w", stdout), nullptr);
                start(c.input);
                copy_string_to_output();
            },
            testing::ExitedWithCode(2), testing::StrEq(c.tokens))
            << c.input;
    }
}

TEST_F(TokenReader, CopiesStringContentToStandardOutput)
{
    // The 10 input bytes give 5 bytes of content: x, one @ from the doubled pair, a line feed, a
    // NUL byte and 0xFF.
    start(std::string("@x@@\n\0\xFF@ y", 10));
    EXPECT_EQ(captured_stdout([] { copy_string_to_output(); }), std::string("x@\n\0\xFF", 5));
    EXPECT_EQ(lookahead_char(), ' ');
    EXPECT_EQ(archive_line(), 2u);
}

TEST_F(TokenReader, EchoGetsEveryCharacterReadButTheEnd)
{
    const std::string input = "head 1.1;\n@x@@y@ z";
    // The echo gets every byte that is read, delimiters and doubled @ included, so the output
    // equals the input exactly.
    EXPECT_EQ(captured_stdout([&] {
                  set_echo_output(stdout);
                  start(input);
                  while (token_kind() != TokenEnd) {
                      if (token_kind() == TokenString) skip_string();
                      next_token();
                  }
              }),
              input);
}

struct PhraseCase {
    std::string input;
    std::string collected;
    std::string next;  // the tokens after the phrases
};

TEST_F(TokenReader, CollectsUnknownPhrasesUpToTheKeyword)
{
    // Indentation and blank lines between phrases are dropped, and CR LF becomes LF; "descr",
    // "desc2" and "de" are not the keyword. A string inside a phrase is kept raw, with its line
    // feeds. A number or string in place of an identifier ends the collection.
    const PhraseCase cases[] = {
        {"owner joe;\n  flags @x@@y@ 3:4;\ndesc @@", "owner joe;\nflags @x@@y@ 3:4;\n",
         "id:desc str: end"},
        {"owner joe;\r\n  flags x;\r\ndesc\r\n", "owner joe;\nflags x;\n", "id:desc end"},
        {"a b;\n\n\n  descr x;\ndesc\n", "a b;\ndescr x;\n", "id:desc end"},
        {"a b;\ndesc2 x;\ndesc\n", "a b;\ndesc2 x;\n", "id:desc end"},
        {"a\xE9 @\n@;desc;", "a\xE9 @\n@;", "id:desc ; end"},
        {"a b;  de x;desc ", "a b;de x;", "id:desc end"},
        {"a b;\n1.2 date", "a b;\n", "num:1.2 id:date end"},
        {"a b;\n@s@", "a b;\n", "str:s end"},
        {"a b;\n", "a b;\n", "end"},
    };
    for (const auto& c : cases) {
        start(c.input);
        CountedText text{};
        // stderr is captured only to keep the unknown-phrase warning out of the test output.
        captured_stderr([&] { text = collect_unknown_phrases("desc"); });
        EXPECT_EQ(std::string(text.text, text.length), c.collected) << c.input;
        EXPECT_EQ(read_all_tokens(), c.next) << c.input;
        close_archive();
    }
}

TEST_F(TokenReader, KeepsLineCountAcrossPhrases)
{
    start("owner joe;\n\n  flags @x\n@;\n\ndesc\n");
    captured_stderr([] { collect_unknown_phrases("desc"); });
    EXPECT_EQ(archive_line(), 6u);
    EXPECT_EQ(token_text(), "desc");
}

TEST_F(TokenReader, NothingToCollectBeforeTheKeywordOrANonIdentifier)
{
    // The keyword itself, a number and a string all end collection at once, with no warning and a
    // null, empty text.
    for (const char* input : {"desc @@", "1.1 date", "@x@"}) {
        start(input);
        CountedText text{};
        EXPECT_EQ(captured_stderr([&] { text = collect_unknown_phrases("desc"); }), "") << input;
        EXPECT_EQ(text.text, nullptr) << input;
        EXPECT_EQ(text.length, 0u) << input;
        close_archive();
    }
}

TEST_F(TokenReader, WarnsOnceForEachArchiveAndNeverWhenQuiet)
{
    const std::string warning =
        "dvktest warning: Unknown phrases like `owner ...;' are in the DVK file.\n";
    // Two calls on one archive give one warning, a new archive warns again, and quiet_mode stops
    // the warning altogether.
    start("owner joe;\n1.1\nflags x;\ndesc\n");
    EXPECT_EQ(captured_stderr([] {
                  collect_unknown_phrases("desc");
                  next_token();
                  collect_unknown_phrases("desc");
              }),
              warning);
    close_archive();

    start("owner joe;\ndesc\n");
    EXPECT_EQ(captured_stderr([] { collect_unknown_phrases("desc"); }), warning);
    close_archive();

    settings.quiet_mode = true;
    start("owner joe;\ndesc\n");
    EXPECT_EQ(captured_stderr([] { collect_unknown_phrases("desc"); }), "");
}

TEST_F(TokenReader, BadUnknownPhrasesAreFatal)
{
    const TokenCase cases[] = {
        {"a b", archive_fatal(1, "unexpected EOF")},
        {"a @b\n", archive_fatal(2, "unexpected EOF")},
        {"a b;\nde", archive_fatal(2, "unexpected EOF")},
        {"a b;\ndesc", archive_fatal(2, "unexpected EOF")},
        {"a b-c;", archive_fatal(1, "unknown character `-'")},
        {"a b;\nc $;", archive_fatal(2, "unknown character `$'")},
        {std::string("a\n\0;", 4), archive_fatal(2, std::string("unknown character `\0'", 21))},
        // The keyword is found; what follows it is the next token's business.
        {"a b;\ndesc_", archive_fatal(2, "unknown character `_'")},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                settings.quiet_mode = true;
                start(c.input);
                collect_unknown_phrases("desc");
                next_token();
            },
            testing::ExitedWithCode(2), testing::StrEq(c.tokens))
            << c.input;
    }
}

struct IdentifierCase {
    std::string text;
    char delimiter;
    // An empty message marks a valid case, in which end is the offset that the returned pointer
    // must reach.
    std::string message;  // empty: valid
    std::size_t end = 0;  // where a valid identifier ends
};

TEST(IdentifierCheck, AcceptsOneIdentifierAndNamesTheBadCharacter)
{
    const std::string bad = "dvktest error: ";
    const IdentifierCase cases[] = {
        {"joe", 0, "", 3},
        {"j-o_e9", 0, "", 6},
        {"joe:1.2", ':', "", 3},
        {"joe x", ':', "", 3},
        {"jo.e x", 0, bad + "invalid character . in identifier `jo.e'" + abort_line},
        {"joe smith", 0, bad + "invalid character   in identifier `joe smith'" + abort_line},
        {"joe:1.2", 0, bad + "invalid character : in identifier `joe:1.2'" + abort_line},
        {"jo.e:x y", ':', bad + "invalid character . in identifier `jo.e'" + abort_line},
        {"9lives", 0, bad + "identifier `9lives' doesn't start with letter" + abort_line},
        {"9lives x", 0, bad + "identifier `9lives' doesn't start with letter" + abort_line},
        {"", 0, bad + "identifier `' doesn't start with letter" + abort_line},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        if (c.message.empty()) {
            // The result points just past the identifier, for example three bytes into "joe:1.2".
            EXPECT_EQ(validate_identifier(text.data(), c.delimiter), text.data() + c.end) << c.text;
        } else {
            EXPECT_EXIT(validate_identifier(text.data(), c.delimiter), testing::ExitedWithCode(2),
                        testing::StrEq(c.message))
                << c.text;
        }
    }
    std::string whole = "joe";
    // validate_whole_identifier accepts "joe" and returns its end, three bytes on.
    EXPECT_EQ(validate_whole_identifier(whole.data()), whole.data() + 3);
}

}  // namespace
}  // namespace dvk::test
