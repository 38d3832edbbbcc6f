// The marks file of incremental exports, and the commits written since.
#include "lib/export_marks.h"

#include <charconv>
#include <cstring>
#include <map>
#include <vector>

#include "lib/diagnostics.h"
#include "lib/paths.h"
#include "lib/signals.h"
#include "lib/temp_files.h"
#include "platform/platform.h"

namespace dvk {

namespace {

// One line per record, each a word of what it is: the format's name, the
// options, the last mark, then "r" lines (blob, commit, number, and the
// path as the rest of the line) and "c" lines (mark, ref, and the blobs it
// sets). Paths hold no line feed: the archives' names cannot.
constexpr std::string_view first_line = "dvkexport marks";

// The marks file being written beside the old one, one instance. The record
// of files to remove keeps its name by reference: it lives for the run.
struct PartialMarks {
    std::string name;
};

PartialMarks partial;

std::string commit_key(std::string_view ref, const std::vector<std::uint64_t>& blobs)
{
    std::string key(ref);
    for (std::uint64_t blob : blobs) key += " " + std::to_string(blob);
    return key;
}

// The next blank-separated word of `rest`, taken off it.
std::string_view take_word(std::string_view& rest)
{
    std::size_t end = rest.find(' ');
    std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return word;
}

template <typename Number>
bool take_number(std::string_view& rest, Number& value)
{
    std::string_view word = take_word(rest);
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    return error == std::errc() && end == word.data() + word.size() && !word.empty();
}

bool parse_line(std::string_view line, std::size_t number, ExportMarks& marks)
{
    if (number == 1) return line == first_line;
    std::string_view kind = take_word(line);
    if (kind == "options") {
        marks.mode = std::string(take_word(line));
        return take_number(line, marks.window) && line.empty();
    }
    if (kind == "last") return take_number(line, marks.last_mark) && line.empty();
    if (kind == "r") {
        ExportMarks::Revision revision;
        if (!take_number(line, revision.blob) || !take_number(line, revision.commit)) return false;
        std::string_view revision_number = take_word(line);
        if (revision_number.empty() || line.empty()) return false;
        marks.revisions[revision_key(line, revision_number)] = revision;
        return true;
    }
    if (kind == "c") {
        std::uint64_t mark = 0;
        if (!take_number(line, mark)) return false;
        std::string_view ref = take_word(line);
        std::vector<std::uint64_t> blobs;
        for (std::uint64_t blob = 0; !line.empty();) {
            if (!take_number(line, blob)) return false;
            blobs.push_back(blob);
        }
        if (ref.empty()) return false;
        marks.commits[commit_key(ref, blobs)] = mark;
        return true;
    }
    return false;
}

}  // namespace

std::string revision_key(std::string_view path, std::string_view number)
{
    std::string key(path);
    key += '\n';
    key += number;
    return key;
}

bool read_export_marks(const char* name, ExportMarks& marks)
{
    std::string text;
    int code = read_file_bytes(name, text);
    if (code == platform::error_no_such_file()) return true;
    if (code > 0) {
        report_system_error(name, code);
        return false;
    }
    if (code < 0) {
        report_error("can't read %s", name);
        return false;
    }
    std::string_view rest = text;
    for (std::size_t number = 1; !rest.empty(); ++number) {
        std::size_t end = rest.find('\n');
        // Every line ends in a line feed: a file cut short is refused.
        if (end == std::string_view::npos || !parse_line(rest.substr(0, end), number, marks)) {
            report_error("%s:%zu: not a line of a marks file of dvkexport", name, number);
            return false;
        }
        rest.remove_prefix(end + 1);
    }
    if (text.empty()) {
        report_error("%s: not a marks file of dvkexport", name);
        return false;
    }
    return true;
}

std::uint64_t exported_blob(const ExportMarks& marks, std::string_view path,
                            std::string_view number)
{
    auto found = marks.revisions.find(revision_key(path, number));
    return found == marks.revisions.end() ? 0 : found->second.blob;
}

void write_export_since(const ExportPlan& plan, const PlannedExport& planned, ExportMarks& marks)
{
    const std::size_t count = planned.commits.size();
    std::vector<std::uint64_t> commit_marks(count, 0);
    std::vector<bool> old(count, false);
    std::vector<std::string> keys(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<std::uint64_t> blobs;
        for (const auto& [file, revision] : planned.commits[i].changes)
            blobs.push_back(plan.revisions[revision].blob);
        keys[i] = commit_key(planned.commits[i].ref, blobs);
        auto found = marks.commits.find(keys[i]);
        if (found != marks.commits.end()) {
            commit_marks[i] = found->second;
            old[i] = true;
        }
    }
    // Each revision is brought by the first commit that sets it; one written
    // before must be brought by the same commit now.
    std::vector<bool> brought(plan.revisions.size(), false);
    std::vector<std::vector<std::uint32_t>> brings(count);
    for (std::size_t i = 0; i < count; ++i) {
        for (const auto& [file, revision] : planned.commits[i].changes) {
            if (brought[revision]) continue;
            brought[revision] = true;
            brings[i].push_back(revision);
            const std::string& number = plan.revisions[revision].number;
            auto before = marks.revisions.find(revision_key(plan.paths[file], number));
            if (before == marks.revisions.end()) continue;
            if (!old[i] || before->second.commit != commit_marks[i])
                report_fatal(
                    "revision %s of %s, exported before, would now go into another commit; "
                    "export the whole history anew, without the marks",
                    number.c_str(), plan.paths[file].c_str());
        }
    }
    // What each commit grows from: the commit named, or the ref's commit
    // before it. An old commit must still grow from an old one (a revision
    // checked in since, but dated before them, would come first now).
    std::vector<std::int64_t> parent_of(count, -1);
    std::map<std::string, std::size_t> last_on_ref;
    for (std::size_t i = 0; i < count; ++i) {
        const PlannedCommit& c = planned.commits[i];
        auto previous = last_on_ref.find(c.ref);
        if (c.parent >= 0)
            parent_of[i] = c.parent;
        else if (previous != last_on_ref.end())
            parent_of[i] = static_cast<std::int64_t>(previous->second);
        last_on_ref[c.ref] = i;
        if (old[i] && parent_of[i] >= 0 && !old[static_cast<std::size_t>(parent_of[i])])
            report_fatal(
                "commits exported before would now follow revisions checked in since, but dated before "
                "them; export the whole history anew, without the marks");
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (old[i]) continue;
        const PlannedCommit& c = planned.commits[i];
        commit_marks[i] = next_mark();
        std::uint64_t parent =
            parent_of[i] >= 0 ? commit_marks[static_cast<std::size_t>(parent_of[i])] : 0;
        begin_commit(c.ref, commit_marks[i], commit_signature(plan, c), plan.logs[c.log], parent);
        for (const auto& [file, revision] : c.changes)
            put_file_change(plan.paths[file], plan.revisions[revision].blob, plan.executable[file]);
        end_commit();
        marks.commits[keys[i]] = commit_marks[i];
        for (std::uint32_t revision : brings[i]) {
            const ExportPlan::Revision& r = plan.revisions[revision];
            marks.revisions[revision_key(plan.paths[r.file], r.number)] = {r.blob, commit_marks[i]};
        }
    }
    for (const PlannedRef& r : planned.refs) put_reset(r.ref, commit_marks[r.commit]);
    marks.last_mark = last_mark_given();
}

void write_export_marks(const char* name, const ExportMarks& marks)
{
    std::string text(first_line);
    text += "\noptions " + marks.mode + " " + std::to_string(marks.window) + "\nlast " +
            std::to_string(marks.last_mark) + "\n";
    // Sorted, so that the same history always gives the same file.
    std::map<std::uint64_t, std::string> commits;
    for (const auto& [key, mark] : marks.commits) commits[mark] = key;
    std::map<std::uint64_t, std::pair<std::string, ExportMarks::Revision>> revisions;
    for (const auto& [key, revision] : marks.revisions) revisions[revision.blob] = {key, revision};
    for (const auto& [blob, entry] : revisions) {
        const std::string& key = entry.first;
        std::size_t newline = key.find('\n');
        text += "r " + std::to_string(blob) + " " + std::to_string(entry.second.commit) + " " +
                key.substr(newline + 1) + " " + key.substr(0, newline) + "\n";
    }
    for (const auto& [mark, key] : commits) text += "c " + std::to_string(mark) + " " + key + "\n";

    // Beside the old file, so that the rename stays within one file system.
    const char* slash = std::strrchr(name, '/');
    std::string folder = slash == nullptr ? std::string() : std::string(name, slash + 1);
    int fd = -1;
    for (unsigned number = 1;; ++number) {
        if (number > 65535) report_fatal("can't make temporary file name");
        partial.name = folder + "DXM" + std::to_string(number) + ".$$$";
        int code = create_recorded_file(partial.name.c_str(), 0666, fd);
        if (code == 0) break;
        if (code != platform::error_file_exists()) report_system_fatal(name, code);
    }
    std::FILE* output = nullptr;
    int code = platform::stream_on_descriptor(fd, "w", output);
    if (code != 0) report_system_fatal(partial.name.c_str(), code);
    checked_write_block(text.data(), text.size(), output);
    close_checked(output);
    // Only the file that was written goes into place.
    defer_signals();
    const char* written = partial.name.c_str();
    if (!is_recorded_file(written))
        report_fatal("%s was replaced by another file; %s is unchanged", written, name);
    code = platform::rename_file(written, name);
    if (code != 0) report_system_fatal(name, code);
    forget_file(written);
    release_signals();
}

}  // namespace dvk
