// Diagnostics and checked output, and the archive token reader.
// Every message of the programs goes through the report_* operations; the
// fatal ones end the process through exit_on_error() and never return.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "lib/records.h"

namespace dvk {

#define DVK_PRINTF(f, a) __attribute__((format(printf, f, a)))

// --- diagnostics --------------------------------------------------------------

void report_error(const char* format, ...) DVK_PRINTF(1, 2);
void report_system_error(const char* name);
void report_warning(const char* format, ...) DVK_PRINTF(1, 2);
void warn_option_redefined(char letter);
void report_progress(const char* format, ...) DVK_PRINTF(1, 2);
[[noreturn]] void report_fatal(const char* format, ...) DVK_PRINTF(1, 2);
[[noreturn]] void report_system_fatal(const char* name);
[[noreturn]] void report_archive_fatal(const char* format, ...) DVK_PRINTF(1, 2);
[[noreturn]] void report_io_failure();

void begin_error();
void begin_fatal();
[[noreturn]] void abort_program(bool skip_newline);
void flush_output();
void flush_diagnostics();

// --- checked output -------------------------------------------------------------
// Each turns a failed write into report_io_failure().

int checked_put_char(int c, std::FILE* stream);
int checked_put_text(const char* text, std::FILE* stream);
int checked_vprint(std::FILE* stream, const char* format, std::va_list arguments) DVK_PRINTF(2, 0);
int checked_print(std::FILE* stream, const char* format, ...) DVK_PRINTF(2, 3);

// --- token reader -----------------------------------------------------------------
// Token and identifier texts live in the per-file tracked memory; an interned
// number's text is its Delta's number.

constexpr std::size_t number_table_size = 511;

extern std::FILE* echo_output;
extern int current_char;
extern LexKind current_token;
extern char* token_text;
extern Delta* token_delta;
extern bool intern_numbers;
// Every revision number of the open archive, hashed by its text and chained
// through Delta::hash_link; emptied by reset_lexer. It starts with
// number_table_size buckets and grows with the number of distinct numbers,
// so that no archive makes a lookup walk a long chain. Plain memory that
// lives for the run.
extern Delta** number_table;
extern std::size_t number_table_buckets;
// Where identifiers and numbers are assembled; lives for the whole run.
extern GrowBuffer token_buffer;
extern bool unknown_phrases_warned;

void reset_lexer();
void next_token();
void intern_number(const char* text);
int accept_token(LexKind kind);
int accept_keyword(const char* keyword);
void expect_keyword(const char* keyword);
void expect_keyword_string(const char* keyword);
char* take_identifier();
Delta* take_number();
void skip_string();
CountedText store_string(GrowBuffer& buffer);
// Reads the current string's content up to and including its next newline
// into `buffer` (not NUL-terminated), its byte count in `length`. Returns
// false when the string closed first; what was read before the closing "@"
// is then in the buffer, and the character after it is the lookahead. The
// bytes are not echoed.
bool read_string_line(GrowBuffer& buffer, std::size_t& length);
void copy_string_to_output();
CountedText collect_unknown_phrases(const char* keyword);
void warn_unknown_phrases();
const char* validate_identifier(char* text, char delimiter);
const char* validate_whole_identifier(char* text);

}  // namespace dvk
