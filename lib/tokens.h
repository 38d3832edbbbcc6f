// The archive token reader: identifiers, revision numbers, strings and
// unknown phrases, read from archive_input, with the table of the archive's
// revision numbers. An identifier's text lives in token_buffer until the
// next token (take_identifier keeps a copy in the per-file tracked memory);
// an interned number's text is its Delta's number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "lib/buffers.h"
#include "lib/char_classes.h"
#include "lib/records.h"

namespace dvk {

// The fewest buckets of the table of revision numbers; a power of two, as
// every number of buckets.
constexpr std::size_t number_table_first_buckets = 512;

extern std::FILE* echo_output;
extern int current_char;
extern LexKind current_token;
extern char* token_text;
// The length of token_text while it holds the current token's text.
extern std::size_t token_length;
extern Delta* token_delta;
extern bool intern_numbers;
// Every revision number of the open archive, hashed by its text and chained
// through Delta::hash_link; made anew by reset_lexer, with buckets for about
// as many revisions as the archive's size suggests (number_table_first_buckets
// at least). It doubles them whenever it holds more numbers than buckets, so
// that no archive makes a lookup walk a long chain. Plain memory, kept until
// the next archive.
extern Delta** number_table;
extern std::size_t number_table_buckets;
// Where identifiers and numbers are assembled; lives for the whole run.
extern GrowBuffer token_buffer;
extern bool unknown_phrases_warned;
// The archive's bytes, read whole by reset_lexer and kept until the next
// reset: archive_next is the byte after the lookahead. Readers that take a
// string apart in place (edit scripts) move it themselves.
extern const char* archive_next;
extern const char* archive_end;

void reset_lexer();
// Nothing that the readers made refers to the archive's bytes before the
// lookahead any more: a mapped archive gives their pages back, which keeps a
// long history's header and records from adding to the memory that its
// texts take.
void release_bytes_read();
void next_token();
void intern_number(const char* text);
int accept_token(LexKind kind);
int accept_keyword(const char* keyword);
void expect_keyword(const char* keyword);
void expect_keyword_string(const char* keyword);
// A copy of the current token's text in the per-file tracked memory (an
// interned number's own text).
char* take_token_text();
char* take_identifier();
Delta* take_number();
void skip_string();
CountedText store_string(GrowBuffer& buffer);
// Reads the current string's content up to and including its next newline:
// `text` and `length` are the line in place in the archive's bytes, or, when
// it holds a doubled "@", decoded into `decoded` (not NUL-terminated).
// Returns false when the string closed first; the line is then what came
// before the closing "@", and the character after it is the lookahead. The
// bytes are not echoed.
bool read_string_line(const char*& text, std::size_t& length, GrowBuffer& decoded);
// Reads the next byte as the lookahead, not echoed.
void read_lookahead();
void copy_string_to_output();
CountedText collect_unknown_phrases(const char* keyword);
void warn_unknown_phrases();
const char* validate_identifier(char* text, char delimiter);
const char* validate_whole_identifier(char* text);

}  // namespace dvk
