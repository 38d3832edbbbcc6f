// Finding the archives under a folder: those in "DVK" folders and those
// beside their working files, at any depth, each with the path of its working
// file relative to the folder. Symbolic links to folders are not followed,
// except a "DVK" that is one; ".git" folders (in any case) are passed over.
// The list belongs to the caller.
#pragma once

#include <string>
#include <vector>

namespace dvk {

struct FoundArchive {
    std::string archive;  // the name to open it by: the folder's name in front
    std::string path;     // its working file's path under the folder, "/" between parts
};

// Every archive under `folder`, sorted by path in byte order. Where a "DVK"
// folder and the working file's own folder both hold an archive of one
// working file, the one in "DVK" is taken and the other left out with a
// warning; so is an archive whose working file git cannot hold: one with a
// name in its path that git refuses (is_valid_path_component), or one whose
// path is a folder of other working files.
// A folder below `folder` that cannot be read is reported (counted in
// diagnostics.error_count) and left out; `folder` itself not read is fatal.
std::vector<FoundArchive> find_archives(const char* folder);

}  // namespace dvk
