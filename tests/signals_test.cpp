// The stop signals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "lib/records.h"
#include "lib/signals.h"
#include "lib/temp_files.h"
#include "tests/support/process.h"

namespace dvk {
namespace {

using test::ScratchDir;
using testing::ExitedWithCode;
using testing::StrEq;

class StopSignal : public testing::Test {
protected:
    // The folder each death-test child changes into, so the files that its temp_name calls leave
    // can be checked from the parent once the child has ended.
    ScratchDir dir_;
};

TEST_F(StopSignal, SaysWhatHappenedRemovesTheTemporaryFilesAndEndsWithStatus2)
{
    struct Case {
        int signal;
        bool quiet;
        const char* message;
    };
    // The SIGPIPE row and the quiet row expect no text at all on standard error, yet still exit
    // with status 2.
    const Case cases[] = {
        {SIGINT, false, "\nDVK: Interrupt.  Cleaning up.\n"},
        {SIGTERM, false, "\nDVK: Terminated.  Cleaning up.\n"},
        {SIGHUP, false, "\nDVK: Hangup.  Cleaning up.\n"},
        {SIGQUIT, false, "\nDVK: Quit.  Cleaning up.\n"},
        {SIGXFSZ, false, "\nDVK: File size limit exceeded.  Cleaning up.\n"},
        // A closed pipe ends quietly.
        {SIGPIPE, false, ""},
        {SIGINT, true, ""},
    };
    for (const Case& c : cases) {
        // EXPECT_EXIT runs the block in a child process and needs its whole standard error to
        // equal the message. If chdir fails, the child exits with 3, and the closing _Exit(0) is
        // reached only if the signal did not end it. Both statuses fail the check for 2.
        EXPECT_EXIT(
            {
                if (chdir(dir_.path().c_str()) != 0) std::_Exit(3);
                settings.quiet_mode = c.quiet;
                install_signal_handlers();
                temp_name(0);
                temp_name(1);
                std::raise(c.signal);
                std::_Exit(0);
            },
            ExitedWithCode(2), StrEq(c.message))
            << c.signal << c.quiet;
        // Runs in the parent after every case, so a leftover file is tied to the signal and quiet
        // setting printed above.
        EXPECT_TRUE(dir_.files().empty());
    }
}

TEST_F(StopSignal, AnOtherSignalIsNamedByNumber)
{
    // Called directly, with no handlers installed. The number comes from std::to_string, so the
    // expected text follows this platform's value for SIGUSR1.
    EXPECT_EXIT(handle_stop_signal(SIGUSR1), ExitedWithCode(2),
                StrEq("\nDVK: Signal " + std::to_string(SIGUSR1) + ".  Cleaning up.\n"));
}

TEST_F(StopSignal, WaitsForTheOutermostDeferredStretchAndHandlesOnlyTheLastSignal)
{
    // Both raised signals are held until the second release_signals. The message comes after the
    // two printed fragments, so nothing acted at the inner release. It names only SIGTERM, the
    // later of the two signals.
    EXPECT_EXIT(
        {
            install_signal_handlers();
            defer_signals();
            defer_signals();
            std::raise(SIGINT);
            std::raise(SIGTERM);
            std::fputs("inner stretch ended", stderr);
            release_signals();
            std::fputs(", outer stretch ends", stderr);
            release_signals();
            std::_Exit(0);
        },
        ExitedWithCode(2),
        StrEq("inner stretch ended, outer stretch ends\nDVK: Terminated.  Cleaning up.\n"));
}

TEST_F(StopSignal, AfterAStretchWithoutASignalASignalActsAtOnce)
{
    // After a deferred stretch that ends with nothing pending, no deferral is left in force.
    EXPECT_EXIT(
        {
            install_signal_handlers();
            defer_signals();
            release_signals();
            std::raise(SIGINT);
            std::_Exit(0);
        },
        ExitedWithCode(2), StrEq("\nDVK: Interrupt.  Cleaning up.\n"));
}

TEST_F(StopSignal, ASignalThatAChildHasToldIsNotToldAgain)
{
    // Only a child that ended with status 2 while the signal was pending
    // has told it; after any other end the program tells it.
    struct Case {
        int child_status;
        bool signalled;
        const char* message;
    };
    // A status of 2 with a pending signal is the only row that prints nothing. Every other row
    // still ends with status 2 and the program's own message.
    const Case cases[] = {
        {2, true, ""},
        {256 + SIGINT, true, "\nDVK: Interrupt.  Cleaning up.\n"},
        {1, true, "\nDVK: Interrupt.  Cleaning up.\n"},
        // A signal that comes after such a child ended is the program's own.
        {2, false, "\nDVK: Interrupt.  Cleaning up.\n"},
    };
    for (const Case& c : cases) {
        // The held SIGINT acts at release_signals, so by then the child status is already
        // recorded.
        EXPECT_EXIT(
            {
                install_signal_handlers();
                defer_signals();
                if (c.signalled) std::raise(SIGINT);
                leave_signal_message_to_child(c.child_status);
                if (!c.signalled) std::raise(SIGINT);
                release_signals();
                std::_Exit(0);
            },
            ExitedWithCode(2), StrEq(c.message))
            << c.child_status << c.signalled;
    }
}

TEST_F(StopSignal, ASignalInheritedAsIgnoredStaysIgnored)
{
    // Only SIGINT is ignored before install_signal_handlers. SIGTERM still gets the handler, so
    // "still running" shows that install left SIGINT ignored.
    EXPECT_EXIT(
        {
            std::signal(SIGINT, SIG_IGN);
            install_signal_handlers();
            std::raise(SIGINT);
            std::fputs("still running", stderr);
            std::raise(SIGTERM);
            std::_Exit(0);
        },
        ExitedWithCode(2), StrEq("still running\nDVK: Terminated.  Cleaning up.\n"));
}

}  // namespace
}  // namespace dvk
