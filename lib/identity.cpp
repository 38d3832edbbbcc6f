// The caller's identity, locks, symbolic names and access.
#include "lib/identity.h"

#include <cstring>

#include "lib/diagnostics.h"
#include "lib/memory.h"
#include "lib/records.h"
#include "lib/revision_numbers.h"
#include "lib/tokens.h"
#include "platform/platform.h"

namespace dvk {

namespace {

// Who runs the program, one instance: determined once per run and kept
// across file arguments.
struct Caller {
    // Null until the first call of caller_login fills it. It is then a copy in plain memory that
    // is never freed, so lock entries and deltas can point at it for the whole run.
    char* login = nullptr;
};

Caller caller;

// A login that check_access admits even when a non-empty access list leaves it out.
constexpr const char* superuser_login = DVK_SUPERUSER;

// Compares against the cached name, and works that name out on first use. It can therefore end the
// program with caller_login's fatal report.
bool is_caller(const char* login) { return std::strcmp(login, caller_login()) == 0; }

}  // namespace

// Returns the cached name after the first call. The first call tries LOGNAME, then USER, then the
// real user's account name.
const char* caller_login()
{
    if (caller.login != nullptr) return caller.login;
    // Locks and the access list rest on this name, so a name from the
    // environment counts only when it is the account of the real user id;
    // anything else gives way to that account's own name.
    char* name = copy_environment("LOGNAME");
    // USER is consulted only when LOGNAME is unset; a LOGNAME that fails the check below is not
    // retried with USER.
    if (name == nullptr) name = copy_environment("USER");
    if (name == nullptr || !platform::names_real_user(name)) {
        // The name may be null here when neither variable is set; free_checked passes it to
        // std::free, which accepts null.
        free_checked(name);
        const char* account = platform::real_user_login();
        if (account == nullptr) report_fatal("Who are you?  Please set LOGNAME.");
        name = copy_string(account);
    }
    caller.login = name;
    validate_whole_identifier(caller.login);
    return caller.login;
}

// Returns 0 when the caller holds no lock and 1 when it holds exactly one, with *place set to that
// lock's delta. Returns 2, with an error reported and *place untouched, when the caller holds
// several. The walk keeps the address of each link, so the found entry can be unlinked without
// tracking its predecessor.
int find_caller_lock(bool remove, Delta** place)
{
    LockEntry** found = nullptr;
    for (LockEntry** link = &open_archive.header.lock_entries; *link != nullptr;
         link = &(*link)->next) {
        if (!is_caller((*link)->login)) continue;
        // The second match ends the walk at once, before anything is changed or removed.
        if (found != nullptr) {
            report_error("multiple revisions locked by %s; please specify one", caller.login);
            return 2;
        }
        found = link;
    }
    if (found == nullptr) return 0;
    LockEntry* entry = *found;
    *place = entry->delta;
    // Removal clears the delta's locker as well as unlinking the entry. The entry itself stays in
    // tracked memory until the sweep.
    if (remove) {
        entry->delta->locker = nullptr;
        *found = entry->next;
    }
    return 1;
}

// Returns 0 when the caller already holds this revision's lock, and -1 with an error when someone
// else holds it. Otherwise it adds a lock and returns 1.
int lock_revision(Delta* delta)
{
    for (LockEntry* entry = open_archive.header.lock_entries; entry != nullptr;
         entry = entry->next) {
        // Entries are matched by revision number, not by delta pointer.
        if (compare_numbers(entry->delta->number, delta->number) != 0) continue;
        if (is_caller(entry->login)) return 0;
        report_error("revision %s already locked by %s", delta->number, entry->login);
        return -1;
    }
    auto* entry = allocate_tracked_record<LockEntry>();
    // The entry and the delta's locker share the cached login string rather than each taking a
    // copy.
    entry->login = const_cast<char*>(caller_login());
    entry->delta = delta;
    entry->next = open_archive.header.lock_entries;
    delta->locker = entry->login;
    open_archive.header.lock_entries = entry;
    return 1;
}

// Looks up an existing binding by name. With rebind it points that binding at the new number and
// returns 1; without rebind it reports an error and returns 0. A new name is pushed at the head,
// and the pointers given are stored as they are.
int bind_symbol(char* number, char* name, bool rebind)
{
    for (SymbolBinding* binding = open_archive.header.symbol_bindings; binding != nullptr;
         binding = binding->next) {
        if (std::strcmp(binding->name, name) != 0) continue;
        if (!rebind) {
            report_error("symbolic name %s already bound to %s", name, binding->number);
            return 0;
        }
        binding->number = number;
        return 1;
    }
    auto* binding = allocate_tracked_record<SymbolBinding>();
    binding->name = name;
    binding->number = number;
    binding->next = open_archive.header.symbol_bindings;
    open_archive.header.symbol_bindings = binding;
    return 1;
}

int check_access()
{
    // An archive with no access list admits everyone, and this test comes first, so such an
    // archive never needs the caller's login.
    if (open_archive.header.access_entries == nullptr) return 1;
    const char* login = caller_login();
    if (std::strcmp(login, superuser_login) == 0) return 1;
    for (AccessEntry* entry = open_archive.header.access_entries; entry != nullptr;
         entry = entry->next) {
        if (std::strcmp(entry->login, login) == 0) return 1;
    }
    report_error("user %s not on the access list", login);
    return 0;
}

}  // namespace dvk
