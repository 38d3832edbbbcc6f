// Feeds arbitrary bytes to the authors map reader. Every input must end in a
// map or messages, never a crash or a hang; and a map that reads whole must
// come back the same from the lines that the export writes for its logins.
// A first login that begins with the bytes of a byte order mark is left out
// of that check: the reader takes those bytes at the start of a map as the
// mark, not as part of a login.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "lib/authors_map.h"
#include "lib/diagnostics.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace dvk;
    fuzz::silence_diagnostics();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    AuthorsMap map;
    if (setjmp(fuzz::fatal_exit) == 0 && parse_authors_map(text, "authors", map) &&
        !(!map.empty() && map.begin()->first.starts_with("\xEF\xBB\xBF"))) {
        std::set<std::string> logins;
        for (const auto& [login, who] : map) logins.insert(login);
        AuthorsMap again;
        if (!parse_authors_map(authors_map_text(logins, map), "again", again)) std::abort();
        for (const auto& [login, who] : map) {
            auto found = again.find(login);
            if (found == again.end() || found->second.name != who.name ||
                found->second.email != who.email)
                std::abort();
        }
        if (again.size() != map.size()) std::abort();
    }
    diagnostics.error_count = 0;
    return 0;
}
