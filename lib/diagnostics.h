// Diagnostics and checked output: every message of the programs goes through
// the report_* operations, and every write whose failure matters through the
// checked ones. Nothing here hands out storage; the fatal operations end the
// process through exit_on_error() and never return.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace dvk {

#define DVK_PRINTF(f, a) __attribute__((format(printf, f, a)))

// --- diagnostics --------------------------------------------------------------

// What the reports keep for the run. A program's per-file step sets
// error_count to 0 before each file argument and reads it after; only this
// module changes the rest.
struct Diagnostics {
    unsigned error_count = 0;  // non-fatal errors of the current file argument
    // A program that goes on after a fatal error in one of its inputs
    // (dvkexport skipping a damaged archive) sets this while it reads that
    // input: a fatal report then ends its message line and calls it instead
    // of announcing the end of the program. It must not return.
    void (*fatal_recovery)() = nullptr;
    bool io_failure_reported = false;
    std::size_t status_line_width = 0;  // of the status line on the screen; 0 when none is shown
    std::uint32_t report_line = 0;      // the line of the next archive report; 0: the reader's
};
extern Diagnostics diagnostics;

void report_error(const char* format, ...) DVK_PRINTF(1, 2);
// A failed system call's report: the name, then the text of the system's
// error code (as a platform call returns it).
void report_system_error(const char* name, int code);
void report_warning(const char* format, ...) DVK_PRINTF(1, 2);
void warn_option_redefined(char letter);
void report_progress(const char* format, ...) DVK_PRINTF(1, 2);
[[noreturn]] void report_fatal(const char* format, ...) DVK_PRINTF(1, 2);
[[noreturn]] void report_system_fatal(const char* name, int code);
// An archive report names the line that the archive's reader is at: the
// reader hands over the function that tells it when it starts on an archive
// (0 before any has).
void set_archive_line_source(std::uint32_t (*current_line)());
[[noreturn]] void report_archive_fatal(const char* format, ...) DVK_PRINTF(1, 2);
// The same at the archive's line `line` instead of the reader's (a command
// line that the reader has moved past).
[[noreturn]] void report_archive_fatal_at(std::uint32_t line, const char* format, ...)
    DVK_PRINTF(2, 3);
// Called before a program accepts what it made of the archive being read:
// when someone else has changed the archive file since it was opened
// (mapped), this is the fatal archive error "archive was cut short while it
// was read" (it is shorter now) or "archive changed while it was read"
// (otherwise). The bytes that the reader saw may then be of no archive at
// all, so every other fatal report but that of a failed system call (an
// archive fatal error, a malformed edit script, a failed write) turns into
// this one once the archive has changed.
void check_archive_whole();
[[noreturn]] void report_io_failure();

void begin_error();
void begin_fatal();
[[noreturn]] void abort_program(bool skip_newline);

// A status line on standard error that a long run rewrites in place (for a
// terminal; the caller judges that): shown, replaced by the next one, and
// wiped before any other report and by clear_status_line.
void show_status_line(const char* format, ...) DVK_PRINTF(1, 2);
void clear_status_line();
void flush_output();
void flush_diagnostics();

// --- checked output -------------------------------------------------------------
// Each turns a failed write into report_io_failure().

int checked_put_char(int c, std::FILE* stream);
int checked_put_text(const char* text, std::FILE* stream);
int checked_vprint(std::FILE* stream, const char* format, std::va_list arguments) DVK_PRINTF(2, 0);
int checked_print(std::FILE* stream, const char* format, ...) DVK_PRINTF(2, 3);
std::size_t checked_write_block(const void* bytes, std::size_t count, std::FILE* stream);
void copy_stream(std::FILE* input, std::FILE* output);
// Closes the stream; an error met on it before or in the closing is the
// fatal input/output failure.
void close_checked(std::FILE* stream);

}  // namespace dvk
