// mkhistory's manifest, read from its text.
#include "lib/manifest.h"

#include "lib/version.h"

namespace dvk {

namespace {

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
    entry.number = std::move(words[0]);
    if (!parse_revision_fields(entry.number, entry.fields) || entry.fields.size() % 2 != 0)
        return entry.where + "not a revision number: " + entry.number;
    entry.file = std::move(words[1]);
    entry.author = std::move(words[2]);
    const char* date = words[3].c_str();
    if (!date_seconds(date, entry.time, DateCheck::Exists) &&
        !iso_date_seconds(date, entry.time, DateCheck::Exists))
        return entry.where + "not a date: " + words[3];
    entry.log_file = std::move(words[4]);
    return {};
}

}  // namespace

Manifest parse_manifest(std::string_view text, const char* name)
{
    Manifest manifest;
    for (std::size_t number = 1; !text.empty(); ++number) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        std::vector<std::string> words = split_words(line);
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
    if (manifest.entries.empty())
        manifest.error = std::string(name) + ": no revisions in the manifest";
    return manifest;
}

bool parse_revision_fields(std::string_view text, std::vector<unsigned>& fields)
{
    fields.clear();
    for (;;) {
        std::size_t end = text.find('.');
        std::string_view field = text.substr(0, end);
        if (field.empty() || field.size() > 5 ||
            field.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        unsigned value = 0;
        for (char digit : field) value = value * 10 + static_cast<unsigned>(digit - '0');
        if (value == 0 || value > 65535) return false;
        fields.push_back(value);
        if (end == std::string_view::npos) return true;
        text.remove_prefix(end + 1);
    }
}

}  // namespace dvk
