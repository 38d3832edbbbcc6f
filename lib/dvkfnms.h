// File names: growable buffers, the pairing of working and archive names with
// the opening of the archive, and temporary files and path names.
// Buffers own their storage (plain memory, living until free_buffer or the
// end of the run); the names set by pair_names live until its next call.
#pragma once

#include <cstddef>
#include <cstdio>

#include "lib/dvkbase.h"

namespace dvk {

// --- growable buffers -------------------------------------------------------

void reserve_fresh(GrowBuffer& buffer, std::size_t size);
void reserve_keep(GrowBuffer& buffer, std::size_t size);
char* extend_at_end(GrowBuffer& buffer, char** new_end);
char* append_to_buffer(GrowBuffer& buffer, const char* text);
char* set_buffer(GrowBuffer& buffer, const char* text);
void free_buffer(GrowBuffer& buffer);

// --- file name pairing ---------------------------------------------------------

using Opener = std::FILE* (*)(const char* name);

constexpr std::size_t archive_component_limit = 14;

extern int allow_absent_archive;

// 1: archive open and header read; 0: nothing to do or reported; -1: archive
// absent and an empty header started.
int pair_names(int count, const char** word, Opener opener, bool must_exist, bool output_option);
std::FILE* open_for_reading(const char* name);
int check_working_file();
int check_open_working_file(int fd);
void start_empty_header();
const char* take_partner(int count, const char** next_word, const char* derived_name);
const char* after_last(const char* text, char c);
// The name to hand a child program for a file: a name that begins with "-"
// or "+" would be taken for an option, so it gets "./" in front. A changed
// name is a tracked copy (valid until release_tracked); others are returned.
const char* child_file_name(const char* name);

// --- temporary files and path names -------------------------------------------------

// The temporary files themselves are recorded in temp_files.h.
void close_checked(std::FILE* stream);

const char* temp_directory();
const char* archive_full_path();
int replace_file(const char* source, const char* target);

}  // namespace dvk
