// What earlier runs of the export put into a git repository, kept in a
// record inside it so that a later run writes only what was checked in
// since, on top of the commits and refs that git already holds. The stream
// names those by the marks of the earlier runs; the record keeps git's id of
// every mark, from which git's own marks file is made for each run. It also
// keeps what tells whether an exported revision is still the one the
// archive holds (the id of its text, a digest of its author, date, state and
// log), who each login was, and where each ref was left. The records are
// plain memory owned by the caller.
//
// Calling sequence: read_export_marks before the stream starts; then
// continue_marks_after(marks.last_mark); exported_blob for each revision
// read, whose blob need not be written again when it names one;
// write_export_since instead of write_planned_export; once git has taken
// the stream, the ids of the new marks added and export_marks_text written.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/export_plan.h"

namespace dvk {

struct ExportMarks {
    struct Revision {
        std::uint64_t blob = 0;
        std::uint64_t commit = 0;  // the commit that brought it
        std::string digest;        // revision_digest of it when it was exported
    };
    // How the texts were written and revisions grouped: a later run must do
    // the same, or its commits would not fit the earlier ones.
    std::string mode = "o";
    std::int64_t window = 0;
    std::uint64_t last_mark = 0;
    std::unordered_map<std::string, Revision> revisions;     // by revision_key
    std::unordered_map<std::string, std::uint64_t> commits;  // by the ref and the blobs it sets
    std::unordered_map<std::uint64_t, std::string> ids;      // git's object id of each mark
    std::map<std::string, std::string> refs;        // the id each ref was left at, by its name
    std::map<std::string, std::string> identities;  // "Name <address>" of each login exported
    // Filled by write_export_since: the commit mark each ref is set to.
    std::map<std::string, std::uint64_t> ref_marks;
};

// A digest of what a revision's commit says of it besides its text: its
// author, date, state and log, each digested apart (so that a message can
// say which one changed) and joined.
std::string revision_digest(std::string_view author, std::string_view date, std::string_view state,
                            std::string_view log);
// Which of the four fields two digests of revision_digest differ in:
// "author", "date", "state" or "log", the first that differs; "" when none.
const char* changed_field(std::string_view before, std::string_view now);

std::string revision_key(std::string_view path, std::string_view number);

// Reads the marks file; a file that does not exist gives empty marks (the
// first run). On failure (a file that cannot be read, that is not a regular
// file, that is not a marks file, or whose marks do not hang together as
// dvkexport writes them) reports and returns false.
bool read_export_marks(const char* name, ExportMarks& marks);
// The same for a marks file's text in hand, which the messages call `name`:
// the empty text is no marks file.
bool parse_export_marks(std::string_view text, const char* name, ExportMarks& marks);
// Returns what the record holds of that revision of that file when an
// earlier run wrote it, else null. Valid until `marks` changes.
const ExportMarks::Revision* exported_revision(const ExportMarks& marks, std::string_view path,
                                               std::string_view number);
// Returns the blob mark of that revision of that file when an earlier run
// wrote it, else 0.
std::uint64_t exported_blob(const ExportMarks& marks, std::string_view path,
                            std::string_view number);

// Writes the planned commits that earlier runs did not write, each on the
// commit it grows from (by its mark from then when that is old), and sets
// every ref; adds what it wrote to `marks`. A revision written before that
// would now go into another commit than it did then (a tree changed in a
// way that regroups what was exported, or an archive skipped now) is fatal:
// the history in git can then only be made anew.
void write_export_since(const ExportPlan& plan, const PlannedExport& planned, ExportMarks& marks);

// The text of the marks file that holds `marks`.
std::string export_marks_text(const ExportMarks& marks);

}  // namespace dvk
