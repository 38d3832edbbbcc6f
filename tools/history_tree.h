// mkhistory's revisions as a tree: each version given becomes a revision
// record linked where the archive keeps it, and what the other programs
// would refuse in that tree (a revision given twice, a branch without the
// revision it grows from, a date before that of the revision it was made
// from, a symbolic name on a revision that is not made) is refused here.
//
// Calling sequence: fill the Versions (number, fields, where, time and
// their text's source), give each its Delta, then build_tree, check_dates,
// and walk_order for the order in which the writer stores their texts.
//
// Returns: the head of the linked records; the Versions in the writer's
// order, pointing into the caller's vector.
//
// On failure: a refusal is fatal through the program's exit_on_error, with
// the manifest line (`where`) that gave the revision, if any.
//
// Valid until: the Versions, the caller's vector; the links, the release of
// tracked memory.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/records.h"

namespace dvk {

// One revision to store: its number, where its text comes from, and the
// revision whose text its edit script starts from (none for the head).
struct Version {
    std::vector<unsigned> fields;
    std::string number;
    std::string file;   // a rev=file version
    std::string where;  // "manifest:line: " for a manifest's revision, else empty
    std::string text;   // a generated head's text, or a generated script
    std::string author;
    std::int64_t time = 0;
    bool has_log = false;  // a manifest's revision: its own log
    std::string log;
    Delta* delta = nullptr;
    Version* base = nullptr;
    Version* origin = nullptr;  // the revision it was made from
};

// Links the Deltas into the tree and sets each version's base and origin;
// returns the head. Branch lists come out in ascending order of their branch
// numbers.
Delta* build_tree(std::vector<Version>& versions);

// The Versions in the order in which the writer walks the tree: a revision,
// everything along its next link, then its branches. `of` maps each Delta
// to its Version.
std::vector<Version*> walk_order(Delta* head, const std::map<const Delta*, Version*>& of);

// Every revision is dated no earlier than the one it was made from.
void check_dates(const std::vector<Version>& versions);

// Whether a symbolic name's number names a revision that is made, a branch
// that grows from one (with or without revisions of its own), or the trunk.
bool names_made_revision(const std::vector<unsigned>& fields, const std::vector<Version>& versions);

}  // namespace dvk
