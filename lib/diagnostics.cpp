// Diagnostics and checked output.
#include "lib/diagnostics.h"

#include <cstring>

#include "lib/records.h"
#include "platform/platform.h"

namespace dvk {

// --- diagnostics --------------------------------------------------------------

namespace {

constexpr const char* io_failure_message = "input/output error; is the file system full?";

// How to tell the line that the archive's reader is at, once it has said.
std::uint32_t (*archive_line_source)() = nullptr;

std::uint32_t reader_line() { return archive_line_source != nullptr ? archive_line_source() : 0; }

// The kinds of report; each differs only in what comes before the message
// and how the report ends.
enum class Kind { Error, Warning, Progress, Fatal, ArchiveFatal };

void begin_report(Kind kind)
{
    clear_status_line();
    switch (kind) {
    case Kind::Error: begin_error(); break;
    case Kind::Warning:
        flush_output();
        checked_print(stderr, "%s warning: ", command_name);
        break;
    case Kind::Progress: flush_output(); break;
    case Kind::Fatal: begin_fatal(); break;
    case Kind::ArchiveFatal:
        // As for any fatal report once output has failed.
        if (diagnostics.io_failure_reported)
            std::fflush(stdout);
        else
            flush_output();
        std::fprintf(stderr, "%s: %s:%lu: ", command_name, open_archive.name,
                     static_cast<unsigned long>(
                         diagnostics.report_line != 0 ? diagnostics.report_line : reader_line()));
        diagnostics.report_line = 0;
        break;
    }
}

// `line_ended` says whether the message brought its own newline. A fatal
// report's caller ends it with abort_program().
void end_report(Kind kind, bool line_ended)
{
    switch (kind) {
    case Kind::Error:
    case Kind::Warning:
        if (!line_ended) checked_put_char('\n', stderr);
        flush_diagnostics();
        break;
    case Kind::Progress: flush_diagnostics(); break;
    case Kind::Fatal:
    case Kind::ArchiveFatal: break;
    }
}

// The one sequence behind every formatted report.
void report(Kind kind, const char* format, std::va_list arguments) DVK_PRINTF(2, 0);
void report(Kind kind, const char* format, std::va_list arguments)
{
    begin_report(kind);
    checked_vprint(stderr, format, arguments);
    end_report(kind, false);
}

// A failed call's report: the name and the system's text for the error.
void report_system(Kind kind, const char* name, int code)
{
    begin_report(kind);
    checked_print(stderr, "%s: %s\n", name, platform::error_text(code));
    end_report(kind, true);
}

}  // namespace

void set_archive_line_source(std::uint32_t (*current_line)())
{
    archive_line_source = current_line;
}

Diagnostics diagnostics;

void begin_error()
{
    clear_status_line();
    flush_output();
    checked_print(stderr, "%s error: ", command_name);
    ++diagnostics.error_count;
}

void begin_fatal()
{
    clear_status_line();
    // Once output has failed, standard output may be the failing stream:
    // flushing it checked again would swallow the failure's own message.
    if (diagnostics.io_failure_reported)
        std::fflush(stdout);
    else
        flush_output();
    std::fprintf(stderr, "%s error: ", command_name);
}

void abort_program(bool skip_newline)
{
    if (diagnostics.fatal_recovery != nullptr) {
        if (!skip_newline) std::fputc('\n', stderr);
        std::fflush(stderr);
        diagnostics.fatal_recovery();
    }
    constexpr const char* abort_line = "\n%s aborted\n";
    std::fprintf(stderr, skip_newline ? abort_line + 1 : abort_line, command_name);
    exit_on_error();
}

void report_error(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    report(Kind::Error, format, arguments);
    va_end(arguments);
}

void report_system_error(const char* name, int code) { report_system(Kind::Error, name, code); }

void report_warning(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    report(Kind::Warning, format, arguments);
    va_end(arguments);
}

void warn_option_redefined(char letter) { report_warning("redefinition of -%c option", letter); }

void report_progress(const char* format, ...)
{
    if (settings.quiet_mode) return;
    std::va_list arguments;
    va_start(arguments, format);
    report(Kind::Progress, format, arguments);
    va_end(arguments);
}

void report_fatal(const char* format, ...)
{
    // Among them what the edit scripts' reader finds wrong with bytes that
    // someone else changed.
    check_archive_whole();
    std::va_list arguments;
    va_start(arguments, format);
    report(Kind::Fatal, format, arguments);
    va_end(arguments);
    abort_program(false);
}

void report_system_fatal(const char* name, int code)
{
    report_system(Kind::Fatal, name, code);
    abort_program(true);
}

namespace {

[[noreturn]] void report_archive_fatal_as_given(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    report(Kind::ArchiveFatal, format, arguments);
    va_end(arguments);
    abort_program(false);
}

}  // namespace

void check_archive_whole()
{
    if (open_archive.input == nullptr) return;
    switch (platform::mapped_file_change(platform::stream_descriptor(open_archive.input))) {
    case platform::FileChange::None: return;
    case platform::FileChange::CutShort:
        report_archive_fatal_as_given("archive was cut short while it was read");
    case platform::FileChange::Changed:
        report_archive_fatal_as_given("archive changed while it was read");
    }
}

namespace {

void report_archive_fatal_message(const char* format, std::va_list arguments) DVK_PRINTF(1, 0);
void report_archive_fatal_message(const char* format, std::va_list arguments)
{
    // What the reader found wrong with bytes that someone else changed (or
    // cut away: they read as NULs) is not in the archive.
    check_archive_whole();
    report(Kind::ArchiveFatal, format, arguments);
}

}  // namespace

void report_archive_fatal(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    report_archive_fatal_message(format, arguments);
    va_end(arguments);
    abort_program(false);
}

void report_archive_fatal_at(std::uint32_t line, const char* format, ...)
{
    diagnostics.report_line = line;
    std::va_list arguments;
    va_start(arguments, format);
    report_archive_fatal_message(format, arguments);
    va_end(arguments);
    abort_program(false);
}

void report_io_failure()
{
    if (diagnostics.io_failure_reported) exit_on_error();
    diagnostics.io_failure_reported = true;
    // Bytes of the archive that someone cut away cannot be written from
    // where they were mapped: the archive's fault, not the output's.
    check_archive_whole();
    report_fatal("%s", io_failure_message);
}

void show_status_line(const char* format, ...)
{
    char line[200];
    std::va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    std::size_t width = std::strlen(line);
    // The rest of a longer line before is blanked; the cursor is left at the
    // line's end. Unchecked, like every write of a line that is only shown.
    std::fprintf(stderr, "\r%s%*s", line,
                 static_cast<int>(diagnostics.status_line_width > width
                                      ? diagnostics.status_line_width - width
                                      : 0),
                 "");
    if (diagnostics.status_line_width > width) std::fprintf(stderr, "\r%s", line);
    std::fflush(stderr);
    diagnostics.status_line_width = width;
}

void clear_status_line()
{
    if (diagnostics.status_line_width == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(diagnostics.status_line_width), "");
    std::fflush(stderr);
    diagnostics.status_line_width = 0;
}

void flush_output()
{
    if (std::fflush(stdout) == EOF) report_io_failure();
}

void flush_diagnostics()
{
    if (std::fflush(stderr) == EOF) report_io_failure();
}

// --- checked output -------------------------------------------------------------

int checked_put_char(int c, std::FILE* stream)
{
    int result = std::putc(c, stream);
    if (result == EOF) report_io_failure();
    return result;
}

int checked_put_text(const char* text, std::FILE* stream)
{
    int result = std::fputs(text, stream);
    if (result == EOF) report_io_failure();
    return result;
}

int checked_vprint(std::FILE* stream, const char* format, std::va_list arguments)
{
    int result = std::vfprintf(stream, format, arguments);
    if (result < 0) report_io_failure();
    return result;
}

int checked_print(std::FILE* stream, const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    int result = checked_vprint(stream, format, arguments);
    va_end(arguments);
    return result;
}

std::size_t checked_write_block(const void* bytes, std::size_t count, std::FILE* stream)
{
    // Nothing to write is success, with or without a buffer behind it.
    if (count != 0 && std::fwrite(bytes, 1, count, stream) != count) report_io_failure();
    return count;
}

void copy_stream(std::FILE* input, std::FILE* output)
{
    constexpr std::size_t block_size = 512;
    char buffer[block_size];
    while (!std::feof(input)) {
        std::size_t got = std::fread(buffer, 1, block_size, input);
        if (got == 0) break;
        checked_write_block(buffer, got, output);
    }
}

void close_checked(std::FILE* stream)
{
    if (std::ferror(stream)) report_io_failure();
    if (std::fclose(stream) == EOF) report_io_failure();
}

}  // namespace dvk
