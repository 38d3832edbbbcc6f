// Archive syntax: the reader of the administrative header and the revision
// records, the archive writer, and the reader of diff edit scripts.
// What the reader builds lives in the per-file tracked memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "lib/records.h"

namespace dvk {

// --- reader -------------------------------------------------------------------

extern const char* const expand_mode_names[5];

void read_admin_header();
void read_delta_tree();
int read_delta();
char* read_field(const char* keyword, LexKind kind, bool optional);
Delta* take_delta_number();
void expect_semicolon(const char* keyword);
int lookup_expand_mode(const char* name);
// The same lookup for a name given by length (an archive string).
int lookup_expand_mode(const char* name, std::size_t length);
void skip_unknown_phrase();
void read_description(bool copy);

// --- writer -------------------------------------------------------------------

void write_admin_header(std::FILE* output);
void write_delta_record(const Delta* delta, std::FILE* output);
void write_delta_tree(const Delta* delta, std::FILE* output);
int write_delta_text(const char* number, CountedText log, std::FILE* input, std::FILE* output, bool edit_script);
int write_delta_text_from_file(const char* number, CountedText log, const char* input_name, std::FILE* output,
                               bool edit_script);

// --- edit-script reader ----------------------------------------------------------

struct EditCommand {
    std::uint32_t line_number = 0;
    std::uint32_t line_count = 0;
    std::uint32_t lowest_line = 0;
    std::uint32_t deleted_end = 0;
};

constexpr int end_of_input = -1;
constexpr std::size_t edit_line_limit = 510;

void start_edit_script(EditCommand& command);
// -1 at the end of the script, 0 after a deletion, 1 after an insertion.
int read_edit_command(std::FILE* input, int stop_char, std::FILE* echo, EditCommand& command);

}  // namespace dvk
