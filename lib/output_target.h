// Standard output as a file that the program reads. A shell redirection
// ("> f.c", ">> DVK/f.c%v") can make it one: the program would then read its
// own growing output, or write after an archive's last text, which leaves
// no archive. Every program that writes a result to standard output checks
// the files that it will read, before it reads or runs anything, and refuses.
// Nothing here hands out storage.
//
// Calling sequence: once the command line is parsed and before any file is
// opened, refuse_output_into for each file that the run will read, or
// refuse_output_into_pairing for each pairing that paired_files finds in the
// file words of a program that pairs them; the whole run is checked before
// its first file.
//
// On failure: when standard output is one of the files (the same device and
// inode, through whatever name or link), the fatal error "standard output is
// NAME; not DONE", which ends the process through exit_on_error() with
// status 2. When the shell has emptied the file (">", not ">>"), the message
// says so, and for a working file it names the archive that holds its
// checked-in revisions. A standard output whose status cannot be read is no
// file, and passes.
#pragma once

#include "lib/file_names.h"

namespace dvk {

// `not_done` ends the message ("not compared"); `revisions_in`, when not
// null, names the archive of the working file `name`. A file that is not
// there passes.
void refuse_output_into(const char* name, const char* not_done, const char* revisions_in = nullptr);
// The archive of a pairing, and with `working_file_read` its working file,
// as refuse_output_into.
void refuse_output_into_pairing(const PairedFiles& files, bool working_file_read,
                                const char* not_done);

}  // namespace dvk
