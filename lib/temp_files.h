// The one record of the files that a program makes and must not leave behind:
// the temporary files of the four slots, a working file being written,
// merge's result file, an archive being written, and the folders that
// dvkexport works in. Every way out (the normal
// end, a fatal error through exit_on_error, a stop signal) removes what is
// recorded. Names are kept by reference and must live until their file is
// forgotten or removed.
//
// Calling sequence: temp_name(slot) whenever a temporary file is needed (the
// first call makes it); create_recorded_file (or the opening, then
// record_file) for a file written in place of a finished one, and
// forget_file once it is complete or renamed into place; remove_temps() on
// every way out.
//
// Returns: a slot's temporary name from this module's record, the same for
// the slot until remove_temps(); a check, whether a name still leads to the
// file made under it.
//
// On failure: a temporary file that cannot be made or opened anew, a status
// that cannot be read, or more files in the making than any program has, is
// fatal, which ends the process through exit_on_error(); create_recorded_file
// returns the system's error code instead and records nothing.
//
// Valid until: a temporary file's name, remove_temps(); a temp_stream, its
// closing by the caller.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace dvk {

constexpr int temp_slots = 4;

// The slot's temporary file name. The first call makes the file (it never
// existed before, and no link stands in for it) and records it; later calls
// give the same text.
const char* temp_name(int slot);
// Only mkhistory calls this among the programs. A new stream on the slot's
// file as it was made: "w" empties it first, "r"
// reads it from the start. The caller closes it with close_checked; the file
// stays recorded.
std::FILE* temp_stream(int slot, const char* mode);
// The descriptor kept from the making of the temporary file of that name, or
// -1 when no slot holds that name.
int temp_descriptor(const char* name);
// The first temporary file name, in slot order, that no longer leads
// (links not followed) to the file that was made under it; null when every
// one still does. A child reads a temporary file by its name, so a name that
// leads elsewhere means that the child may have read someone else's text.
const char* replaced_temp_name();

// Creates a file that must not exist yet (a link of that name counts as
// taken), with the permission bits less the process's mask, opens it as fd
// and records it; no signal is acted on between the two. 0, or the system's
// error code (platform::error_file_exists() when the name is taken).
int create_recorded_file(const char* name, unsigned permission, int& fd);
// Records a file that the caller has just opened as fd; the caller defers
// signals around the opening and this call.
void record_file(const char* name, int fd);
// Whether the name still leads to the recorded file of that name itself.
bool is_recorded_file(const char* name);
// The file is complete, or renamed into place: it is no longer removed.
void forget_file(const char* name);

// Creates and records a new file in `folder` (empty, or ending in "/")
// named "DXM<n>.$$$" with the first number free, exclusively, read and
// write for the owner only; `name` receives its name and must live until the
// file is forgotten or removed. Failure is fatal.
void create_numbered_file(const std::string& folder, std::string& name, int& fd);
// Removes a recorded file while its name still leads to it, and forgets it.
void remove_recorded_file(const char* name);

// Makes a folder that must not exist yet, with the permission bits given
// less the process's mask, and records it: it is removed with everything in
// it unless remove_recorded_folder or forget_file comes first. No signal is
// acted on between the making and the recording. 0, or the system's error
// code (platform::error_file_exists() when the name is taken).
int make_recorded_folder(const char* name, unsigned permission);
// Removes a recorded folder with everything in it while its name still
// leads to it, and forgets it.
void remove_recorded_folder(const char* name);

// Removes every recorded file and folder, each only while its name still
// leads to the one that was made, and forgets it. Safe in a signal handler;
// a second call finds nothing to do.
void remove_temps();

}  // namespace dvk
