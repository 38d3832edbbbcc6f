// Revision listing: the order in which an archive's revisions are listed,
// their logs and the lines that each added and removed, counted from the
// stored edit scripts without rebuilding any text, and the listing's layout.
// A listing and its logs live in the per-file tracked memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "lib/records.h"

namespace dvk {

// Lines that an edit script inserts and deletes.
struct ScriptCounts {
    std::uint64_t inserted = 0;
    std::uint64_t deleted = 0;
};

struct RevisionEntry {
    Delta* delta = nullptr;
    bool on_trunk = false;  // reached from the head through next links only
    bool want_log = false;  // what the texts must supply for this listing
    bool want_script = false;
    bool want_change = false;
    bool log_read = false;
    bool script_read = false;
    CountedText log;
    ScriptCounts script;  // of this revision's own edit script
    CountedText change;   // what it changed, as a unified diff (empty when nothing)
};

struct RevisionListing {
    RevisionEntry* entries = nullptr;  // in listing order
    std::size_t count = 0;
    RevisionEntry** by_delta = nullptr;  // the entries sorted by their Delta, for lookup
};

// Lists the tree of the open archive from its head: the trunk from the head
// down, and after each revision the branches that sprout from it, each branch
// from its first revision up (with its own branches likewise) before the next
// revision of the line that it sprouts from. A revision named in the tree
// without a record of its own, or reached twice, is reported; false then.
bool list_revisions(RevisionListing& listing);
RevisionEntry* find_entry(const RevisionListing& listing, const Delta* delta);
// Asks the texts for what showing `entry` needs: its log, and the edit
// script that its counts come from.
void want_texts_for(RevisionListing& listing, RevisionEntry& entry);

// Asks the texts for the entry's change against the revision it was made
// from, as a unified diff: the texts of both are then rebuilt.
void want_change_for(RevisionListing& listing, RevisionEntry& entry);

// Reads "desc" and its string, from the token reader standing on "desc"
// (after read_delta_tree); the text is held in `buffer`.
CountedText read_description_text(GrowBuffer& buffer);
// Reads the revision texts after the description until every wanted log and
// script has been read, and stops there. A text not found, or a malformed
// text or script, is a fatal archive error. When a change is wanted, the
// texts that it needs are rebuilt, each once, and the change is made from
// the script between them: for a trunk revision, its next's script reversed;
// for a branch revision, its own; the first revision of the trunk is
// compared with an empty text. The diff's headers name the working file and
// the revisions, as dvkdiff's do.
void read_revision_texts(RevisionListing& listing);
// Counts the edit script of revision `number`, the archive string whose
// opening "@" is the lookahead, checking it as the rebuilding of a revision
// does as far as no text is needed; leaves the character after the string as
// the lookahead.
ScriptCounts count_edit_script(const char* number);

// The lines that the entry's revision added and removed relative to the
// revision it was made from: for a trunk revision, its next's script turns
// it into that next, so the counts are that script's reversed; a branch
// revision's own script turns the revision it grows from into it. False for
// a trunk revision made from none (the first).
bool change_counts(const RevisionListing& listing, const RevisionEntry& entry, std::uint64_t& added,
                   std::uint64_t& removed);

// The layout: "name: value" lines; free text (description, log) follows its
// name's line with every line led by four blanks.
void write_listing_header(std::FILE* stream, CountedText description);
void write_revision_entry(std::FILE* stream, const RevisionListing& listing,
                          const RevisionEntry& entry);
// The one-line form: number, date, author and the log's first line,
// separated by blanks.
void write_revision_line(std::FILE* stream, const RevisionEntry& entry);
extern const char* const revision_separator;
extern const char* const archive_separator;

}  // namespace dvk
