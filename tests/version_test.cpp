// The format version option and the text form of archive dates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/records.h"
#include "lib/version.h"
#include "tests/support/saved_globals.h"

namespace dvk {
namespace {

using testing::ExitedWithCode;
using testing::StrEq;

// Captures what write_date_text prints by handing it a stream from open_memstream instead of a
// file, so the exact bytes, separator included, can be compared.
std::string date_text(const char* date, const char* separator)
{
    char* bytes = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&bytes, &size);
    write_date_text(f, date, separator);
    // The bytes pointer and size are brought up to date by the flush in fclose, so the string is
    // copied only after it; the buffer then belongs to this function and is freed.
    std::fclose(f);
    std::string text(bytes, size);
    std::free(bytes);
    return text;
}

TEST(VersionOption, ValidWordsSetTheOffset)
{
    struct Case {
        const char* word;
        int offset;
    };
    // The offset is the version minus 5: -V3 gives -2, -V4 gives -1, and a bare -V, -V5 or -V05
    // gives 0.
    const Case cases[] = {{"-V", 0}, {"-V3", -2}, {"-V4", -1}, {"-V5", 0}, {"-V05", 0}};
    for (const auto& c : cases) {
        // The statement runs in a child process, and the offset comes back through the exit
        // status; adding 10 keeps the negative offsets readable, so -V3 exits with 8. The empty
        // stderr match shows that a valid word prints nothing.
        EXPECT_EXIT(
            {
                set_version_option(c.word);
                std::_Exit(settings.version_offset + 10);
            },
            ExitedWithCode(c.offset + 10), StrEq(""))
            << c.word;
    }
}

TEST(VersionOption, BadWordsAreFatal)
{
    struct Case {
        const char* word;
        const char* message;
    };
    const Case cases[] = {
        {"-Vx", "-Vx isn't a number"},
        {"-V4x", "-V4x isn't a number"},
        {"-V2", "-V2 out of range 3..5"},
        {"-V6", "-V6 out of range 3..5"},
        {"-V65541", "-V65541 out of range 3..5"},
        {"-V18446744073709551621", "-V18446744073709551621 out of range 3..5"},
    };
    for (const auto& c : cases) {
        // Each bad word ends the process with status 2 and exactly these two lines on standard
        // error, including values too large for the integer types.
        EXPECT_EXIT(set_version_option(c.word), ExitedWithCode(2),
                    StrEq(std::string("dvktest error: ") + c.message + "\ndvktest aborted\n"))
            << c.word;
    }
}

TEST(VersionOption, SecondWordWarnsAndWins)
{
    // Only the second call warns, and its value is kept: -V5 leaves offset 0, so the child exits
    // with 10.
    EXPECT_EXIT(
        {
            set_version_option("-V4");
            set_version_option("-V5");
            std::_Exit(settings.version_offset + 10);
        },
        ExitedWithCode(10), StrEq("dvktest warning: redefinition of -V option\n"));
}

using DateText = test::GlobalsTest;

TEST_F(DateText, CenturyOnlyForTwoDigitYearsUnderVersion5)
{
    struct Case {
        int offset;
        const char* date;
        const char* separator;
        const char* text;
    };
    // At offset 0, a two-digit year gains "19" (91 becomes 1991), while four-digit years print as
    // given at any offset. The separator goes between the date and the time.
    const Case cases[] = {
        {0, "91.08.23.13.32.43", " ", "1991/08/23 13:32:43"},
        {-1, "91.08.23.13.32.43", " ", "91/08/23 13:32:43"},
        {-2, "91.08.23.13.32.43", " ", "91/08/23 13:32:43"},
        {0, "2001.01.02.03.04.05", " ", "2001/01/02 03:04:05"},
        {-2, "2001.01.02.03.04.05", "T", "2001/01/02T03:04:05"},
        // Short or malformed dates print what they have, never beyond.
        {0, "91.08", " ", "1991/08/ ::"},
        {0, "", " ", "// ::"},
        {0, "7", " ", "7// ::"},
    };
    for (const auto& c : cases) {
        // write_date_text reads the global offset, so each case sets it before printing.
        settings.version_offset = c.offset;
        EXPECT_EQ(date_text(c.date, c.separator), c.text) << c.date << " " << c.offset;
    }
}

TEST(DateSeconds, ArchiveDatesAsSecondsSince1970)
{
    struct Case {
        const char* date;
        bool valid;
        std::int64_t seconds;
    };
    // A two-digit 70 means 1970 and 69 is refused as before it. Single-digit fields are read.
    // Second 60 counts into the next minute, so the last second of 2016 maps to the first of 2017.
    // Fields that are missing, extra, empty or out of range are refused.
    const Case cases[] = {
        {"70.01.01.00.00.00", true, 0},
        {"1970.01.01.00.00.01", true, 1},
        {"91.08.23.13.32.43", true, 682954363},
        {"2000.02.29.12.00.00", true, 951825600},
        {"2024.05.01.09.00.00", true, 1714554000},
        {"2100.03.01.00.00.00", true, 4107542400},
        {"2024.5.1.9.0.0", true, 1714554000},
        {"2016.12.31.23.59.60", true, 1483228800},
        {"69.12.31.23.59.59", false, 0},
        {"2024.13.01.00.00.00", false, 0},
        {"2024.00.01.00.00.00", false, 0},
        {"2024.01.32.00.00.00", false, 0},
        {"2024.01.00.00.00.00", false, 0},
        {"2024.01.01.24.00.00", false, 0},
        {"2024.01.01.00.60.00", false, 0},
        {"2024.01.01.00.00", false, 0},
        {"2024.01.01.00.00.00.00", false, 0},
        {"2024.01.01.00.00.", false, 0},
        {"2024..01.00.00.00", false, 0},
        {"x", false, 0},
        {"", false, 0},
        {"1234567890.01.01.00.00.00", false, 0},
    };
    for (const auto& c : cases) {
        // Starting from -1 makes a valid case that leaves the value unset fail its comparison.
        std::int64_t seconds = -1;
        EXPECT_EQ(date_seconds(c.date, seconds), c.valid) << c.date;
        if (c.valid) {
            EXPECT_EQ(seconds, c.seconds) << c.date;
        }
    }
}

TEST(DateSeconds, IsoDatesAsSecondsSince1970)
{
    struct Case {
        const char* date;
        bool valid;
        std::int64_t seconds;
    };
    // The offset is subtracted to reach UTC: 11:00+02:00 and 03:30-0530 both give 09:00. A result
    // before 1970 is refused, so 00:00+00:01 fails.
    const Case cases[] = {
        {"2024-05-01T09:00:00", true, 1714554000},
        {"2024-05-01t09:00:00Z", true, 1714554000},
        {"2024-05-01T11:00:00+02:00", true, 1714554000},
        {"2024-05-01T03:30:00-0530", true, 1714554000},
        {"2024-05-01T10:00:00+01", true, 1714554000},
        {"2000-02-29T12:00:00z", true, 951825600},
        {"1970-01-01T01:00:00+01:00", true, 0},
        {"1970-01-01T00:00:00+00:01", false, 0},
        {"1969-12-31T23:59:59Z", false, 0},
        {"2024-05-01 09:00:00", false, 0},
        {"2024-05-01T09:00", false, 0},
        {"2024-5-01T09:00:00", false, 0},
        {"24-05-01T09:00:00", false, 0},
        {"2024-13-01T09:00:00", false, 0},
        {"2024-05-01T24:00:00", false, 0},
        {"2024-05-01T09:00:00.5", false, 0},
        {"2024-05-01T09:00:00+2", false, 0},
        {"2024-05-01T09:00:00+24:00", false, 0},
        {"2024-05-01T09:00:00Z ", false, 0},
        {"2024.05.01.09.00.00", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        std::int64_t seconds = -1;
        EXPECT_EQ(iso_date_seconds(c.date, seconds), c.valid) << c.date;
        if (c.valid) {
            EXPECT_EQ(seconds, c.seconds) << c.date;
        }
    }
}

TEST(DateSeconds, FormattedDatesReadBack)
{
    // 951782400 and 951868800 are 12 hours before and after the 951825600 noon of 2000-02-29,
    // testing both edges of the leap day.
    for (std::int64_t seconds :
         {0LL, 59LL, 951782400LL, 951868800LL, 1714554000LL, 4107542399LL, 253402300799LL}) {
        char text[date_text_size];
        format_archive_date(seconds, text);
        std::int64_t back = -1;
        EXPECT_TRUE(date_seconds(text, back)) << text;
        EXPECT_EQ(back, seconds) << text;
    }
    char text[date_text_size];
    format_archive_date(1714554000, text);
    EXPECT_STREQ(text, "2024.05.01.09.00.00");
}

}  // namespace
}  // namespace dvk
