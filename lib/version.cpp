// The version option and the date text.
#include "lib/version.h"

#include <cstring>
#include <string_view>

#include "lib/decimal.h"
#include "lib/diagnostics.h"
#include "lib/records.h"

namespace dvk {

namespace {

constexpr int lowest_version = 3;
constexpr int highest_version = 5;

// The -V option's word, one instance: null while none is in force.
struct VersionOption {
    const char* word = nullptr;
};

VersionOption version_option;

}  // namespace

void set_version_option(const char* word)
{
    if (version_option.word != nullptr) warn_option_redefined('V');
    version_option.word = word;
    const char* p = word + 2;
    int version = highest_version;
    if (*p != '\0') {
        // A huge number stays beyond the highest version: out of range.
        DecimalRead read = read_decimal(p, highest_version + 1);
        if (*read.end != '\0') report_fatal("%s isn't a number", word);
        if (read.value < lowest_version || read.value > highest_version)
            report_fatal("%s out of range %d..%d", word, lowest_version, highest_version);
        version = static_cast<int>(read.value);
    }
    settings.version_offset = version - highest_version;
}

void clear_version_option()
{
    version_option.word = nullptr;
    settings.version_offset = 0;
}

void write_date_text(std::FILE* stream, const char* date, const char* separator)
{
    // Fields past the end of a short date print as empty rather than reading
    // beyond the text.
    std::size_t length = std::strlen(date);
    const char* dot = std::strchr(date, '.');
    std::size_t year_length = dot == nullptr ? length : static_cast<std::size_t>(dot - date);
    const char* m = dot == nullptr ? date + length : dot + 1;
    std::size_t rest = std::strlen(m);
    auto field = [&](std::size_t offset) { return offset <= rest ? m + offset : m + rest; };
    const char* prefix = (length > 2 && date[2] == '.' && settings.version_offset >= 0) ? "19" : "";
    checked_print(stream, "%s%.*s/%.2s/%.2s%s%.2s:%.2s:%s", prefix, static_cast<int>(year_length),
                  date, field(0), field(3), separator, field(6), field(9), field(12));
}

namespace {

constexpr std::int64_t seconds_per_day = 86400;

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, and
// back: the calendar in eras of 400 years, each 146097 days, with the year
// taken to start in March so that the leap day comes last.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day)
{
    year -= month <= 2 ? 1 : 0;
    std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    auto year_of_era = static_cast<unsigned>(year - era * 400);
    unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day)
{
    days += 719468;
    std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    auto day_of_era = static_cast<unsigned>(days - era * 146097);
    unsigned year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    unsigned shifted_month = (5 * day_of_year + 2) / 153;
    day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
}

// Whether the fields lie in their ranges. Archives may hold a day past the
// end of its month or a leap second, which are taken as the moment they
// run on to; a date that a user writes for a new revision must name a
// moment as written.
bool fields_in_range(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                     std::int64_t minute, std::int64_t second, DateCheck check)
{
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    if (check == DateCheck::InRange) return true;
    // The day after it in the calendar is the first of the next month.
    auto next_month = static_cast<unsigned>(month % 12 + 1);
    std::int64_t next_year = month == 12 ? year + 1 : year;
    std::int64_t days_in_month = days_from_civil(next_year, next_month, 1) -
                                 days_from_civil(year, static_cast<unsigned>(month), 1);
    return day <= days_in_month && second < 60;
}

}  // namespace

bool date_seconds(const char* date, std::int64_t& seconds, DateCheck check)
{
    constexpr int field_count = 6;
    // Nine digits at most per field: enough for any year, and no overflow.
    constexpr int digit_limit = 9;
    std::int64_t fields[field_count] = {};
    int year_digits = 0;
    const char* p = date;
    for (int i = 0; i < field_count; ++i) {
        DecimalRead read = read_decimal(p);
        auto digits = read.end - p;
        if (digits == 0 || digits > digit_limit) return false;
        fields[i] = static_cast<std::int64_t>(read.value);
        if (i == 0) year_digits = static_cast<int>(digits);
        p = read.end;
        if (*p != (i + 1 < field_count ? '.' : '\0')) return false;
        ++p;
    }
    std::int64_t year = year_digits == 2 ? 1900 + fields[0] : fields[0];
    const std::int64_t month = fields[1], day = fields[2], hour = fields[3], minute = fields[4],
                       second = fields[5];
    if (!fields_in_range(year, month, day, hour, minute, second, check)) return false;
    std::int64_t days =
        days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    seconds = days * seconds_per_day + hour * 3600 + minute * 60 + second;
    return seconds >= 0;
}

namespace {

// Exactly `count` digits at `p`, moved past them; a digit after them is
// not looked at ("+0530" is two fields of two).
bool take_digits(const char*& p, std::size_t count, std::int64_t& value)
{
    DecimalRead read = read_decimal(std::string_view(p).substr(0, count));
    if (read.end != p + count) return false;
    value = static_cast<std::int64_t>(read.value);
    p = read.end;
    return true;
}

bool take_char(const char*& p, char c)
{
    if (*p != c) return false;
    ++p;
    return true;
}

// "Z", or "+hh", "+hhmm", "+hh:mm" (or "-"), or nothing: the offset from UTC
// in seconds.
bool take_offset(const char* p, std::int64_t& offset)
{
    offset = 0;
    if (*p == '\0') return true;
    if (*p == 'Z' || *p == 'z') return p[1] == '\0';
    if (*p != '+' && *p != '-') return false;
    std::int64_t sign = *p++ == '-' ? -1 : 1;
    std::int64_t hours = 0, minutes = 0;
    if (!take_digits(p, 2, hours)) return false;
    if (*p != '\0') {
        take_char(p, ':');
        if (!take_digits(p, 2, minutes) || *p != '\0') return false;
    }
    if (hours > 23 || minutes > 59) return false;
    offset = sign * (hours * 3600 + minutes * 60);
    return true;
}

}  // namespace

bool iso_date_seconds(const char* date, std::int64_t& seconds, DateCheck check)
{
    const char* p = date;
    std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, offset = 0;
    if (!take_digits(p, 4, year) || !take_char(p, '-') || !take_digits(p, 2, month) ||
        !take_char(p, '-') || !take_digits(p, 2, day) ||
        !(take_char(p, 'T') || take_char(p, 't')) || !take_digits(p, 2, hour) ||
        !take_char(p, ':') || !take_digits(p, 2, minute) || !take_char(p, ':') ||
        !take_digits(p, 2, second) || !take_offset(p, offset))
        return false;
    if (!fields_in_range(year, month, day, hour, minute, second, check)) return false;
    std::int64_t days =
        days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    seconds = days * seconds_per_day + hour * 3600 + minute * 60 + second - offset;
    return seconds >= 0;
}

void format_archive_date(std::int64_t seconds, char (&text)[date_text_size])
{
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    civil_from_days(seconds / seconds_per_day, year, month, day);
    auto in_day = static_cast<unsigned>(seconds % seconds_per_day);
    std::snprintf(text, date_text_size, "%04lld.%02u.%02u.%02u.%02u.%02u",
                  static_cast<long long>(year), month, day, in_day / 3600, in_day / 60 % 60,
                  in_day % 60);
}

}  // namespace dvk
