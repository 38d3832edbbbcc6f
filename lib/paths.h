// Paths: the folder for temporary files, the current folder, the archive's
// full path, and removing a file. The folder texts are plain
// memory kept for the run; a full path lives until the next call.
#pragma once

#include <cstddef>
#include <string>

namespace dvk {

// The temporary files themselves are recorded in temp_files.h.
// Not called by any program yet: the programs' temporary files sit in the
// working folder.
const char* temp_directory();
const char* archive_full_path();

// The current directory as the platform's absolute path. Fills `buffer` (or
// a fresh heap block of its own when it is null) and points `text` at it;
// 0, or the system's error code (the platform's error_out_of_range() when
// it does not fit in `size` bytes) with `text` null.
int getcwd(char* buffer, std::size_t size, char*& text);

// The system's only file removal: 0 when the file was removed, otherwise the
// system's positive error code.
int unlink(const char* name);

// The whole of a file that the user named (a map, a list, a log). A file
// that cannot be read is fatal, with the system's reason.
std::string read_whole_file(const char* name);
// The same for a file that must be a regular one: a named pipe, a folder or
// a device is refused without waiting on it or reading it, as a fatal
// "NAME is a folder" or "NAME isn't a regular file".
std::string read_regular_file(const char* name);
// The same as read_whole_file without the fatal end. Returns 0 with the bytes in `text`; on
// failure the system's error code from opening, or -1 when reading failed
// after the open. Reports nothing.
int read_file_bytes(const char* name, std::string& text);

}  // namespace dvk
