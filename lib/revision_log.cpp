// Revision listing: the tree walked in listing order, the texts read for
// logs and edit-script counts, and the listing written out.
#include "lib/revision_log.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>

#include "lib/archive_reader.h"
#include "lib/buffers.h"
#include "lib/diagnostics.h"
#include "lib/edit_script.h"
#include "lib/history_walk.h"
#include "lib/memory.h"
#include "lib/revision_numbers.h"
#include "lib/tokens.h"
#include "lib/unified_diff.h"
#include "lib/version.h"

namespace dvk {

// Written at the start of each revision entry, before its "revision:" line.
const char* const revision_separator = "----------------------------\n";
const char* const archive_separator =
    "=============================================================================\n";

namespace {

// Value-initializes `count` elements in tracked memory with placement new. None is ever destroyed
// here, so the memory goes when the per-file tracked memory goes.
template <typename T>
T* allocate_tracked_array(std::size_t count)
{
    // A count of 0 still asks for one element's size, so the allocator is never asked for zero
    // bytes. The loop then builds nothing.
    T* array = static_cast<T*>(allocate_tracked(sizeof(T) * (count == 0 ? 1 : count)));
    for (std::size_t i = 0; i < count; ++i) new (array + i) T{};
    return array;
}

// Orders entries by Delta address, using std::less, which gives a total order even between
// unrelated pointers. Entries sharing a Delta are ordered by their own address, so the order stays
// strict.
bool entry_before(const RevisionEntry* a, const RevisionEntry* b)
{
    if (a->delta != b->delta) return std::less<const Delta*>()(a->delta, b->delta);
    return a < b;
}

// Sorts the entries for lookup.
void index_entries(RevisionListing& listing)
{
    // by_delta holds pointers into `entries`, which stays in listing order. Only this sorted copy
    // is searched by find_entry.
    listing.by_delta = allocate_tracked_array<RevisionEntry*>(listing.count);
    for (std::size_t i = 0; i < listing.count; ++i) listing.by_delta[i] = listing.entries + i;
    std::sort(listing.by_delta, listing.by_delta + listing.count, entry_before);
}

// Called by walk_revision_tree once per revision visited, in listing order. It appends without a
// bound check, relying on list_revisions sizing `entries` to delta_count + 1.
void add_entry(Delta* delta, bool on_trunk, void* context)
{
    auto& listing = *static_cast<RevisionListing*>(context);
    RevisionEntry& entry = listing.entries[listing.count++];
    entry.delta = delta;
    entry.on_trunk = on_trunk;
}

}  // namespace

bool list_revisions(RevisionListing& listing)
{
    // Clears any earlier listing's pointers; their memory is left to the tracked memory.
    listing = RevisionListing{};
    // The walk visits at most one revision more than there are records.
    listing.entries = allocate_tracked_array<RevisionEntry>(open_archive.header.delta_count + 1);
    // On failure the entries are not indexed and `count` may be partial, so find_entry must not be
    // used on this listing.
    if (!walk_revision_tree(add_entry, &listing)) return false;
    index_entries(listing);
    return true;
}

// Binary search by Delta alone. When entries share a Delta, lower_bound yields the one first in
// the sort. Returns null when the Delta is not listed.
RevisionEntry* find_entry(const RevisionListing& listing, const Delta* delta)
{
    RevisionEntry key;
    // The key is a local entry; the const_cast only fills its field for comparison.
    key.delta = const_cast<Delta*>(delta);
    RevisionEntry** end = listing.by_delta + listing.count;
    RevisionEntry** found = std::lower_bound(
        listing.by_delta, end, &key, [](const RevisionEntry* a, const RevisionEntry* b) {
            return std::less<const Delta*>()(a->delta, b->delta);
        });
    return found != end && (*found)->delta == delta ? *found : nullptr;
}

// A branch revision's counts come from its own script. A trunk revision's come from the script
// stored with its next (the one below it), since that script turns this revision into the next.
// For trunk 1.3 with next 1.2, 1.2's script is wanted. The first trunk revision wants no script.
void want_texts_for(RevisionListing& listing, RevisionEntry& entry)
{
    entry.want_log = true;
    if (!entry.on_trunk) {
        entry.want_script = true;
        return;
    }
    if (entry.delta->next == nullptr) return;
    RevisionEntry* source = find_entry(listing, entry.delta->next);
    if (source != nullptr) source->want_script = true;
}

void want_change_for(RevisionListing& listing, RevisionEntry& entry)
{
    want_texts_for(listing, entry);
    entry.want_change = true;
}

// A trunk revision's counts are its next's script reversed. If 1.2's script deletes 3 lines and
// inserts 1, then 1.3 added 3 and removed 1.
bool change_counts(const RevisionListing& listing, const RevisionEntry& entry, std::uint64_t& added,
                   std::uint64_t& removed)
{
    if (!entry.on_trunk) {
        added = entry.script.inserted;
        removed = entry.script.deleted;
        return true;
    }
    const RevisionEntry* source =
        entry.delta->next == nullptr ? nullptr : find_entry(listing, entry.delta->next);
    // When there is no next, or the next is not listed, this returns false, and the entry then
    // gets no "lines:" line.
    if (source == nullptr) return false;
    added = source->script.deleted;
    removed = source->script.inserted;
    return true;
}

// --- reading the texts -------------------------------------------------------------

ScriptCounts count_edit_script(const char* number)
{
    // Kind 0 is a deletion and every other kind an insertion; a negative kind ends the script.
    // Line counts are summed into 64-bit totals.
    ScriptCounts counts;
    ScriptWalk walk;
    // The range faults that show without the text: a deletion at line 0, and
    // lines beyond any text.
    start_script_walk(walk, number, text_line_limit);
    for (int kind; (kind = next_script_command(walk)) >= 0;) {
        if (kind == 0)
            counts.deleted += walk.command.line_count;
        else
            counts.inserted += walk.command.line_count;
    }
    return counts;
}

CountedText read_description_text(GrowBuffer& buffer)
{
    expect_keyword_string("desc");
    return store_string(buffer);
}

// --- changes from the rebuilt texts ---------------------------------------------------

namespace {

// The changes and the diff, refilled for each text, one instance that lives
// for the run (a fatal error may leave the walk from any visit).
struct ChangeListing {
    // Filled by walk_history before each take_text call, because read_revision_texts points
    // request.changes here.
    ScriptChanges script_changes;
    std::string diff_text;
    std::string label_texts[2];
};

// A single file-level instance. It is reused for every text, so each diff is copied out before the
// next visit.
ChangeListing made;

// Tells walk_history which revisions to rebuild: listed ones that want a log, script or change.
bool text_wanted(const Delta* delta, void* context)
{
    const RevisionEntry* entry = find_entry(*static_cast<RevisionListing*>(context), delta);
    return entry != nullptr && (entry->want_log || entry->want_script || entry->want_change);
}

// Builds "<working name>\t<number>" in `label` and returns its characters. These stay valid until
// that string is next reused, which is why each diff uses two label slots.
const char* revision_label(std::string& label, const char* number)
{
    label = std::string(open_archive.working_name) + '\t' + number;
    return label.c_str();
}

// An empty diff becomes the empty CountedText with no allocation. The copy carries no terminator.
CountedText copy_tracked(const std::string& text)
{
    if (text.empty()) return CountedText{};
    char* copy = static_cast<char*>(allocate_tracked(text.size()));
    std::memcpy(copy, text.data(), text.size());
    return CountedText{copy, text.size()};
}

// Runs for each rebuilt revision. Logs and script counts are each taken once per entry; a change
// is made only when the owning entry wants it.
void take_text(WalkedRevision& revision, const RevisionText& text, void* context)
{
    RevisionListing& listing = *static_cast<RevisionListing*>(context);
    RevisionEntry* entry = find_entry(listing, revision.delta);
    if (entry == nullptr) return;
    if (entry->want_log && !entry->log_read) {
        entry->log = revision.log;
        entry->log_read = true;
    }
    if (revision.base != nullptr) {
        if (entry->want_script && !entry->script_read) {
            for (const TextChange& c : made.script_changes.changes) {
                entry->script.inserted += c.inserted;
                entry->script.deleted += c.deleted;
            }
            entry->script_read = true;
        }
        // A trunk revision's script turns the revision above it, which was
        // made from this one, back into this one.
        RevisionEntry* owner = entry->on_trunk ? find_entry(listing, revision.base) : entry;
        if (owner != nullptr && owner->want_change) {
            const char* base = revision.base->number;
            const char* number = revision.delta->number;
            made.diff_text.clear();
            if (entry->on_trunk)
                append_unified_diff(made.diff_text, made.script_changes, text,
                                    DiffDirection::Backward,
                                    revision_label(made.label_texts[0], number),
                                    revision_label(made.label_texts[1], base));
            else
                append_unified_diff(made.diff_text, made.script_changes, text,
                                    DiffDirection::Forward,
                                    revision_label(made.label_texts[0], base),
                                    revision_label(made.label_texts[1], number));
            owner->change = copy_tracked(made.diff_text);
        }
    }
    // The first revision of the trunk was made from nothing.
    if (entry->on_trunk && revision.delta->next == nullptr && entry->want_change) {
        record_whole_text(text, made.script_changes);
        made.diff_text.clear();
        append_unified_diff(made.diff_text, made.script_changes, text, DiffDirection::Forward,
                            "/dev/null",
                            revision_label(made.label_texts[1], revision.delta->number));
        entry->change = copy_tracked(made.diff_text);
    }
}

}  // namespace

namespace {

// The reading of the logs and scripts that a listing wants.
struct ListingTexts {
    RevisionListing* listing = nullptr;
    // Starts as the number of wanted logs plus wanted scripts; each log or script read lowers it
    // by one.
    std::size_t remaining = 0;  // logs and scripts still to read
};

ListingTexts& texts_of(void* context) { return *static_cast<ListingTexts*>(context); }

// read_text_section stops reading once nothing wanted is left.
bool listing_done(void* context) { return texts_of(context).remaining == 0; }

// Reports only what is wanted and still unread; an unlisted revision wants nothing.
TextWants listing_wants(Delta* delta, void* context)
{
    const RevisionEntry* entry = find_entry(*texts_of(context).listing, delta);
    if (entry == nullptr) return TextWants{};
    return TextWants{entry->want_log && !entry->log_read,
                     entry->want_script && !entry->script_read};
}

// A non-empty log is copied into tracked memory; an empty one leaves entry->log unchanged.
void listing_log(Delta* delta, CountedText log, void* context)
{
    ListingTexts& texts = texts_of(context);
    RevisionEntry* entry = find_entry(*texts.listing, delta);
    if (log.length != 0) {
        char* copy = static_cast<char*>(allocate_tracked(log.length));
        std::memcpy(copy, log.text, log.length);
        entry->log = CountedText{copy, log.length};
    }
    entry->log_read = true;
    --texts.remaining;
}

// Counts the script string now standing at the lookahead, without rebuilding any text.
void listing_script(Delta* delta, void* context)
{
    ListingTexts& texts = texts_of(context);
    RevisionEntry* entry = find_entry(*texts.listing, delta);
    entry->script = count_edit_script(delta->number);
    entry->script_read = true;
    --texts.remaining;
}

// Returns the first entry, in listing order, whose wanted log or script was not read; null when
// none is missing.
const Delta* listing_missing(void* context)
{
    const RevisionListing& listing = *texts_of(context).listing;
    for (std::size_t i = 0; i < listing.count; ++i) {
        const RevisionEntry& e = listing.entries[i];
        if ((e.want_log && !e.log_read) || (e.want_script && !e.script_read)) return e.delta;
    }
    return nullptr;
}

}  // namespace

// If any change is wanted, whole texts are rebuilt by walk_history, and take_text then supplies
// logs and counts too. Otherwise one pass over the texts reads only logs and scripts.
void read_revision_texts(RevisionListing& listing)
{
    bool changes_wanted = false;
    for (std::size_t i = 0; i < listing.count; ++i)
        changes_wanted = changes_wanted || listing.entries[i].want_change;
    if (changes_wanted) {
        WalkRequest request;
        request.wanted = text_wanted;
        // The description has already been consumed by the caller (read_description_text).
        request.description_read = true;
        request.changes = &made.script_changes;
        History history;
        walk_history(history, take_text, &listing, request);
        return;
    }
    ListingTexts texts{&listing};
    for (std::size_t i = 0; i < listing.count; ++i)
        texts.remaining +=
            (listing.entries[i].want_log ? 1u : 0u) + (listing.entries[i].want_script ? 1u : 0u);
    read_text_section(
        {listing_done, listing_wants, listing_log, listing_script, listing_missing, &texts});
}

// --- the listing's layout -----------------------------------------------------------

namespace {

// Leads each line with four blanks and ends it with a newline. A final newline yields no extra
// empty line: "a\nb" and "a\nb\n" both give "    a\n    b\n". An empty text writes nothing.
void write_text_lines(std::FILE* stream, CountedText text)
{
    std::string_view rest(text.text, text.length);
    while (!rest.empty()) {
        std::string_view line = rest.substr(0, rest.find('\n'));
        checked_put_text("    ", stream);
        checked_write_block(line.data(), line.size(), stream);
        checked_put_char('\n', stream);
        rest.remove_prefix(std::min(line.size() + 1, rest.size()));
    }
}

// A null or empty value leaves the line as "name:" alone, with no trailing blank.
void write_field(std::FILE* stream, const char* name, const char* value)
{
    checked_print(stream, "%s:", name);
    if (value != nullptr && *value != '\0') checked_print(stream, " %s", value);
    checked_put_char('\n', stream);
}

}  // namespace

void write_listing_header(std::FILE* stream, CountedText description)
{
    write_field(stream, "archive", open_archive.name);
    write_field(stream, "working file", open_archive.working_name);
    write_field(stream, "head",
                open_archive.header.head_delta != nullptr ? open_archive.header.head_delta->number
                                                          : nullptr);
    write_field(stream, "default branch", open_archive.header.default_branch);
    // Locks and symbolic names each go on one line as " name:number" pairs; with none, the line is
    // just the label.
    checked_put_text("locks:", stream);
    for (const LockEntry* lock = open_archive.header.lock_entries; lock != nullptr;
         lock = lock->next)
        checked_print(stream, " %s:%s", lock->login, lock->delta->number);
    checked_put_text("\nsymbolic names:", stream);
    for (const SymbolBinding* symbol = open_archive.header.symbol_bindings; symbol != nullptr;
         symbol = symbol->next)
        checked_print(stream, " %s:%s", symbol->name, symbol->number);
    checked_put_char('\n', stream);
    // The expansion line appears only for a mode other than kv.
    if (open_archive.header.expand_mode != ExpandMode::kv)
        write_field(stream, "keyword expansion", expand_mode_name(open_archive.header.expand_mode));
    checked_put_text("description:\n", stream);
    write_text_lines(stream, description);
}

// Writes the separator and the fields. A "branches:" line appears only when there are branches,
// and a "lines:" line only when change_counts succeeds. Then come the indented log and, last, the
// diff if any, written as stored.
void write_revision_entry(std::FILE* stream, const RevisionListing& listing,
                          const RevisionEntry& entry)
{
    const Delta* delta = entry.delta;
    checked_put_text(revision_separator, stream);
    write_field(stream, "revision", delta->number);
    checked_put_text("date: ", stream);
    write_date_text(stream, delta->date, " ");
    checked_put_char('\n', stream);
    write_field(stream, "author", delta->author);
    write_field(stream, "state", delta->state);
    if (delta->locker != nullptr) write_field(stream, "locked by", delta->locker);
    if (delta->branches != nullptr) {
        checked_put_text("branches:", stream);
        GrowBuffer branch;
        for (const BranchLink* link = delta->branches; link != nullptr; link = link->next) {
            take_branch_number(link->delta->number, branch);
            checked_print(stream, " %s", branch.data);
        }
        free_buffer(branch);
        checked_put_char('\n', stream);
    }
    std::uint64_t added = 0;
    std::uint64_t removed = 0;
    if (change_counts(listing, entry, added, removed))
        checked_print(stream, "lines: +%llu -%llu\n", static_cast<unsigned long long>(added),
                      static_cast<unsigned long long>(removed));
    checked_put_text("log:\n", stream);
    write_text_lines(stream, entry.log);
    checked_write_block(entry.change.text, entry.change.length, stream);
}

// Only the log's first line is added, after a blank. An empty first line adds nothing. Any diff
// follows on the next lines.
void write_revision_line(std::FILE* stream, const RevisionEntry& entry)
{
    const Delta* delta = entry.delta;
    checked_print(stream, "%s ", delta->number);
    write_date_text(stream, delta->date, " ");
    checked_print(stream, " %s", delta->author);
    std::string_view log(entry.log.text, entry.log.length);
    std::string_view first = log.substr(0, log.find('\n'));
    if (!first.empty()) {
        checked_put_char(' ', stream);
        checked_write_block(first.data(), first.size(), stream);
    }
    checked_put_char('\n', stream);
    checked_write_block(entry.change.text, entry.change.length, stream);
}

}  // namespace dvk
