// The diff edit-script reader: accepted scripts, the echo, the stop
// character inside an archive string, and every check with its message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "lib/edit_script.h"
#include "lib/records.h"

namespace dvk {
namespace {

// Reads a whole script and describes what came back: one "d3 2" or "a3 2"
// per command (from the record's fields), then "end".
std::string read_script(const std::string& script, int stop_char = end_of_input,
                        std::FILE* echo = nullptr)
{
    std::FILE* input = fmemopen(const_cast<char*>(script.data()), script.size(), "r");
    EditCommand command;
    start_edit_script(command);
    std::string seen;
    for (;;) {
        int kind = read_edit_command(input, stop_char, echo, command);
        if (kind < 0) break;
        seen += (kind == 1 ? "a" : "d") + std::to_string(command.line_number) + " " +
                std::to_string(command.line_count) + ";";
    }
    std::fclose(input);
    return seen + "end";
}

struct AcceptedCase {
    std::string script;
    std::string seen;
};

TEST(EditScriptReader, AcceptsWellOrderedCommands)
{
    const std::string longest = "d1 1" + std::string(edit_line_limit - 4, 'x') + "\n";
    const AcceptedCase cases[] = {
        {"", "end"},
        {"a0 2\n", "a0 2;end"},
        {"d0 1\n", "d0 1;end"},
        {"a   12 3\n", "a12 3;end"},
        {"d4 2 anything after the count\n", "d4 2;end"},
        {"a7  1\n", "a7 1;end"},
        {"d3 2\nd5 1\na5 1\n", "d3 2;d5 1;a5 1;end"},
        {"d3 2\na3 1\n", "d3 2;a3 1;end"},
        {"a3 1\nd4 1\na4 2\n", "a3 1;d4 1;a4 2;end"},
        {"a4294967295 1\n", "a4294967295 1;end"},
        // Numbers are taken whole, never cut to 32 bits; past 64 bits they
        // stay at the largest.
        {"d4294967297 1\n", "d4294967297 1;end"},
        {"d1 4294967296\n", "d1 4294967296;end"},
        {"a99999999999999999999 1\n", "a18446744073709551615 1;end"},
        {longest, "d1 1;end"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_script(c.script), c.seen) << c.script;
}

struct RejectedCase {
    std::string script;
    std::string echoed;
    std::string message;
};

// Each script is read with standard error as the echo stream, so the
// expected output also shows that the lines before the bad one were echoed
// and that the bad one was not.
TEST(EditScriptReader, RejectsBadScriptsWithTheirMessage)
{
    const std::string too_long = "d1 1" + std::string(edit_line_limit - 3, 'x') + "\n";
    const RejectedCase cases[] = {
        {"d1 1", "", "unexpected EOF in diff output"},
        {too_long, "", "diff output command line too long"},
        {"x1 1\n", "", "bad diff output: x1 1"},
        {"a \n", "", "bad diff output: a "},
        {"a-1 2\n", "", "bad diff output: a-1 2"},
        {"\n", "", "bad diff output: "},
        {"A1 1\n", "", "bad diff output: A1 1"},
        {"a1\n", "", "incorrect range 0 in diff output: a1"},
        {"d2 0\n", "", "incorrect range 0 in diff output: d2 0"},
        {"d3 2\nd4 1\n", "d3 2\n", "backward deletion in diff output: d4 1"},
        {"d3 2\nd2 1\n", "d3 2\n", "backward deletion in diff output: d2 1"},
        {"a3 1\na3 1\n", "a3 1\n", "backward insertion in diff output: a3 1"},
        {"a3 1\nd3 1\n", "a3 1\n", "backward deletion in diff output: d3 1"},
        {"d5 1\na4 1\n", "d5 1\n", "backward insertion in diff output: a4 1"},
        // A large number orders the commands as written, not as a small one.
        {"d4294967297 1\nd3 1\n", "d4294967297 1\n", "backward deletion in diff output: d3 1"},
        {"a4294967296 1\na1 1\n", "a4294967296 1\n", "backward insertion in diff output: a1 1"},
        {"d18446744073709551615 9\na5 1\n", "d18446744073709551615 9\n",
         "backward insertion in diff output: a5 1"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            read_script(c.script, end_of_input, stderr), testing::ExitedWithCode(2),
            testing::StrEq(c.echoed + "dvktest error: " + c.message + "\ndvktest aborted\n"))
            << c.script;
    }
}

TEST(EditScriptReader, StopCharacterEndsAScriptInsideAnArchiveString)
{
    std::string archive = "d1 1\na2 1\n@\nnext";
    std::FILE* input = fmemopen(archive.data(), archive.size(), "r");
    char* echoed = nullptr;
    std::size_t echoed_size = 0;
    std::FILE* echo = open_memstream(&echoed, &echoed_size);
    EditCommand command;
    start_edit_script(command);

    EXPECT_EQ(read_edit_command(input, '@', echo, command), 0);
    EXPECT_EQ(read_edit_command(input, '@', echo, command), 1);
    EXPECT_EQ(read_edit_command(input, '@', echo, command), -1);
    EXPECT_EQ(std::getc(input), '\n');
    std::fclose(echo);
    EXPECT_EQ(std::string(echoed, echoed_size), "d1 1\na2 1\n@");
    std::free(echoed);
    std::fclose(input);

    // Without an echo the stop character is only consumed; the end of input
    // is then an error, since the script's string is not closed.
    EXPECT_EQ(read_script("@", '@'), "end");
    EXPECT_EXIT(read_script("d1 1\n", '@'), testing::ExitedWithCode(2),
                testing::StrEq("dvktest error: unexpected EOF in diff output\ndvktest aborted\n"));
}

TEST(EditScriptReader, EndOfInputAsStopCharacterIsNeverEchoed)
{
    char* echoed = nullptr;
    std::size_t echoed_size = 0;
    std::FILE* echo = open_memstream(&echoed, &echoed_size);
    EXPECT_EQ(read_script("d2 1\n", end_of_input, echo), "d2 1;end");
    std::fclose(echo);
    EXPECT_EQ(std::string(echoed, echoed_size), "d2 1\n");
    std::free(echoed);
}

// The reader of usual lines in place either leaves a line to the full
// reader or reads exactly what the full reader would: same command, same
// place after it. Each line is followed by enough bytes for the usual reader
// to look at it, except where the archive's end is the point.
TEST(EditScriptReader, UsualLinesReadInPlaceAsTheFullReaderReadsThem)
{
    const std::string padding = "@" + std::string(64, '\n');
    struct UsualCase {
        std::string line;
        bool usual;
    };
    const UsualCase cases[] = {
        {"a0 1\n", true},
        {"d12 3\n", true},
        {"a123456789012345678 2\n", true},  // 18 digits
        {"d1 123456789012345678\n", true},
        {"a1234567890123456789 2\n", false},  // 19 digits: the full reader's
        {"d1 1234567890123456789\n", false},
        {"a99999999999999999999 1\n", false},
        {"a007 1\n", true},
        {"a7  1\n", false},
        {"a 7 1\n", false},
        {"d4 2 anything after the count\n", false},
        {"d4 2\r\n", false},
    };
    for (const auto& c : cases) {
        const std::string bytes = c.line + padding;
        const char* end = bytes.data() + bytes.size();
        EditCommand usual_command;
        start_edit_script(usual_command);
        const char* usual_next = bytes.data();
        std::uint32_t usual_line = 0;
        int usual_kind = read_usual_edit_command(usual_next, end, usual_command, usual_line);
        EditCommand full_command;
        start_edit_script(full_command);
        const char* full_next = bytes.data();
        std::uint32_t full_line = 0;
        int full_kind = read_edit_command(full_next, end, full_command, full_line);
        if (!c.usual) {
            EXPECT_EQ(usual_kind, not_usual) << c.line;
            EXPECT_EQ(usual_next, bytes.data()) << c.line;
            continue;
        }
        EXPECT_EQ(usual_kind, full_kind) << c.line;
        EXPECT_EQ(usual_next, full_next) << c.line;
        EXPECT_EQ(usual_line, full_line) << c.line;
        EXPECT_EQ(usual_command.line_number, full_command.line_number) << c.line;
        EXPECT_EQ(usual_command.line_count, full_command.line_count) << c.line;
        EXPECT_EQ(usual_command.lowest_line, full_command.lowest_line) << c.line;
        EXPECT_EQ(usual_command.deleted_end, full_command.deleted_end) << c.line;
    }

    // Lines that fail a check, and digits that run to the archive's end, are
    // left to the full reader, which gives the message.
    const std::string left[] = {"a1 0\n" + padding, "d0 1\nd0 1\n" + padding.substr(0, 40),
                                std::string("a1 ") + std::string(40, '7')};
    for (const auto& bytes : left) {
        EditCommand command;
        start_edit_script(command);
        command.lowest_line = 1;
        const char* next = bytes.data();
        std::uint32_t line = 0;
        EXPECT_EQ(read_usual_edit_command(next, bytes.data() + bytes.size(), command, line),
                  not_usual)
            << bytes;
        EXPECT_EQ(next, bytes.data());
    }
}

}  // namespace
}  // namespace dvk
