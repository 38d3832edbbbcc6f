// mkhistory's generated histories (-g): a text that changes a little with
// every revision, the same for the same request, so that the benchmarks can
// measure every program on the same texts; stored as an archive's trunk or
// written as a "git fast-import" stream.
//
// Calling sequence: parse_generate_value for the -g word (and
// parse_edit_pattern for -P), then either generated_trunk (the archive's
// texts) or write_generated_fast_import.
//
// Returns: plain strings owned by the caller.
//
// On failure: a script that cannot be made, or output that cannot be
// written, is fatal through the program's exit_on_error.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace dvk {

// Reads "revisions:lines"; false for anything else, or for a count of
// revisions outside 1 to 65535.
bool parse_generate_value(const char* word, unsigned& revisions, unsigned& lines);

// How each revision changes the text. Spread: a few single lines rewritten,
// one added and one removed, scattered over the text. Hunks: fewer places
// with longer runs: a run of lines rewritten, and a run added, removed or
// moved elsewhere, the text staying near its first length.
enum class EditPattern { Spread, Hunks };

// Reads "spread" or "hunks"; false for anything else.
bool parse_edit_pattern(const char* word, EditPattern& pattern);

// Gives the edit script that turns the text `from` into the text `to`.
using ScriptMaker = std::function<std::string(const std::string& from, const std::string& to)>;

// The trunk 1.1 to 1.revisions, oldest first: every revision's script from
// the next newer text, and the head's text whole as the last.
std::vector<std::string> generated_trunk(unsigned revisions, unsigned lines, EditPattern pattern,
                                         const ScriptMaker& script);

// The same history on standard output as a fast-import stream, one commit
// per revision of the file `file_name`, dated as the archive's revisions.
void write_generated_fast_import(unsigned revisions, unsigned lines, EditPattern pattern,
                                 const char* file_name);

}  // namespace dvk
