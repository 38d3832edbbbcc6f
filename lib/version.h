// The -V option (the archive format version to write and show) and the text
// of a revision date as the programs print it. The option's word is kept by
// reference and must live for the run; nothing here hands out storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace dvk {

void set_version_option(const char* word);
// Forgets the -V option, for a caller that reads several command lines.
void clear_version_option();
void write_date_text(std::FILE* stream, const char* date, const char* separator);

// How a date's fields are checked: each in its range (a day up to 31, a
// second up to 60), as archives are read; or, for a date that names a new
// revision, also a day that its month has (leap years counted) and a second
// below 60, so that no date is moved to another day or minute.
enum class DateCheck { InRange, Exists };
// An archive date ("2024.05.01.09.00.00", or "91.08.23.13.35.57" for a year
// of the 1900s) as seconds since 1970-01-01 00:00:00 UTC. False for a text
// that is not six fields of digits with a month, day and time in range, or
// that lies before 1970.
bool date_seconds(const char* date, std::int64_t& seconds, DateCheck check = DateCheck::InRange);
// An ISO 8601 date and time, "2024-05-01T09:00:00" ("t" or "T", seconds
// whole), in UTC or with "Z" or an offset from UTC after it ("+02:00",
// "-0530", "+02"), as seconds since 1970-01-01 00:00:00 UTC. False for any
// other text, a field out of range, or a moment before 1970.
bool iso_date_seconds(const char* date, std::int64_t& seconds,
                      DateCheck check = DateCheck::InRange);
// The archive date of that many seconds since 1970 (not negative), with a
// four-digit year, in `text`.
constexpr std::size_t date_text_size = 48;
void format_archive_date(std::int64_t seconds, char (&text)[date_text_size]);

}  // namespace dvk
