// The export into a git repository (--into): the repository made when it is
// missing, dvkexport's folder "dvk/" in its git folder with the record of
// what was exported (a marks file), the lock that keeps a second run out,
// and the git commands run there as children. The stream goes to a file in
// "dvk/" and is imported whole; git sets refs under a prefix of its own,
// and the refs themselves move in one transaction once the import is seen
// through, after which the new record replaces the old. A run stopped at
// any moment leaves the record and the refs as they were, or the refs where
// the new record, kept beside the old one as pending, says; either is taken
// by the next run, which makes the same commits again.
//
// Calling sequence: open_export_into (before any archive is read); the
// stream sent to into_stream_file(); after write_export_since and
// finish_fast_import, finish_export_into. remove_temps() on every way out.
//
// On failure: everything here is fatal (status 2), the record and the
// repository's refs as they were.
//
// Valid until: the run's end; one instance, this module's.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "lib/export_marks.h"

namespace dvk {

// Opens REPO for an export: made with "git init" when it does not exist,
// its git folder found, "dvk/" made in it, the lock taken ("another export
// into REPO is running" when it is held); then reads the record into
// `marks` and checks that every ref dvkexport left is where it left it.
void open_export_into(const char* repository, ExportMarks& marks);

// The file that the stream is written to, open; its name for messages.
int into_stream_file();
const char* into_stream_name();

// What a finished run did, for its summary line.
struct IntoSummary {
    std::size_t commits = 0;
    std::size_t revisions = 0;
    std::size_t files = 0;
    std::size_t refs_made = 0;
    std::size_t refs_moved = 0;
    std::size_t refs_removed = 0;
};

// Checks that the refs this run makes for the first time are free, imports
// the stream with git fast-import, adds git's ids of the new marks to
// `marks`, moves the refs, and replaces the record with `marks`. `summary`
// comes with the commits, revisions and files counted; the refs are counted
// here. Once the record is replaced the run ends as one that succeeded: a
// stop signal is told and dropped, and signals stay deferred from then on.
void finish_export_into(ExportMarks& marks, IntoSummary& summary);

// The proof of a move (--check): the stream of one run over the archives
// goes to a file in a private folder made in the temporary folder; then
// finish_check imports it into a scratch repository there and compares
// REPO with it by git's ids, writing nothing into REPO. Returns 0 when
// every ref that one run makes is in REPO at the same commit (so every
// revision is there, with its text, author, date and log), else 1 after
// listing on standard output what differs. The private folder goes at the
// end.
void open_check(const char* repository);
int finish_check();

}  // namespace dvk
