// Walking an archive's history: the tree listed as dvklog lists it, then
// the texts read in the archive's order, each built from its base's.
#include "lib/history_walk.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "lib/archive_reader.h"
#include "lib/memory.h"
#include "lib/revision_log.h"

namespace dvk {

namespace {

// What the walk keeps of each revision while reading the texts.
struct Slot {
    RevisionText text;          // its text, while a revision made from it still waits
    std::uint32_t waiting = 0;  // revisions made from it whose texts are not built yet
    bool needed = true;         // its text is to be built
    bool built = false;
};

bool walked_before(const WalkedRevision* a, const WalkedRevision* b)
{
    return std::less<const Delta*>()(a->delta, b->delta);
}

// The reading of the texts that a walk builds.
struct HistoryTexts {
    History& history;
    Slot* slots;
    TextVisitor visit;
    void* context;
    ScriptChanges* changes;
    std::size_t remaining = 0;           // texts still to build and visit
    WalkedRevision* revision = nullptr;  // the entry's, while it is read
    Slot* base = nullptr;                // the slot of the text it is made from, if any
};

HistoryTexts& texts_of(void* context) { return *static_cast<HistoryTexts*>(context); }

Slot& slot_of(HistoryTexts& texts, const WalkedRevision* revision)
{
    return texts.slots[revision - texts.history.revisions];
}

bool history_done(void* context) { return texts_of(context).remaining == 0; }

// A text is built when it is wanted, not built yet, and the text that it is
// made from has been built; any other entry is passed over.
TextWants history_wants(Delta* delta, void* context)
{
    HistoryTexts& texts = texts_of(context);
    WalkedRevision* revision = find_walked(texts.history, delta);
    Slot* base = nullptr;
    if (revision != nullptr && revision->base != nullptr) {
        base = &slot_of(texts, find_walked(texts.history, revision->base));
        if (!base->built) revision = nullptr;
    }
    if (revision != nullptr && (!slot_of(texts, revision).needed || slot_of(texts, revision).built))
        revision = nullptr;
    texts.revision = revision;
    texts.base = base;
    return TextWants{revision != nullptr, revision != nullptr};
}

void history_log(Delta*, CountedText log, void* context)
{
    char* copy = static_cast<char*>(allocate_tracked(log.length + 1));
    if (log.length != 0) std::memcpy(copy, log.text, log.length);
    texts_of(context).revision->log = CountedText{copy, log.length};
}

void history_text(Delta* delta, void* context)
{
    HistoryTexts& texts = texts_of(context);
    WalkedRevision* revision = texts.revision;
    Slot* base = texts.base;
    RevisionText text;
    if (base == nullptr) {
        text = read_head_text();
    } else {
        // The base's own text goes to its last revision; the others get a copy.
        RevisionText from = --base->waiting == 0 ? base->text : copy_text(base->text);
        if (base->waiting == 0) base->text = RevisionText{};
        text = apply_revision_script(from, delta->number, texts.changes);
    }
    text.log = revision->log;
    Slot& slot = slot_of(texts, revision);
    slot.built = true;
    if (slot.waiting != 0) slot.text = text;
    --texts.remaining;
    texts.visit(*revision, text, texts.context);
}

const Delta* history_missing(void* context)
{
    HistoryTexts& texts = texts_of(context);
    std::size_t missing = 0;
    while (!texts.slots[missing].needed || texts.slots[missing].built) ++missing;
    return texts.history.revisions[missing].delta;
}

}  // namespace

WalkedRevision* find_walked(const History& history, const Delta* delta)
{
    WalkedRevision key;
    key.delta = const_cast<Delta*>(delta);
    WalkedRevision** end = history.by_delta + history.count;
    WalkedRevision** found = std::lower_bound(history.by_delta, end, &key, walked_before);
    return found != end && (*found)->delta == delta ? *found : nullptr;
}

bool walk_history(History& history, TextVisitor visit, void* context, const WalkRequest& request)
{
    history = History{};
    RevisionListing listing;
    if (!list_revisions(listing)) return false;
    const std::size_t count = listing.count;

    auto* revisions =
        static_cast<WalkedRevision*>(allocate_tracked(count * sizeof(WalkedRevision) + 1));
    auto** index =
        static_cast<WalkedRevision**>(allocate_tracked(count * sizeof(WalkedRevision*) + 1));
    for (std::size_t i = 0; i < count; ++i) {
        revisions[i] = WalkedRevision{};
        revisions[i].delta = listing.entries[i].delta;
        revisions[i].on_trunk = listing.entries[i].on_trunk;
        index[i] = revisions + i;
    }
    std::sort(index, index + count, walked_before);
    history.revisions = revisions;
    history.count = count;
    history.by_delta = index;

    auto* slots = static_cast<Slot*>(allocate_tracked(count * sizeof(Slot) + 1));
    auto slot_of = [&](const WalkedRevision* r) -> Slot& { return slots[r - revisions]; };
    for (std::size_t i = 0; i < count; ++i) slots[i] = Slot{};
    // Every revision that the listing reached through a link was reached
    // from the revision whose text it is made from.
    for (std::size_t i = 0; i < count; ++i) {
        Delta* delta = revisions[i].delta;
        auto made_from_this = [&](Delta* other) {
            if (WalkedRevision* r = other == nullptr ? nullptr : find_walked(history, other))
                r->base = delta;
        };
        made_from_this(delta->next);
        for (BranchLink* branch = delta->branches; branch != nullptr; branch = branch->next)
            made_from_this(branch->delta);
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
        if (revisions[i].base != nullptr)
            ++slot_of(find_walked(history, revisions[i].base)).waiting;
    }

    if (!request.description_read) read_description(false);
    // What the walk keeps refers to no byte before the texts.
    HistoryTexts texts{history, slots, visit, context, request.changes};
    texts.remaining = remaining;
    read_text_section(
        {history_done, history_wants, history_log, history_text, history_missing, &texts});
    return true;
}

}  // namespace dvk
