// mkhistory's manifest, read from its text.
#include "lib/manifest.h"

#include "lib/decimal.h"
#include "lib/revision_numbers.h"
#include "lib/version.h"

namespace dvk {

namespace {

// Each field of a revision number lies between 1 and this bound and is written with at most five
// digits; the bounds are checked separately.
constexpr unsigned largest_field = 65535;
constexpr std::size_t largest_field_digits = 5;

// A manifest line's words, split at blanks.
std::vector<std::string> split_words(std::string_view line)
{
    std::vector<std::string> words;
    constexpr std::string_view blanks = " \t\r";
    for (std::size_t at = line.find_first_not_of(blanks); at != std::string_view::npos;
         at = line.find_first_not_of(blanks, at)) {
        std::size_t end = line.find_first_of(blanks, at);
        words.emplace_back(
            line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        at = end;
    }
    return words;
}

// The entry of one line of five words, or the message that refuses it.
std::string read_entry(std::vector<std::string>& words, ManifestEntry& entry)
{
    // An odd count of fields, such as the three in "1.2.3", is refused. The words are moved into
    // the entry, so the vector is spent afterwards.
    if (!parse_revision_fields(words[0], entry.fields) || entry.fields.size() % 2 != 0)
        return entry.where + "not a revision number: " + words[0];
    entry.number = revision_text(entry.fields);
    entry.file = std::move(words[1]);
    entry.author = std::move(words[2]);
    const char* date = words[3].c_str();
    // The archive's date form is tried first, then ISO 8601; both must name a date that exists.
    if (!date_seconds(date, entry.time, DateCheck::Exists) &&
        !iso_date_seconds(date, entry.time, DateCheck::Exists))
        return entry.where + "not a date: " + words[3];
    entry.log_file = std::move(words[4]);
    return {};
}

}  // namespace

// Line numbers count every line, blank and comment lines included. Parsing stops at the first bad
// line, keeping the entries before it. A last line without a newline is still read, and a text
// ending in a newline yields no extra empty line.
Manifest parse_manifest(std::string_view text, const char* name)
{
    Manifest manifest;
    for (std::size_t number = 1; !text.empty(); ++number) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        std::vector<std::string> words = split_words(line);
        // The comment test looks at the first word, so blanks before "#" still make a comment
        // line.
        if (words.empty() || words[0][0] == '#') continue;
        std::string where = std::string(name) + ":" + std::to_string(number) + ": ";
        if (words.size() != 5 || line.find('\0') != std::string_view::npos) {
            manifest.error = where + "not a line of the form: revision file author date log-file";
            return manifest;
        }
        ManifestEntry entry;
        entry.where = std::move(where);
        manifest.error = read_entry(words, entry);
        if (!manifest.error.empty()) return manifest;
        manifest.entries.push_back(std::move(entry));
    }
    // This point is reached only when every line was good, so an empty manifest's message never
    // replaces another error.
    if (manifest.entries.empty())
        manifest.error = std::string(name) + ": no revisions in the manifest";
    return manifest;
}

// A zero field is refused, and so is any field longer than five digits even when its value would
// fit. For example, "01.002" reads as fields 1 and 2, which revision_text writes back as "1.2".
bool parse_revision_fields(const std::string& text, std::vector<unsigned>& fields)
{
    fields.clear();
    std::vector<std::string_view> written;
    if (!read_revision_number(text, written)) return false;
    for (std::string_view field : written) {
        DecimalRead read = read_decimal(field, largest_field);
        if (field.size() > largest_field_digits || read.over || read.value == 0) return false;
        fields.push_back(static_cast<unsigned>(read.value));
    }
    return true;
}

// Joins the fields with single dots, written without leading zeros.
std::string revision_text(const std::vector<unsigned>& fields)
{
    std::string text;
    for (unsigned field : fields) {
        if (!text.empty()) text += '.';
        text += std::to_string(field);
    }
    return text;
}

}  // namespace dvk
