// The authors map: reading it, and the logins it must cover.
#include "lib/authors_map.h"

#include <vector>

#include "lib/diagnostics.h"
#include "lib/records.h"

namespace dvk {

namespace {

constexpr std::string_view blanks = " \t\r";
// What some editors put before the first line of a file saved as UTF-8.
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

std::string_view trimmed(std::string_view text)
{
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) + 1 - first);
}

// "login = Full Name <address>": the login without blanks, a name, and an
// address (which may be empty) that holds neither "<" nor ">"; nothing
// after it. A "<" or ">" in the name would end git's name early.
bool parse_line(std::string_view line, std::string& login, AuthorIdentity& who)
{
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return false;
    std::string_view left = trimmed(line.substr(0, equals));
    std::string_view right = trimmed(line.substr(equals + 1));
    std::size_t open = right.find('<');
    if (left.empty() || left.find_first_of(blanks) != std::string_view::npos ||
        open == std::string_view::npos || right.back() != '>')
        return false;
    std::string_view name = trimmed(right.substr(0, open));
    std::string_view email = right.substr(open + 1, right.size() - open - 2);
    if (name.empty() || name.find('>') != std::string_view::npos ||
        email.find_first_of("<>") != std::string_view::npos)
        return false;
    login = left;
    who = {std::string(name), std::string(email)};
    return true;
}

}  // namespace

bool parse_authors_map(std::string_view text, const char* file, AuthorsMap& map)
{
    bool whole = true;
    std::size_t number = 0;
    if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        if (trimmed(line).empty() || trimmed(line).front() == '#') continue;
        std::string login;
        AuthorIdentity who;
        if (line.find('\0') != std::string_view::npos || !parse_line(line, login, who)) {
            report_error("%s:%zu: not a line of the form login = Full Name <address>", file,
                         number);
            whole = false;
        } else if (!map.emplace(login, std::move(who)).second) {
            report_error("%s:%zu: login %s given twice", file, number, login.c_str());
            whole = false;
        }
    }
    return whole;
}

void add_archive_logins(std::set<std::string>& logins)
{
    // The tree as read may be damaged and reach a revision twice: each is
    // taken once.
    std::set<const Delta*> seen;
    std::vector<const Delta*> pending;
    if (open_archive.header.head_delta != nullptr)
        pending.push_back(open_archive.header.head_delta);
    while (!pending.empty()) {
        const Delta* delta = pending.back();
        pending.pop_back();
        if (!seen.insert(delta).second) continue;
        if (delta->author != nullptr) logins.emplace(delta->author);
        if (delta->next != nullptr) pending.push_back(delta->next);
        for (const BranchLink* b = delta->branches; b != nullptr; b = b->next)
            pending.push_back(b->delta);
    }
}

std::string authors_map_text(const std::set<std::string>& logins, const AuthorsMap& map)
{
    std::string text;
    for (const std::string& login : logins) {
        auto found = map.find(login);
        const std::string& name = found == map.end() ? login : found->second.name;
        const std::string& email = found == map.end() ? login : found->second.email;
        text += login + " = " + name + " <" + email + ">\n";
    }
    return text;
}

}  // namespace dvk
