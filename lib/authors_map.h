// The authors map of an export: who each login of the archives is, as git
// shows it ("login = Full Name <address>", one line each, the form that
// git's own importers read), and the logins that a tree of archives holds.
// Everything returned is plain memory owned by the caller.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace dvk {

struct AuthorIdentity {
    std::string name;
    std::string email;
};

using AuthorsMap = std::map<std::string, AuthorIdentity, std::less<>>;

// Reads a map's text; `file` names it in messages. A byte order mark before
// the first line, blank lines and lines that begin with "#" are passed over.
// Returns false after reporting every bad line as an error ("file:line:
// ..."): a line not of the form (a login with blanks in it among them), a
// login given twice. A login that no archive holds is taken as it is: the
// map may serve more archives than one run reads.
bool parse_authors_map(std::string_view text, const char* file, AuthorsMap& map);

// Adds the author of every revision of the open archive (header and
// revision records read) to `logins`.
void add_archive_logins(std::set<std::string>& logins);

// The map's lines for these logins, sorted: each mapped login as the map
// says, every other one as "login = login <login>", to be filled in.
std::string authors_map_text(const std::set<std::string>& logins, const AuthorsMap& map);

}  // namespace dvk
