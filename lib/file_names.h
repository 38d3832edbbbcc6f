// File name pairing: from a command-line word to the working file's name and
// its archive's, with the archive opened and its header read. The names set
// by pair_names live until its next call; a name from child_file_name until
// release_tracked().
//
// Calling sequence: for each file argument, start_file_step(); then
// pair_names with the words left (or open_listed_archive for an archive
// found by listing its folder, or open_archive_bytes for bytes held in
// memory); while the archive is open, the rest of it through the archive
// reader; then finish_file_step() (or close_open_archive() alone).
//
// Returns: from pair_names and open_listed_archive, 1 with the archive open
// and its header read; 0 when there is nothing to do or the fault was
// reported; -1 (pair_names only) for an archive that is absent and may be,
// with an empty header started.
//
// On failure: a word or archive that does not do is reported as an error,
// and 0 returned; a status that cannot be read, or a failed close, is fatal,
// which ends the process through exit_on_error(); so is a header that is no
// archive's (the fatal archive error).
//
// Valid until: open_archive.name and open_archive.working_name, the next
// pairing (they point into this module's record or into the words);
// open_archive.input, close_open_archive().
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace dvk {

// Opens an archive for reading: 0, or the system's error code with `stream`
// null.
using Opener = int (*)(const char* name, std::FILE*& stream);

constexpr std::size_t archive_component_limit = 14;
// What every archive name ends in.
constexpr std::string_view archive_suffix = "%v";

// Reports a name with a blank, tab, line feed or "$", which no working file
// or archive may have. Returns false after that report.
bool check_name_characters(const char* name);

// 1: archive open and header read; 0: nothing to do or reported; -1: archive
// absent and an empty header started.
int pair_names(int count, const char** word, Opener opener, bool must_exist, bool output_option);
// The files that pairing the words would read, found without opening or
// reading any of them and without a report: for each word that pair_names
// would pair, the working file's name and the archive's, where the pairing
// would look for it (empty when there is no archive there). For a check
// before a run; the pairing itself may still meet what changed since.
struct PairedFiles {
    std::string working_name;
    std::string archive_name;
};
std::vector<PairedFiles> paired_files(int count, const char* const* words);
// Opens an archive found by listing its folder and reads its header: as
// pair_names with that one word (a name with "/" in it, taken as it stands),
// except that its length is not limited, since no working file is paired
// with it by name. 1: archive open and header read; 0: reported.
int open_listed_archive(const char* name, Opener opener);
// Makes `bytes`, which the caller keeps while they are read, the open archive
// under `name`, with no stream and no working file, and stands the token
// reader on its first token; nothing more is read.
void open_archive_bytes(const char* name, std::string_view bytes);
// Ends the open archive: closes its stream (an error met on it is the fatal
// input/output failure) and forgets it.
void close_open_archive();

// --- one file argument --------------------------------------------------------
// Calling sequence for a program that reads archives one after another:
// start_file_step(); the pairing (pair_names or open_listed_archive) and
// the work on the archive; finish_file_step(), whatever the work did.

// Starts a file argument: forgets the stream that the last one left, frees
// the per-file memory (release_tracked) and the revision texts, and sets the
// error count to 0. Nothing handed out for the last file argument is valid
// after it.
void start_file_step();
// Ends a file argument. Returns whether errors were reported for it; then
// closes the archive as close_open_archive does.
bool finish_file_step();
int open_for_reading(const char* name, std::FILE*& stream);
// Not called by any program yet: the drivers check a working file they hold
// open with check_open_working_file.
int check_working_file();
int check_open_working_file(int fd);
void start_empty_header();
const char* take_partner(int count, const char** next_word, const char* derived_name);
const char* after_last(const char* text, char c);
// The name to hand a child program for a file: a name that begins with "-"
// or "+" would be taken for an option, so it gets "./" in front. A changed
// name is a tracked copy (valid until release_tracked); others are returned.
const char* child_file_name(const char* name);

}  // namespace dvk
