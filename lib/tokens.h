// The archive token reader: identifiers, revision numbers, strings and
// unknown phrases, read from the open archive's bytes, with the table of the
// archive's revision numbers. Its state (the bytes, the cursor, the
// lookahead, the current token, the line, the table) is its own; other
// modules use it through these calls.
//
// Calling sequence: reset_lexer (or reset_lexer_on) once for each archive,
// which stands the reader on the first token; then the accept_, expect_ and
// take_ calls through the header and the records, and the string calls for
// each string (the current token is a string while its opening "@" is the
// lookahead: a string call reads it, then next_token goes on).
//
// On failure: bytes that are no archive are the fatal archive error (the
// archive's name and line first), which ends the process through
// exit_on_error() or the program's recovery.
//
// Valid until: a token's text, the next token; a taken text or number, the
// per-file tracked memory's next sweep; a line decoded by read_string_line,
// the next string call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "lib/buffers.h"
#include "lib/char_classes.h"
#include "lib/edit_script.h"
#include "lib/records.h"

namespace dvk {

// The fewest buckets of the table of revision numbers; a power of two, as
// every number of buckets.
constexpr std::size_t number_table_first_buckets = 512;

// Starts reading the open archive's stream (open_archive.input) from its
// first byte: a regular file is mapped, anything else read whole. Null
// reads as an archive at its end. The table of revision numbers starts
// empty, with buckets for about as many revisions as the archive's size
// suggests (number_table_first_buckets at least).
void reset_lexer();
// The same over bytes held in memory, which the caller keeps while they are
// read; nothing is opened.
void reset_lexer_on(std::string_view bytes);
// Every byte stepped over from now on is copied to `stream` as well (null:
// none). Strings' contents are copied by the calls that copy them.
void set_echo_output(std::FILE* stream);
// Nothing that the readers made refers to the archive's bytes before the
// lookahead any more: a mapped archive gives their pages back, which keeps a
// long history's header and records from adding to the memory that its
// texts take.
void release_bytes_read();

// --- the current token ------------------------------------------------------

void next_token();
LexKind token_kind();
// An identifier's or number's text, in place in the archive's bytes (or
// the keyword that ended unknown phrases); empty for other tokens.
std::string_view token_text();
// The lookahead: the byte after the current token, or -1 at the end.
int lookahead_char();
// The line of the lookahead, from 1.
std::uint32_t archive_line();
// The numbers that the table holds.
std::size_t number_table_size();

// 1 when the current token is of `kind` (accept_keyword: the identifier
// `keyword`), the reader then standing on the next one; 0, nothing read,
// otherwise.
int accept_token(LexKind kind);
int accept_keyword(const char* keyword);
// Steps over the identifier `keyword`, which must be the current token;
// otherwise the fatal archive error "missing '%s' keyword".
void expect_keyword(const char* keyword);
// The same, and then the current token must be a string (left current, for
// the string calls); otherwise "missing string after '%s' keyword".
void expect_keyword_string(const char* keyword);
// Returns a copy of the current token's text in the per-file tracked
// memory.
char* take_token_text();
char* take_identifier();
// Returns the Delta of the current number, made on first sight and kept in
// the table (the one place where numbers are interned), and moves on; null
// when the current token is no number. A number only stepped over (a date,
// a number in an unknown phrase) never enters the table.
Delta* take_number();
// Returns the Delta of a number that the table holds, or null; nothing is
// made.
Delta* find_number(std::string_view text);

// --- reading in place ---------------------------------------------------------
// For a reader that recognises a usual layout in the bytes itself and hands
// the rest back to the token reader.

// The archive's bytes from the current identifier's or number's first byte
// to the end; empty for other tokens.
std::string_view bytes_from_token();
// Goes on at `place`, a byte of what bytes_from_token gave, reached from the
// token's first byte over `lines` line feeds: the token that starts there
// becomes the current one. The bytes stepped over are echoed as next_token
// echoes them.
void resume_at(const char* place, std::uint32_t lines);
// The archive's bytes from the lookahead on (empty at the end).
std::string_view bytes_from_lookahead();
// Goes on at `place`, the opening "@" of a string, a byte of what
// bytes_from_lookahead gave, reached from the lookahead over `lines` line
// feeds: the current token is that string. The bytes stepped over are echoed.
void resume_at_string(const char* place, std::uint32_t lines);
// The end of the run of digits and periods from `p` on (before `end`): where
// next_token ends a number that starts before `p`.
const char* number_run_end(const char* p, const char* end);
// The same, adding the periods in the run to `periods`: a revision's fields
// are counted in the same pass that finds its end.
const char* number_run_end(const char* p, const char* end, std::size_t& periods);
// The first "@" in [p, end), or null when there is none, adding the line
// feeds before it to `lines`.
const char* find_mark_counting_lines(const char* p, const char* end, std::uint32_t& lines);
// Returns the Delta of the number that lies at `text`, `length` bytes of
// the archive's bytes that next_token would read as one number, as
// take_number does, and does not move on; for a caller that has compared
// it with the number it expected already.
Delta* take_number_at(const char* text, std::size_t length);

// --- strings ----------------------------------------------------------------

void skip_string();
CountedText store_string(GrowBuffer& buffer);
void copy_string_to_output();
// Reads the current string's content up to and including its next newline:
// `text` and `length` are the line in place in the archive's bytes, or, when
// it holds a doubled "@", decoded into the reader's own buffer (`decoded`
// then; not NUL-terminated). Returns false when the string closed first;
// the line is then what came before the closing "@", and the character
// after it is the lookahead. The bytes are not echoed.
bool read_string_line(const char*& text, std::size_t& length, bool& decoded);
// Where read_string_line decodes a line with a doubled "@" that a newline
// ends, from now until the next call or the next archive: into what `room`
// returns for the line's length in the archive, the caller's to keep (the
// line is then not `decoded`), or into the reader's own buffer when null. A
// caller that keeps the lines thus copies each only once.
using LineRoom = char* (*)(std::size_t size);
void decode_string_lines_into(LineRoom room);
// The current string's content from where reading stands up to its next
// "@" (which closes it or is doubled): lines that end there lie in place and
// may be taken without read_string_line, then stepped over with
// step_over_lines. Not echoed.
std::string_view plain_string_ahead();
// Moves the reading of the current string on to `place`, within what
// plain_string_ahead gave, over `lines` line feeds.
void step_over_lines(const char* place, std::uint32_t lines);
// Reads the next byte as the lookahead, not echoed, and returns it.
int read_lookahead();
// The next command of the revision `number`'s edit script, the string being
// read; as read_edit_command over the archive's bytes. A command line
// holding an "@" means that the string ended inside it (or holds a doubled
// "@"), which that reader, stopping only at the start of a line, does not
// see: that is the fatal "bad edit script in the text of revision %s".
int read_archive_edit_command(EditCommand& command, const char* number);

// --- unknown phrases and identifiers ------------------------------------------

CountedText collect_unknown_phrases(const char* keyword);
void warn_unknown_phrases();
const char* validate_identifier(char* text, char delimiter);
const char* validate_whole_identifier(char* text);

}  // namespace dvk
