// The caller's login name, and the locks, symbolic names and access list
// that rest on it.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "lib/diagnostics.h"
#include "lib/identity.h"
#include "lib/memory.h"
#include "lib/records.h"
#include "platform/platform.h"
#include "tests/support/capture.h"
#include "tests/support/saved_globals.h"

namespace dvk {
namespace {

using test::captured_stderr;

// An empty string stands for a real user id that has no name in the user database.
std::string real_login()
{
    const char* login = platform::real_user_login();
    return login == nullptr ? "" : login;
}

// Sets or unsets an environment variable in the process under test.
void set_variable(const char* name, const std::optional<std::string>& value)
{
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

// Copies into tracked memory, so the strings stored in records outlive the std::string they came
// from.
char* text(const std::string& s) { return copy_string_tracked(s.c_str()); }

Delta* make_delta(const std::string& number)
{
    Delta* delta = allocate_tracked_record<Delta>();
    delta->number = text(number);
    return delta;
}

// Tests of the lists work on the header of the "open archive" and on the
// real caller; every test starts from an empty header.
class HeaderLists : public test::GlobalsTest {
protected:
    void SetUp() override
    {
        me = real_login();
        ASSERT_FALSE(me.empty()) << "the user database has no name for this user id";
    }

    // Locks given as "login:number" words, in list order; each lock gets a
    // Delta of its own whose locker is set as the reader sets it.
    void set_locks(const std::vector<std::string>& locks)
    {
        // Each entry is linked through the previous next pointer, so the list keeps the order of
        // the words given.
        LockEntry** last = &open_archive.header.lock_entries;
        for (const std::string& word : locks) {
            auto colon = word.find(':');
            auto* entry = allocate_tracked_record<LockEntry>();
            // The word "me" stands for the real caller's login, which is known only at run time.
            entry->login = text(word.substr(0, colon) == "me" ? me : word.substr(0, colon));
            entry->delta = make_delta(word.substr(colon + 1));
            // The locker shares the entry's login string, as the reader sets it.
            entry->delta->locker = entry->login;
            *last = entry;
            last = &entry->next;
        }
    }

    std::vector<std::string> locks() const
    {
        std::vector<std::string> shown;
        for (LockEntry* e = open_archive.header.lock_entries; e != nullptr; e = e->next)
            shown.push_back(std::string(e->login == me ? "me" : e->login) + ":" + e->delta->number);
        return shown;
    }

    std::vector<std::string> symbols() const
    {
        std::vector<std::string> shown;
        for (SymbolBinding* b = open_archive.header.symbol_bindings; b != nullptr; b = b->next)
            shown.push_back(std::string(b->name) + ":" + b->number);
        return shown;
    }

    void set_access(const std::vector<std::string>& logins)
    {
        AccessEntry** last = &open_archive.header.access_entries;
        for (const std::string& login : logins) {
            auto* entry = allocate_tracked_record<AccessEntry>();
            entry->login = text(login == "me" ? me : login);
            *last = entry;
            last = &entry->next;
        }
    }

    // Set in SetUp. Every test fails at once if the platform gives no name.
    std::string me;
};

// nullopt means the variable is unset, while "" means it is set but empty.
struct IdentityCase {
    std::optional<std::string> logname;
    std::optional<std::string> user;
};

TEST(CallerLogin, EnvironmentCountsOnlyWhenItNamesTheRealUsersAccount)
{
    // Each case runs in a fresh process: the name is determined once per run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string me = real_login();
    ASSERT_FALSE(me.empty());
    // Any account other than the caller's; "daemon" is used when the caller is itself "nobody".
    const std::string other = me == "nobody" ? "daemon" : "nobody";
    const IdentityCase cases[] = {
        {me, std::nullopt},           {std::nullopt, me},
        {me, "nosuchlogin"},          {other, std::nullopt},  // another account: the real one wins
        {std::nullopt, other},        {"nosuchlogin", me},  // LOGNAME is set, so USER is not asked
        {"", std::nullopt},                                 // set but empty
        {"9lives", std::nullopt},                           // not even an identifier
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The child sets the variables, asks once, changes LOGNAME, then asks again. The expected
        // stderr is just the real login, so the name must ignore the environment and be the same
        // pointer both times.
        EXPECT_EXIT(
            {
                set_variable("LOGNAME", c.logname);
                set_variable("USER", c.user);
                const char* first = caller_login();
                // Later changes of the environment do not change the answer.
                setenv("LOGNAME", other.c_str(), 1);
                std::fprintf(stderr, "%s%s", first, caller_login() == first ? "" : " (changed)");
                platform::exit_now(0);
            },
            testing::ExitedWithCode(0), testing::StrEq(me))
            << "LOGNAME=" << c.logname.value_or("(unset)")
            << " USER=" << c.user.value_or("(unset)");
    }
}

TEST(CallerLogin, AUserIdWithoutAnAccountIsFatalWhateverTheEnvironmentSays)
{
    // Taking on an unnamed user id needs root. Exit code 3 marks a failed setup and cannot be
    // mistaken for the expected code 2.
    if (getuid() != 0) GTEST_SKIP() << "needs to take on a user id that has no account";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr uid_t unnamed = 54321;
    EXPECT_EXIT(
        {
            setenv("LOGNAME", "root", 1);
            if (setuid(unnamed) != 0 || platform::real_user_login() != nullptr)
                platform::exit_now(3);
            caller_login();
        },
        testing::ExitedWithCode(2),
        testing::StrEq("dvktest error: Who are you?  Please set LOGNAME.\ndvktest aborted\n"));
}

// Results seen in the cases: 0 when the caller holds no lock, 1 when exactly one is found, and 2
// when there are several.
struct FindLockCase {
    std::vector<std::string> locks;
    bool remove;
    int result;
    std::string found;  // the number stored, or empty when nothing is
    std::vector<std::string> after;
    std::string err;
};

TEST_F(HeaderLists, FindCallerLock)
{
    const std::string several =
        "dvktest error: multiple revisions locked by " + me + "; please specify one\n";
    // For example, with joe:1.1, me:1.2, ann:1.3 and remove set, the result is 1, found is 1.2,
    // and the list becomes joe:1.1, ann:1.3 in the same order.
    const FindLockCase cases[] = {
        {{}, true, 0, "", {}, ""},
        {{"joe:1.1"}, true, 0, "", {"joe:1.1"}, ""},
        {{"joe:1.1", "me:1.2"}, false, 1, "1.2", {"joe:1.1", "me:1.2"}, ""},
        {{"joe:1.1", "me:1.2", "ann:1.3"}, true, 1, "1.2", {"joe:1.1", "ann:1.3"}, ""},
        {{"me:1.4"}, true, 1, "1.4", {}, ""},
        {{"me:1.1", "joe:1.2", "me:1.3"}, true, 2, "", {"me:1.1", "joe:1.2", "me:1.3"}, several},
    };
    for (const auto& c : cases) {
        set_locks(c.locks);
        // The deltas are gathered before the call because a removed entry leaves the list but its
        // delta must still be checked.
        std::vector<Delta*> deltas;
        for (LockEntry* e = open_archive.header.lock_entries; e != nullptr; e = e->next)
            deltas.push_back(e->delta);
        unsigned errors_before = diagnostics.error_count;
        Delta* found = nullptr;
        int result = 0;
        std::string err = captured_stderr([&] { result = find_caller_lock(c.remove, &found); });

        std::string shown = testing::PrintToString(c.locks) + (c.remove ? " remove" : "");
        EXPECT_EQ(result, c.result) << shown;
        EXPECT_EQ(found == nullptr ? "" : found->number, c.found) << shown;
        EXPECT_EQ(locks(), c.after) << shown;
        EXPECT_EQ(err, c.err) << shown;
        // An error is counted only when a message is printed, so the count rises only in the case
        // with several locks.
        EXPECT_EQ(diagnostics.error_count - errors_before, c.err.empty() ? 0u : 1u) << shown;
        // Only a removed lock loses its locker.
        for (Delta* d : deltas) {
            bool removed = c.remove && result == 1 && d == found;
            EXPECT_EQ(d->locker == nullptr, removed) << shown << " " << d->number;
        }
    }
}

TEST_F(HeaderLists, LockRevision)
{
    set_locks({"joe:1.1"});
    Delta* d12 = make_delta("1.2");
    Delta* d13 = make_delta("1.3");

    // A new lock goes to the head of the list, and its revision's locker becomes the caller.
    EXPECT_EQ(lock_revision(d12), 1);
    EXPECT_EQ(d12->locker, std::string(me));
    EXPECT_EQ(locks(), (std::vector<std::string>{"me:1.2", "joe:1.1"}));

    // The caller's own lock, found by number even through another record.
    EXPECT_EQ(lock_revision(d12), 0);
    // A different record with the same number is still found as the caller's lock.
    EXPECT_EQ(lock_revision(make_delta("1.2")), 0);
    EXPECT_EQ(locks(), (std::vector<std::string>{"me:1.2", "joe:1.1"}));

    EXPECT_EQ(lock_revision(d13), 1);
    EXPECT_EQ(locks(), (std::vector<std::string>{"me:1.3", "me:1.2", "joe:1.1"}));

    Delta* other11 = make_delta("1.1");
    int result = 0;
    // A lock held by someone else gives -1, one error, no locker on the new record, and an
    // unchanged list.
    EXPECT_EQ(captured_stderr([&] { result = lock_revision(other11); }),
              "dvktest error: revision 1.1 already locked by joe\n");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(diagnostics.error_count, 1u);
    EXPECT_EQ(other11->locker, nullptr);
    EXPECT_EQ(locks(), (std::vector<std::string>{"me:1.3", "me:1.2", "joe:1.1"}));
}

TEST_F(HeaderLists, BindSymbol)
{
    // A new binding is added at the head of the list, so later bindings are listed first.
    EXPECT_EQ(bind_symbol(text("1.1"), text("rel"), false), 1);
    EXPECT_EQ(bind_symbol(text("1.3"), text("beta"), false), 1);
    EXPECT_EQ(symbols(), (std::vector<std::string>{"beta:1.3", "rel:1.1"}));

    int result = -1;
    // An existing name without the rebind flag returns 0 and counts one error, leaving the list as
    // it was.
    EXPECT_EQ(captured_stderr([&] { result = bind_symbol(text("1.2"), text("rel"), false); }),
              "dvktest error: symbolic name rel already bound to 1.1\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(diagnostics.error_count, 1u);
    EXPECT_EQ(symbols(), (std::vector<std::string>{"beta:1.3", "rel:1.1"}));

    // Rebinding keeps the binding's place; names compare case for case.
    EXPECT_EQ(bind_symbol(text("1.2.1"), text("rel"), true), 1);
    EXPECT_EQ(bind_symbol(text("1.4"), text("Rel"), false), 1);
    EXPECT_EQ(symbols(), (std::vector<std::string>{"Rel:1.4", "beta:1.3", "rel:1.2.1"}));
    EXPECT_EQ(diagnostics.error_count, 1u);
}

struct AccessCase {
    std::vector<std::string> logins;
    int result;
};

TEST_F(HeaderLists, CheckAccess)
{
    // An empty access list lets anyone in; otherwise the caller's login must appear somewhere in
    // the list.
    const AccessCase cases[] = {
        {{}, 1}, {{"me"}, 1}, {{"joe", "ann", "me"}, 1}, {{"joe"}, 0}, {{"joe", "ann"}, 0},
    };
    for (const auto& c : cases) {
        set_access(c.logins);
        unsigned errors_before = diagnostics.error_count;
        int result = 0;
        std::string err = captured_stderr([&] { result = check_access(); });
        EXPECT_EQ(result, c.result) << testing::PrintToString(c.logins);
        EXPECT_EQ(err,
                  c.result == 1 ? "" : "dvktest error: user " + me + " not on the access list\n")
            << testing::PrintToString(c.logins);
        // A refusal counts exactly one error.
        EXPECT_EQ(diagnostics.error_count - errors_before, c.result == 1 ? 0u : 1u);
    }
}

}  // namespace
}  // namespace dvk
