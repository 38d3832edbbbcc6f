// Unified diffs from a script's changes: the changes seen from the two
// texts, grouped into hunks as "diff -u" groups them.
#include "lib/unified_diff.h"

#include <vector>

namespace dvk {

namespace {

// A change as the diff shows it: after `old_line` lines of the old text and
// `new_line` of the new, `removed` lines of the old give way to `added`.
struct DiffChange {
    std::uint32_t old_line;
    std::uint32_t new_line;
    const Line* removed;
    std::uint32_t removed_count;
    const Line* added;
    std::uint32_t added_count;
};

std::vector<DiffChange> diff_changes(const ScriptChanges& changes, DiffDirection direction)
{
    std::vector<DiffChange> result;
    result.reserve(changes.changes.size());
    // The lines that the changes before this one added to the made text, less
    // those they took away.
    std::int64_t shift = 0;
    for (const TextChange& c : changes.changes) {
        auto made_line = static_cast<std::uint32_t>(c.position + shift);
        const Line* deleted = changes.deleted_lines.data() + c.first_deleted;
        const Line* inserted = changes.inserted_lines.data() + c.first_inserted;
        if (direction == DiffDirection::Forward)
            result.push_back(
                DiffChange{c.position, made_line, deleted, c.deleted, inserted, c.inserted});
        else
            result.push_back(
                DiffChange{made_line, c.position, inserted, c.inserted, deleted, c.deleted});
        shift += static_cast<std::int64_t>(c.inserted) - static_cast<std::int64_t>(c.deleted);
    }
    return result;
}

void append_line(std::string& out, char mark, const Line& line)
{
    out += mark;
    out.append(line.text, line.length);
    if (line_is_open(line)) out += "\n\\ No newline at end of file\n";
}

// A range of a hunk's header as diff writes it: the first line and the
// count, the count left out when it is 1; an empty range names the line
// before it.
void append_range(std::string& out, std::uint32_t start, std::uint32_t count)
{
    if (count == 0) {
        out += std::to_string(start) + ",0";
    } else {
        out += std::to_string(start + 1);
        if (count != 1) out += "," + std::to_string(count);
    }
}

}  // namespace

void append_unified_diff(std::string& out, const ScriptChanges& changes, const RevisionText& made,
                         DiffDirection direction, std::string_view old_label,
                         std::string_view new_label)
{
    if (changes.changes.empty()) return;
    const std::vector<DiffChange> diff = diff_changes(changes, direction);
    const bool made_is_new = direction == DiffDirection::Forward;
    const std::uint32_t old_total = made_is_new ? changes.old_lines : text_line_count(made);
    constexpr std::uint32_t context = unified_context_lines;

    out += "--- ";
    out += old_label;
    out += "\n+++ ";
    out += new_label;
    out += '\n';
    for (std::size_t first = 0; first < diff.size();) {
        // A hunk goes on while fewer than twice the context plus one unchanged
        // lines separate one change from the next.
        std::size_t last = first;
        while (last + 1 < diff.size() &&
               diff[last + 1].old_line - (diff[last].old_line + diff[last].removed_count) <
                   2 * context + 1)
            ++last;
        const DiffChange& a = diff[first];
        const DiffChange& b = diff[last];
        std::uint32_t old_start = a.old_line > context ? a.old_line - context : 0;
        std::uint32_t new_start = a.new_line - (a.old_line - old_start);
        std::uint32_t old_after = b.old_line + b.removed_count;
        std::uint32_t old_end = old_total - old_after > context ? old_after + context : old_total;
        std::uint32_t new_end = b.new_line + b.added_count + (old_end - old_after);

        out += "@@ -";
        append_range(out, old_start, old_end - old_start);
        out += " +";
        append_range(out, new_start, new_end - new_start);
        out += " @@\n";
        std::uint32_t old_line = old_start;
        std::uint32_t new_line = new_start;
        auto unchanged_up_to = [&](std::uint32_t old_stop) {
            for (; old_line < old_stop; ++old_line, ++new_line)
                append_line(out, ' ', text_line(made, made_is_new ? new_line : old_line));
        };
        for (std::size_t i = first; i <= last; ++i) {
            const DiffChange& c = diff[i];
            unchanged_up_to(c.old_line);
            for (std::uint32_t k = 0; k < c.removed_count; ++k) append_line(out, '-', c.removed[k]);
            for (std::uint32_t k = 0; k < c.added_count; ++k) append_line(out, '+', c.added[k]);
            old_line += c.removed_count;
            new_line += c.added_count;
        }
        unchanged_up_to(old_end);
        first = last + 1;
    }
}

}  // namespace dvk
