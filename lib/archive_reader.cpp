// The archive reader: the administrative header and the revision records.
#include "lib/archive_reader.h"

#include "lib/buffers.h"
#include "lib/diagnostics.h"
#include "lib/memory.h"
#include "lib/records.h"
#include "lib/revision_numbers.h"
#include "lib/tokens.h"

namespace dvk {

// --- reading the header and the revision records ---------------------------------

namespace {

// Appends list elements in archive order: `last` is the link to fill next.
template <typename Element>
Element* append_element(Element**& last)
{
    Element* element = allocate_tracked_record<Element>();
    *last = element;
    last = &element->next;
    return element;
}

}  // namespace

void expect_semicolon(const char* keyword)
{
    if (!accept_token(TokenSemicolon)) report_archive_fatal("missing ';' after '%s'", keyword);
}

Delta* take_delta_number()
{
    Delta* delta = take_number();
    if (delta != nullptr && count_fields(delta->number) % 2 != 0)
        report_archive_fatal("%s isn't a delta number", delta->number);
    return delta;
}

void read_admin_header()
{
    AdminHeader& header = open_archive.header;
    header.delta_count = 0;

    expect_keyword("head");
    header.head_delta = take_delta_number();
    expect_semicolon("head");

    // The default branch may name any number; its field count is not checked.
    header.default_branch = nullptr;
    if (accept_keyword("branch")) {
        if (Delta* branch = take_number()) header.default_branch = branch->number;
        expect_semicolon("branch");
    }

    expect_keyword("access");
    AccessEntry** last_access = &header.access_entries;
    *last_access = nullptr;
    while (char* login = take_identifier()) append_element(last_access)->login = login;
    expect_semicolon("access");

    expect_keyword("symbols");
    SymbolBinding** last_symbol = &header.symbol_bindings;
    *last_symbol = nullptr;
    while (char* name = take_identifier()) {
        if (!accept_token(TokenColon))
            report_archive_fatal("missing ':' in symbolic name definition");
        Delta* delta = take_number();
        if (delta == nullptr) report_archive_fatal("missing number in symbolic name definition");
        SymbolBinding* binding = append_element(last_symbol);
        binding->name = name;
        binding->number = delta->number;
    }
    expect_semicolon("symbols");

    expect_keyword("locks");
    LockEntry** last_lock = &header.lock_entries;
    *last_lock = nullptr;
    while (char* login = take_identifier()) {
        if (!accept_token(TokenColon)) report_archive_fatal("missing ':' in lock");
        Delta* delta = take_delta_number();
        if (delta == nullptr) report_archive_fatal("missing number in lock");
        LockEntry* lock = append_element(last_lock);
        lock->login = login;
        lock->delta = delta;
    }
    expect_semicolon("locks");

    header.strict_flag = accept_keyword("strict");
    if (header.strict_flag) expect_semicolon("strict");

    header.comment_leader = CountedText{};
    if (accept_keyword("comment")) {
        if (token_kind() == TokenString) {
            header.comment_leader = store_string(header.comment_buffer);
            next_token();
        }
        expect_semicolon("comment");
    }

    header.expand_mode = ExpandMode::kv;
    if (accept_keyword("expand")) {
        if (token_kind() == TokenString) {
            GrowBuffer name;
            CountedText mode = store_string(name);
            std::optional<ExpandMode> found = lookup_expand_mode({mode.text, mode.length});
            if (!found) {
                // The message needs the name as a text; it ends at a NUL in it.
                reserve_keep(name, mode.length + 1);
                name.data[mode.length] = '\0';
                report_archive_fatal("unknown expand mode %s", name.data);
            }
            header.expand_mode = *found;
            free_buffer(name);
            next_token();
        }
        expect_semicolon("expand");
    }

    header.header_phrases = collect_unknown_phrases("desc");
}

char* read_field(const char* keyword, LexKind kind, bool optional)
{
    expect_keyword(keyword);
    char* value = nullptr;
    if (token_kind() == kind) {
        value = take_token_text();
        next_token();
    } else if (!optional) {
        report_archive_fatal("missing %s", keyword);
    }
    expect_semicolon(keyword);
    return value;
}

int read_delta()
{
    Delta* delta = take_delta_number();
    if (delta == nullptr) return 0;

    // A date looks like a number but is no revision: its text is taken, not
    // its number, which keeps it out of the table.
    delta->date = read_field("date", TokenNumber, false);
    delta->author = read_field("author", TokenIdentifier, false);
    delta->state = read_field("state", TokenIdentifier, true);

    // A second record for the same number replaces the first one's fields.
    expect_keyword("branches");
    BranchLink** last_branch = &delta->branches;
    *last_branch = nullptr;
    while (Delta* branch = take_delta_number()) append_element(last_branch)->delta = branch;
    expect_semicolon("branches");

    expect_keyword("next");
    delta->next = take_delta_number();
    expect_semicolon("next");

    delta->locker = nullptr;
    delta->selected = 1;
    delta->phrases = collect_unknown_phrases("desc");
    ++open_archive.header.delta_count;
    return 1;
}

void read_delta_tree()
{
    while (read_delta()) {}
    // Locks are read before the records they name; a later lock on the same
    // revision wins.
    for (LockEntry* lock = open_archive.header.lock_entries; lock != nullptr; lock = lock->next)
        lock->delta->locker = lock->login;
    check_archive_whole();
}

void skip_unknown_phrase()
{
    warn_unknown_phrases();
    // Numbers in a phrase are no revisions: they are stepped over, not taken.
    for (;;) {
        LexKind kind = token_kind();
        if (kind == TokenSemicolon) {
            next_token();
            return;
        }
        if (kind == TokenString) skip_string();
        next_token();
    }
}

void read_description(bool copy)
{
    expect_keyword_string("desc");
    if (copy)
        copy_string_to_output();
    else
        skip_string();
}

// --- the text section ---------------------------------------------------------------

namespace {

// Where the wanted logs are stored, refilled for each; one instance.
struct WantedLog {
    GrowBuffer text;
};

WantedLog wanted_log;

}  // namespace

void read_text_section(const TextSectionReader& reader)
{
    void* context = reader.context;
    release_bytes_read();
    while (!reader.done(context)) {
        next_token();
        if (token_kind() == TokenEnd)
            report_archive_fatal("can't find the text of revision %s",
                                 reader.missing(context)->number);
        Delta* delta = take_delta_number();
        if (delta == nullptr) report_archive_fatal("missing revision number");
        TextWants wants = reader.wants(delta, context);
        expect_keyword_string("log");
        if (wants.log)
            reader.take_log(delta, store_string(wanted_log.text), context);
        else
            skip_string();
        next_token();
        expect_keyword_string("text");
        if (wants.text)
            reader.read_text(delta, context);
        else
            skip_string();
    }
    check_archive_whole();
}

// --- the shape of the revision tree --------------------------------------------------

namespace {

// The tree walk of walk_revision_tree; a revision without a record is
// reported only when `report_missing`.
bool walk_tree(TreeVisitor visit, void* context, bool report_missing)
{
    // Every revision reached has a record of its own, so a walk longer than
    // the records read has met one twice: it stops there.
    const std::size_t limit = open_archive.header.delta_count + 1;
    auto** reached = static_cast<Delta**>(allocate_tracked_alone(limit * sizeof(Delta*)));
    // The revisions whose branches are being walked, innermost last.
    struct Frame {
        Delta* delta;
        BranchLink* branch;
        bool on_trunk;
    };
    auto* stack = static_cast<Frame*>(allocate_tracked_alone(limit * sizeof(Frame)));
    std::size_t count = 0;
    std::size_t depth = 0;
    bool missing = false;
    const Delta* repeated = nullptr;
    auto enter = [&](Delta* delta, bool on_trunk) {
        if (delta == nullptr) return;
        if (!delta->selected) {
            if (report_missing)
                report_error("revision %s has no record in the archive", delta->number);
            missing = true;
            return;
        }
        if (count == limit) return;
        if (delta->reached != 0 && repeated == nullptr) repeated = delta;
        delta->reached = 1;
        reached[count++] = delta;
        if (visit != nullptr) visit(delta, on_trunk, context);
        stack[depth++] = Frame{delta, delta->branches, on_trunk};
    };

    enter(open_archive.header.head_delta, true);
    while (depth > 0) {
        Frame& top = stack[depth - 1];
        if (top.branch != nullptr) {
            Delta* first = top.branch->delta;
            top.branch = top.branch->next;
            enter(first, false);
        } else {
            Frame done = top;
            --depth;
            enter(done.delta->next, done.on_trunk);
        }
    }
    for (std::size_t i = 0; i < count; ++i) reached[i]->reached = 0;
    free_tracked_block(stack);
    free_tracked_block(reached);
    if (report_missing && missing) return false;
    if (repeated == nullptr) return true;
    report_error("revision %s appears twice in the revision tree", repeated->number);
    return false;
}

}  // namespace

bool walk_revision_tree(TreeVisitor visit, void* context)
{
    return walk_tree(visit, context, true);
}

bool check_revision_tree() { return walk_tree(nullptr, nullptr, false); }

}  // namespace dvk
