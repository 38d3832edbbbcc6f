// One walked archive as the export takes it.
#include "lib/file_history.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "lib/buffers.h"
#include "lib/diagnostics.h"
#include "lib/fast_import.h"
#include "lib/records.h"
#include "lib/revision_numbers.h"
#include "lib/version.h"

namespace dvk {

namespace {

// A name becomes a git ref only if it is not "HEAD" and holds no "/", so a symbolic name never
// lands in a folder of refs; the rest is left to is_valid_ref_name on the full ref, such as
// "refs/tags/" followed by the name.
bool usable_name(const std::string& name, const char* prefix)
{
    return name != "HEAD" && name.find('/') == std::string::npos &&
           is_valid_ref_name(prefix + name);
}

// The index of the delta's walked revision, found through find_walked by pointer difference; this
// index is also the position in file.revisions, which describe_history fills in walked order.
std::uint32_t index_of(const History& history, const Delta* delta)
{
    return static_cast<std::uint32_t>(find_walked(history, delta) - history.revisions);
}

// The branch number of a branch's first revision.
std::string branch_number(const char* number)
{
    // The GrowBuffer is freed once its text is copied, so the returned string alone owns the
    // number.
    GrowBuffer buffer;
    take_branch_number(number, buffer);
    std::string branch = buffer.data;
    free_buffer(buffer);
    return branch;
}

// A number without its last field.
std::string without_last_field(const std::string& number)
{
    // "1.2.4" gives "1.2", the revision that a branch of that number grows from; a number without
    // a dot gives an empty string.
    std::size_t dot = number.rfind('.');
    return dot == std::string::npos ? std::string() : number.substr(0, dot);
}

// State shared while one archive's names are added: named runs parallel to file.lines, index for
// index, and by_number lets a symbolic name find the line of its branch number.
struct Lines {
    std::unordered_map<std::string, std::size_t> by_number;  // branch number: index in file.lines
    std::vector<bool> named;                                 // whether a symbolic name names it
};

// Each branch link of each walked revision becomes a line with an automatic name,
// numbered_branch_prefix followed by its branch number, growing from that revision's index; if a
// branch number comes up again, by_number keeps the first line, because emplace leaves an existing
// key alone.
void add_branches(const History& history, ExportFile& file, Lines& lines)
{
    for (std::size_t i = 0; i < history.count; ++i) {
        for (const BranchLink* link = history.revisions[i].delta->branches; link != nullptr;
             link = link->next) {
            ExportFile::Line line;
            std::string number = branch_number(link->delta->number);
            line.name = numbered_branch_prefix + number;
            line.depth = count_fields(number.c_str());
            line.sprout = static_cast<std::int64_t>(i);
            // Following next from the branch's first delta gives its revisions oldest first.
            for (const Delta* d = link->delta; d != nullptr; d = d->next)
                line.revisions.push_back(index_of(history, d));
            lines.by_number.emplace(number, file.lines.size());
            lines.named.push_back(false);
            file.lines.push_back(std::move(line));
        }
    }
}

// One symbolic name: a tag, the name of a branch (with or without revisions)
// or of the trunk, or another name of one.
void add_name(const std::string& name, const std::string& number, const History& history,
              const std::unordered_map<std::string, std::uint32_t>& revisions, ExportFile& file,
              Lines& lines)
{
    // The field count picks the kind of name: an even count, such as "1.4", is a revision and so a
    // tag; one field, such as "1", is the trunk; an odd count above one, such as "1.2.4", is a
    // branch.
    int fields = count_fields(number.c_str());
    if (fields % 2 == 0) {
        auto revision = revisions.find(number);
        if (revision == revisions.end()) {
            report_warning("symbolic name %s of %s names %s, which it does not have; left out",
                           name.c_str(), open_archive.name, number.c_str());
        } else if (!usable_tag_name(name)) {
            report_warning("symbolic name %s of %s is no name for a git tag; left out",
                           name.c_str(), open_archive.name);
        } else {
            file.tags.emplace_back(name, revision->second);
        }
        return;
    }
    // A one-field name becomes another name of the trunk branch when some trunk revision has that
    // first field.
    if (fields == 1) {
        bool on_trunk = false;
        for (std::size_t i = 0; i < history.count; ++i)
            on_trunk = on_trunk ||
                       (history.revisions[i].on_trunk &&
                        compare_field(number.c_str(), history.revisions[i].delta->number, 1) == 0);
        if (!on_trunk) {
            report_warning("symbolic name %s of %s names %s, which it does not have; left out",
                           name.c_str(), open_archive.name, number.c_str());
        } else if (!usable_branch_name(name)) {
            report_warning("symbolic name %s of %s is no name for a git branch; left out",
                           name.c_str(), open_archive.name);
        } else {
            file.aliases.emplace_back(name, trunk_branch);
        }
        return;
    }
    auto branch = lines.by_number.find(number);
    if (branch == lines.by_number.end()) {
        // A branch without revisions yet starts at its branch point.
        auto sprout = revisions.find(without_last_field(number));
        if (sprout == revisions.end()) {
            report_warning("symbolic name %s of %s names %s, which it does not have; left out",
                           name.c_str(), open_archive.name, number.c_str());
            return;
        }
        if (!usable_branch_name(name)) {
            report_warning("symbolic name %s of %s is no name for a git branch; left out",
                           name.c_str(), open_archive.name);
            return;
        }
        // The line has no revisions: its depth is the field count, 3 for "1.2.4", and its sprout
        // is the index of revision "1.2".
        ExportFile::Line line;
        line.name = name;
        line.depth = fields;
        line.sprout = sprout->second;
        lines.by_number.emplace(number, file.lines.size());
        lines.named.push_back(true);
        file.lines.push_back(std::move(line));
        return;
    }
    ExportFile::Line& line = file.lines[branch->second];
    if (!usable_branch_name(name)) {
        report_warning("symbolic name %s of %s is no name for a git branch; left out", name.c_str(),
                       open_archive.name);
    } else if (!lines.named[branch->second]) {
        lines.named[branch->second] = true;
        line.name = name;
    } else {
        file.aliases.emplace_back(name, line.name);
    }
}

}  // namespace

// Names equal to the trunk's branch, or starting with the automatic prefix, are refused, so a
// symbolic name cannot collide with a line that was named automatically.
bool usable_branch_name(const std::string& name)
{
    return name != trunk_branch &&
           name.compare(0, std::strlen(numbered_branch_prefix), numbered_branch_prefix) != 0 &&
           usable_name(name, "refs/heads/");
}

bool usable_tag_name(const std::string& name) { return usable_name(name, "refs/tags/"); }

// Fills `file` from the walked history and the open archive's header: revisions in walked order,
// then the trunk at index 0, then the branches, then the symbolic names. Returns false, after
// reporting an error, at the first revision whose date git cannot take; `file` then holds only the
// revisions before it.
bool describe_history(const History& history, ExportFile& file)
{
    // Cleared first, so one ExportFile can be reused across archives.
    file.revisions.clear();
    file.lines.clear();
    file.tags.clear();
    file.aliases.clear();
    // Maps a revision number to its index in file.revisions, so names and branch points can find
    // their revisions.
    std::unordered_map<std::string, std::uint32_t> revisions;
    for (std::size_t i = 0; i < history.count; ++i) {
        const WalkedRevision& walked = history.revisions[i];
        ExportFile::Revision revision;
        revision.number = walked.delta->number;
        if (!date_seconds(walked.delta->date, revision.time)) {
            report_error("revision %s has a date that git cannot take: %s", walked.delta->number,
                         walked.delta->date);
            return false;
        }
        revision.author = walked.delta->author;
        revision.log.assign(walked.log.text == nullptr ? "" : walked.log.text, walked.log.length);
        revision.blob = walked.mark;
        revisions.emplace(revision.number, static_cast<std::uint32_t>(i));
        file.revisions.push_back(std::move(revision));
    }

    // The trunk, oldest first: the head's next links lead down it.
    ExportFile::Line trunk;
    // The next links from head_delta run from the newest trunk revision downward, so the list is
    // reversed to put the oldest first.
    trunk.name = trunk_branch;
    for (const Delta* d = open_archive.header.head_delta; d != nullptr; d = d->next)
        trunk.revisions.push_back(index_of(history, d));
    std::reverse(trunk.revisions.begin(), trunk.revisions.end());
    file.lines.push_back(std::move(trunk));

    Lines lines;
    // The trunk's entry in named keeps named aligned with file.lines; by_number never holds the
    // trunk, so names of the trunk go through the one-field case.
    lines.named.push_back(true);
    add_branches(history, file, lines);
    // A name bound twice counts with its first binding, as in the programs
    // that select revisions.
    std::unordered_set<std::string> seen;
    for (const SymbolBinding* b = open_archive.header.symbol_bindings; b != nullptr; b = b->next) {
        if (seen.insert(b->name).second)
            add_name(b->name, b->number, history, revisions, file, lines);
    }
    return true;
}

}  // namespace dvk
