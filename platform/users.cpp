// The system's user database, apart from the rest of the platform layer: a
// program linked whole takes this file only if it looks users up, and the
// link refuses that (see CMakeLists.txt).
#include <pwd.h>
#include <unistd.h>
#include <string>

#include "platform/platform.h"

namespace dvk::platform {

namespace {

// What real_user_login hands out, until its next call; one instance.
std::string found_login;

}  // namespace

const char* real_user_login()
{
    const struct passwd* entry = getpwuid(getuid());
    if (entry == nullptr || entry->pw_name == nullptr) return nullptr;
    found_login = entry->pw_name;
    return found_login.c_str();
}

bool names_real_user(const char* login)
{
    const struct passwd* entry = getpwnam(login);
    return entry != nullptr && entry->pw_uid == getuid();
}

}  // namespace dvk::platform
