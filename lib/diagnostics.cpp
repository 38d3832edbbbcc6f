// Diagnostics and checked output.
#include "lib/diagnostics.h"

#include "lib/records.h"
#include "platform/platform.h"

namespace dvk {

// --- diagnostics --------------------------------------------------------------

namespace {

bool io_failure_reported = false;
constexpr const char* io_failure_message = "input/output error; is the file system full?";

// The system's text for the last failed call, after the name: "%s: %s\n".
void print_system_error_text(const char* name)
{
    checked_print(stderr, "%s: %s\n", name, platform::error_text(platform::last_error()));
}

}  // namespace

void begin_error()
{
    flush_output();
    checked_print(stderr, "%s error: ", command_name);
    ++error_count;
}

void begin_fatal()
{
    // Once output has failed, standard output may be the failing stream:
    // flushing it checked again would swallow the failure's own message.
    if (io_failure_reported)
        std::fflush(stdout);
    else
        flush_output();
    std::fprintf(stderr, "%s error: ", command_name);
}

void abort_program(bool skip_newline)
{
    constexpr const char* abort_line = "\n%s aborted\n";
    std::fprintf(stderr, skip_newline ? abort_line + 1 : abort_line, command_name);
    exit_on_error();
}

void report_error(const char* format, ...)
{
    begin_error();
    std::va_list arguments;
    va_start(arguments, format);
    checked_vprint(stderr, format, arguments);
    va_end(arguments);
    checked_put_char('\n', stderr);
    flush_diagnostics();
}

void report_system_error(const char* name)
{
    int code = platform::last_error();
    begin_error();
    platform::set_last_error(code);
    print_system_error_text(name);
    flush_diagnostics();
}

void report_warning(const char* format, ...)
{
    flush_output();
    checked_print(stderr, "%s warning: ", command_name);
    std::va_list arguments;
    va_start(arguments, format);
    checked_vprint(stderr, format, arguments);
    va_end(arguments);
    checked_put_char('\n', stderr);
    flush_diagnostics();
}

void warn_option_redefined(char letter) { report_warning("redefinition of -%c option", letter); }

void report_progress(const char* format, ...)
{
    if (quiet_mode) return;
    flush_output();
    std::va_list arguments;
    va_start(arguments, format);
    checked_vprint(stderr, format, arguments);
    va_end(arguments);
    flush_diagnostics();
}

void report_fatal(const char* format, ...)
{
    begin_fatal();
    std::va_list arguments;
    va_start(arguments, format);
    checked_vprint(stderr, format, arguments);
    va_end(arguments);
    abort_program(false);
}

void report_system_fatal(const char* name)
{
    int code = platform::last_error();
    begin_fatal();
    platform::set_last_error(code);
    print_system_error_text(name);
    abort_program(true);
}

void report_archive_fatal(const char* format, ...)
{
    flush_output();
    std::fprintf(stderr, "%s: %s:%lu: ", command_name, archive_name,
                 static_cast<unsigned long>(archive_line));
    std::va_list arguments;
    va_start(arguments, format);
    checked_vprint(stderr, format, arguments);
    va_end(arguments);
    abort_program(false);
}

void report_io_failure()
{
    if (io_failure_reported) exit_on_error();
    io_failure_reported = true;
    report_fatal("%s", io_failure_message);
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
