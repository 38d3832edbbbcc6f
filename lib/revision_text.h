// Revision texts: rebuilds a revision of the open archive from the head's text
// and the edit scripts on its path. The texts' lines and blocks of line ids are
// this module's one store.
//
// Calling sequence: release_revision_texts() before each archive; then
// either build_revision_text once (one revision), or read_head_text and
// apply_revision_script for each text in the archive's order (a reader
// that walks every text, as history_walk does).
//
// On failure: a malformed text or edit script, or a text not found, is the
// fatal archive error, which ends the process through exit_on_error().
//
// Valid until: a text and its lines, release_revision_texts(); a text's log,
// the next reading of the archive's text section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/records.h"

namespace dvk {

// One line of a text: its bytes, the newline included when it has one. Only
// the last line of a text may lack it.
struct Line {
    const char* text;
    std::size_t length;
};

inline bool line_is_open(const Line& line)
{
    return line.length == 0 || line.text[line.length - 1] != '\n';
}

struct RevisionText {
    std::uint32_t root = 0;  // the record of the blocks of line ids that the text is made of
                             // (only this module looks inside); 0 for an empty text
    CountedText log;         // the revision's log message
};

// One change of an edit script, in the text that the script was applied to
// (the old text): after its first `position` lines, `deleted` of its lines
// give way to `inserted` new ones. The changes of a script come in the order
// of the text, and an unchanged line lies between any two.
struct TextChange {
    std::uint32_t position = 0;
    std::uint32_t deleted = 0;
    std::uint32_t inserted = 0;
    std::uint32_t first_deleted = 0;   // its first line in ScriptChanges::deleted_lines
    std::uint32_t first_inserted = 0;  // its first line in ScriptChanges::inserted_lines
};

// What one edit script changed, filled in by apply_revision_script when it is
// asked for. The lines refer to the texts' bytes and live until
// release_revision_texts(); the record is refilled by each script.
struct ScriptChanges {
    std::uint32_t old_lines = 0;  // the lines of the text the script was applied to
    std::vector<TextChange> changes;
    std::vector<Line> deleted_lines;
    std::vector<Line> inserted_lines;
};

// Reads the archive's texts in their order, from the token reader standing on
// "desc" (after read_delta_tree), applying those of the revisions on `path`
// (the head first), and stops after the last one's. A malformed text or edit
// script is a fatal archive error; a text not found is one too.
RevisionText build_revision_text(const DeltaPathElement* path);

// Frees every text built so far; each archive starts with this.
void release_revision_texts();

// --- every text of an archive, each built once ------------------------------
// For a reader that goes through the archive's texts itself, in their order:
// each text is made from the one before it on its path by one edit script.
// Applying a script changes the text that it is given; a text still needed
// afterwards (a branch point) is copied first. Several texts may live at
// once; they and their copies live until release_revision_texts(). Only the
// root of a RevisionText counts here.

// The head's whole text, from the archive string whose opening "@" is the
// lookahead; the character after the string is left as the lookahead.
RevisionText read_head_text();
// Applies the edit script of revision `number` (the archive string whose
// opening "@" is the lookahead) to `text`, which is used up, and returns the
// result; when `changes` is given, it is filled with what the script changed.
// Errors are fatal archive errors, as in build_revision_text.
RevisionText apply_revision_script(RevisionText text, const char* number,
                                   ScriptChanges* changes = nullptr);
// The changes that make `text` out of an empty text: all its lines inserted.
void record_whole_text(const RevisionText& text, ScriptChanges& changes);
// A copy that a script applied to the original leaves as it is.
RevisionText copy_text(const RevisionText& text);
// The number of bytes of a text.
std::size_t text_byte_count(const RevisionText& text);
// The number of lines of a text, and its line at `index` (from 0; less than
// the count), found in time that grows with the groups of the text before it.
std::uint32_t text_line_count(const RevisionText& text);
Line text_line(const RevisionText& text, std::uint32_t index);

// Calls visit(lines, count, context) for each run of consecutive lines of
// the text, in order.
using LineRunVisitor = void (*)(const Line* lines, std::size_t count, void* context);
void visit_line_runs(const RevisionText& text, LineRunVisitor visit, void* context);

// Calls visit(const Line&) for each line of the text, in order.
template <typename Visit>
void visit_lines(const RevisionText& text, Visit& visit)
{
    visit_line_runs(
        text,
        [](const Line* lines, std::size_t count, void* context) {
            Visit& v = *static_cast<Visit*>(context);
            for (std::size_t i = 0; i < count; ++i) v(lines[i]);
        },
        &visit);
}

}  // namespace dvk
