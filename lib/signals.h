// The stop signals: hangup, interrupt, quit, a closed pipe, termination and
// an exceeded file size limit. Each ends the program through exit_on_error
// with status 2, after a child that is running has ended. The state lives
// for the run; nothing here hands out storage.
//
// Calling sequence: install_signal_handlers() first in main, before the
// command line is read. Around a stretch that a signal must not cut short
// (a child running, a file being put in place): defer_signals(), the work,
// release_signals(). Stretches nest: each defer_signals() needs its own
// release_signals(), and only the release that ends the outermost stretch
// acts on a signal that came meanwhile (the last one to come, when several
// did). A signal that comes while a child runs is passed on to the child.
//
// Returns: handle_stop_signal returns only while signals are deferred;
// release_signals returns unless it acts on a signal.
//
// On failure: acting on a signal ends the program: its message on
// descriptor 2 ("\nDVK: Interrupt.  Cleaning up.\n"; none with -q or for a
// closed pipe), once any running child has ended, then exit_on_error() with
// status 2. Nothing else here fails.
#pragma once

namespace dvk {

void install_signal_handlers();
void handle_stop_signal(int signal);
void defer_signals();
void release_signals();
// For a program whose work a child has just finished although a stop signal
// is pending (dvkmerge after merge replaced the working file): says that the
// signal came after `after` and drops it. Signals stay deferred, so that the
// program ends as the finished work says, not with status 2.
void report_late_signal(const char* after);
// For a program whose child, one of the project's programs started without
// -q, has just ended with `status`: such a child that a stop signal ends says
// so itself and ends with status 2. When a stop signal is pending then (the
// program passed it on, or both got it from the terminal), the program's own
// clean-up says nothing more, so that each signal is told once. A child of
// another kind ends from a signal without a word, and the program's message
// stands.
void leave_signal_message_to_child(int status);

}  // namespace dvk
