// Paths: the folder for temporary files, the current folder, the archive's
// full path, and removing or replacing a file. The folder texts are plain
// memory kept for the run; a full path lives until the next call.
#pragma once

#include <cstddef>

namespace dvk {

// The temporary files themselves are recorded in temp_files.h.
const char* temp_directory();
const char* archive_full_path();
int replace_file(const char* source, const char* target);

// The current directory as the platform's absolute path. Fills `buffer` (or
// a fresh heap block of its own when it is null) and returns it; null with
// the error number set when it fails or does not fit.
char* getcwd(char* buffer, std::size_t size);

// The system's only file removal: 0 when the file was removed, otherwise the
// system's positive error code.
int unlink(const char* name);

}  // namespace dvk
