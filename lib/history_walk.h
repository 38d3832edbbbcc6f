// Walking an archive's whole history: every revision of the open archive
// (header and records read), its text built once, in the order the archive
// stores the texts: the head's whole, every other text from the text it was
// made from by one edit script, a branch point's text kept for its branches.
//
// Calling sequence: after read_delta_tree, one walk_history, which calls the
// visitor for each text; then find_walked on what it returned.
//
// On failure: a damaged revision tree is reported and the walk returns
// false; damaged texts are the fatal archive error (exit_on_error()).
//
// Valid until: the History and its logs, the per-file tracked memory's next
// sweep (release_tracked()); a text handed to the visitor,
// release_revision_texts().
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/records.h"
#include "lib/revision_text.h"

namespace dvk {

struct WalkedRevision {
    Delta* delta = nullptr;
    // The revision whose text this one's script changes: the next higher on
    // the trunk, the one before on a branch, or the branch point for a
    // branch's first revision. Null for the head, stored whole.
    const Delta* base = nullptr;
    bool on_trunk = false;
    CountedText log;         // the revision's log message
    std::uint64_t mark = 0;  // whatever the visitor records for it
};

struct History {
    WalkedRevision* revisions = nullptr;  // in the order of revision_log's listing
    std::size_t count = 0;
    WalkedRevision** by_delta = nullptr;  // the revisions sorted by their Delta, for lookup
};

// Called for each revision once its text is built; the text lives until the
// next call.
using TextVisitor = void (*)(WalkedRevision& revision, const RevisionText& text, void* context);

// What a walk does beyond building and visiting every text.
struct WalkRequest {
    // Only the revisions for which this is true (with the same context as
    // the visitor) and those their texts are made from are built and
    // visited, and the walk stops after the last of them. Null: every one.
    bool (*wanted)(const Delta* delta, void* context) = nullptr;
    // The caller has read the description: the token reader stands after it.
    bool description_read = false;
    // Filled with what each edit script changed before its revision is
    // visited; valid during that visit. The head's is left as it was.
    ScriptChanges* changes = nullptr;
};

// Lists the revision tree from the head (a revision without a record of its
// own, or reached twice, is reported: false), then reads the texts after the
// description until each listed revision's has been built and visited. A
// text that comes before the text it is made from is passed over, as the
// rebuilding of one revision passes over it: that revision's text is then
// not found, which is a fatal archive error like any damage in the texts. So
// is an archive file cut shorter while it was read, found out at the end:
// texts visited before then may hold bytes that were not in the archive.
bool walk_history(History& history, TextVisitor visit, void* context,
                  const WalkRequest& request = WalkRequest{});

// The walked revision of a Delta of the history, or null.
WalkedRevision* find_walked(const History& history, const Delta* delta);

}  // namespace dvk
