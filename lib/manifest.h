// A manifest for mkhistory: one revision per line, with the file that holds
// its text, its author, its date and the file that holds its log; and the
// revision numbers that mkhistory takes, there and on its command line.
// Everything returned is plain memory owned by the caller.
//
// Calling sequence: read the manifest's bytes, then parse_manifest; open the
// files that each entry names in the order of the entries, and report the
// error (if any) after them, so that a run stops at the first fault in the
// order of the lines.
//
// Returns: the entries of the lines before the first bad one, and the
// message for that line (empty when every line is good).
//
// On failure: nothing is reported and nothing ends; the caller reports the
// message.
//
// Valid until: the caller drops the record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dvk {

// One manifest line that reads well. `where` is "manifest:line: ", which
// starts every message about the line.
struct ManifestEntry {
    std::string where;
    std::string number;  // as the archive holds it, leading zeros gone
    std::vector<unsigned> fields;
    std::string file;
    std::string author;
    std::int64_t time = 0;
    std::string log_file;
};

struct Manifest {
    std::vector<ManifestEntry> entries;
    std::string error;  // without the program's prefix; empty when none
};

// Reads a manifest's text; `name` names it in messages. Blank lines and
// lines that begin with "#" are passed over. A line must hold five words
// (revision file author date log-file) and no NUL, a revision number with
// an even count of fields, and a date in the archive's form or ISO 8601 that
// exists; a text without any revision is an error of its own.
Manifest parse_manifest(std::string_view text, const char* name);

// A revision number as mkhistory takes it: a number as every program reads
// one (revision_numbers: fields of digits after single dots, leading zeros
// not counted), with mkhistory's own bounds on top: each field from 1 to
// 65535, written with at most five digits. Returns false for any other
// text; `fields` then holds nothing that counts.
bool parse_revision_fields(const std::string& text, std::vector<unsigned>& fields);
// The number of those fields as the archive holds it: "1.2" for "01.002".
std::string revision_text(const std::vector<unsigned>& fields);

}  // namespace dvk
