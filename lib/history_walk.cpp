// Walking an archive's history: the tree listed as dvklog lists it, then
// the texts read in the archive's order, each built from its base's.
#include "lib/history_walk.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "lib/archive_reader.h"
#include "lib/buffers.h"
#include "lib/diagnostics.h"
#include "lib/memory.h"
#include "lib/revision_log.h"
#include "lib/tokens.h"

namespace dvk {

namespace {

// What the walk keeps of each revision while reading the texts.
struct Slot {
    RevisionText text;            // its text, while a revision made from it still waits
    std::uint32_t waiting = 0;    // revisions made from it whose texts are not built yet
    bool needed = true;           // its text is to be built
    bool built = false;
};

GrowBuffer log_buffer;

bool walked_before(const WalkedRevision* a, const WalkedRevision* b) { return std::less<const Delta*>()(a->delta, b->delta); }

}  // namespace

WalkedRevision* find_walked(const History& history, const Delta* delta)
{
    // The revisions are in listing order; the index beside them is sorted by Delta.
    auto** index = reinterpret_cast<WalkedRevision**>(history.revisions + history.count);
    WalkedRevision key;
    key.delta = const_cast<Delta*>(delta);
    WalkedRevision** end = index + history.count;
    WalkedRevision** found = std::lower_bound(index, end, &key, walked_before);
    return found != end && (*found)->delta == delta ? *found : nullptr;
}

bool walk_history(History& history, TextVisitor visit, void* context, const WalkRequest& request)
{
    history = History{};
    RevisionListing listing;
    if (!list_revisions(listing)) return false;
    const std::size_t count = listing.count;

    // The revisions, then an index of them sorted by Delta, in one block.
    auto* block = allocate_tracked(count * (sizeof(WalkedRevision) + sizeof(WalkedRevision*)) + 1);
    auto* revisions = static_cast<WalkedRevision*>(block);
    auto** index = reinterpret_cast<WalkedRevision**>(revisions + count);
    for (std::size_t i = 0; i < count; ++i) {
        revisions[i] = WalkedRevision{};
        revisions[i].delta = listing.entries[i].delta;
        revisions[i].on_trunk = listing.entries[i].on_trunk;
        index[i] = revisions + i;
    }
    std::sort(index, index + count, walked_before);
    history.revisions = revisions;
    history.count = count;

    auto* slots = static_cast<Slot*>(allocate_tracked(count * sizeof(Slot) + 1));
    auto slot_of = [&](const WalkedRevision* r) -> Slot& { return slots[r - revisions]; };
    for (std::size_t i = 0; i < count; ++i) slots[i] = Slot{};
    // Every revision that the listing reached through a link was reached
    // from the revision whose text it is made from.
    for (std::size_t i = 0; i < count; ++i) {
        Delta* delta = revisions[i].delta;
        auto made_from_this = [&](Delta* other) {
            if (WalkedRevision* r = other == nullptr ? nullptr : find_walked(history, other)) r->base = delta;
        };
        made_from_this(delta->next);
        for (BranchLink* branch = delta->branches; branch != nullptr; branch = branch->next) made_from_this(branch->delta);
    }
    // A wanted text needs every text on its way from the head.
    if (request.wanted != nullptr) {
        for (std::size_t i = 0; i < count; ++i) slots[i].needed = false;
        for (std::size_t i = 0; i < count; ++i) {
            if (!request.wanted(revisions[i].delta, context)) continue;
            for (WalkedRevision* r = revisions + i; r != nullptr && !slot_of(r).needed;
                 r = r->base == nullptr ? nullptr : find_walked(history, r->base))
                slot_of(r).needed = true;
        }
    }
    std::size_t remaining = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!slots[i].needed) continue;
        ++remaining;
        if (revisions[i].base != nullptr) ++slot_of(find_walked(history, revisions[i].base)).waiting;
    }

    if (!request.description_read) read_description(false);
    // What the walk keeps refers to no byte before the texts.
    release_bytes_read();
    while (remaining != 0) {
        next_token();
        if (token_kind() == TokenEnd) {
            std::size_t missing = 0;
            while (!slots[missing].needed || slots[missing].built) ++missing;
            report_archive_fatal("can't find the text of revision %s", revisions[missing].delta->number);
        }
        Delta* delta = take_delta_number();
        if (delta == nullptr) report_archive_fatal("missing revision number");
        WalkedRevision* revision = find_walked(history, delta);
        Slot* base = nullptr;
        if (revision != nullptr && revision->base != nullptr) {
            base = &slot_of(find_walked(history, revision->base));
            if (!base->built) revision = nullptr;
        }
        if (revision != nullptr && (!slot_of(revision).needed || slot_of(revision).built)) revision = nullptr;

        expect_keyword_string("log");
        if (revision != nullptr) {
            CountedText log = store_string(log_buffer);
            char* copy = static_cast<char*>(allocate_tracked(log.length + 1));
            if (log.length != 0) std::memcpy(copy, log.text, log.length);
            revision->log = CountedText{copy, log.length};
        } else {
            skip_string();
        }
        next_token();
        expect_keyword_string("text");
        if (revision == nullptr) {
            skip_string();
            continue;
        }

        RevisionText text;
        if (base == nullptr) {
            text = read_head_text();
        } else {
            // The base's own text goes to its last revision; the others get a copy.
            RevisionText from = --base->waiting == 0 ? base->text : copy_text(base->text);
            if (base->waiting == 0) base->text = RevisionText{};
            text = apply_revision_script(from, delta->number, request.changes);
        }
        text.log = revision->log;
        Slot& slot = slot_of(revision);
        slot.built = true;
        if (slot.waiting != 0) slot.text = text;
        --remaining;
        visit(*revision, text, context);
    }
    // The texts were read from the archive's bytes: they must all have been there.
    check_archive_whole();
    return true;
}

}  // namespace dvk
