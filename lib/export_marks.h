// What earlier runs of the export put into git, kept in a marks file so
// that a later run writes only what was checked in since, on top of the
// commits and refs that git already holds. The stream names those by the
// marks of the earlier runs, which git keeps in its own marks file
// (git fast-import --import-marks-if-exists=F --export-marks=F). The
// records are plain memory owned by the caller.
//
// Calling sequence: read_export_marks before the stream starts; then
// continue_marks_after(marks.last_mark); exported_blob for each revision
// read, whose blob need not be written again when it names one;
// write_export_since instead of write_planned_export; after the stream is
// finished, write_export_marks.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "lib/export_plan.h"

namespace dvk {

struct ExportMarks {
    struct Revision {
        std::uint64_t blob = 0;
        std::uint64_t commit = 0;  // the commit that brought it
    };
    // How the texts were written and revisions grouped: a later run must do
    // the same, or its commits would not fit the earlier ones.
    std::string mode = "o";
    std::int64_t window = 0;
    std::uint64_t last_mark = 0;
    std::unordered_map<std::string, Revision> revisions;     // by revision_key
    std::unordered_map<std::string, std::uint64_t> commits;  // by the ref and the blobs it sets
};

std::string revision_key(std::string_view path, std::string_view number);

// Reads the marks file; a file that does not exist gives empty marks (the
// first run). On failure (a file that cannot be read or is not a marks
// file) reports and returns false.
bool read_export_marks(const char* name, ExportMarks& marks);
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

// Writes the marks to the file of that name, through a new file beside it
// that replaces it when complete. A failure is fatal.
void write_export_marks(const char* name, const ExportMarks& marks);

}  // namespace dvk
