// The version option and the date text.
#include "lib/version.h"

#include <cstring>

#include "lib/diagnostics.h"
#include "lib/records.h"

namespace dvk {

namespace {

const char* version_option_text = nullptr;
constexpr int lowest_version = 3;
constexpr int highest_version = 5;

}  // namespace

void set_version_option(const char* word)
{
    if (version_option_text != nullptr) warn_option_redefined('V');
    version_option_text = word;
    const char* p = word + 2;
    int version = highest_version;
    if (*p != '\0') {
        // Saturate instead of wrapping, so a huge number is out of range.
        long value = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            if (value < 100000) value = value * 10 + (*p - '0');
        }
        if (*p != '\0') report_fatal("%s isn't a number", word);
        if (value < lowest_version || value > highest_version)
            report_fatal("%s out of range %d..%d", word, lowest_version, highest_version);
        version = static_cast<int>(value);
    }
    version_offset = version - highest_version;
}

void clear_version_option()
{
    version_option_text = nullptr;
    version_offset = 0;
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
    const char* prefix = (length > 2 && date[2] == '.' && version_offset >= 0) ? "19" : "";
    checked_print(stream, "%s%.*s/%.2s/%.2s%s%.2s:%.2s:%s", prefix, static_cast<int>(year_length), date,
                  field(0), field(3), separator, field(6), field(9), field(12));
}

}  // namespace dvk
