// The marks file of incremental exports, and the commits written since.
#include "lib/export_marks.h"

#include <charconv>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "lib/diagnostics.h"
#include "lib/sha1.h"
#include "platform/platform.h"

namespace dvk {

namespace {

// One line per record, each a word of what it is: the format's name, the
// options, the last mark, then "r" lines (blob, commit, digest, number, and
// the path as the rest of the line), "c" lines (mark, ref, and the blobs it
// sets), "m" lines (a mark and git's id of it), "ref" lines (git's id and
// the ref) and "a" lines (a login and who it was, as the rest of the line).
// Paths hold no line feed: the archives' names cannot.
constexpr std::string_view first_line = "dvkexport marks 2";
constexpr std::size_t id_length = 40;
// Each field's digest: the first 64 bits of its SHA-1, in hexadecimal.
constexpr std::size_t field_digest_length = 16;
constexpr const char* digest_fields[] = {"author", "date", "state", "log"};
constexpr std::size_t digest_length = field_digest_length * std::size(digest_fields);

bool is_id(std::string_view word)
{
    return word.size() == id_length &&
           word.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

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

// What the lines named, for the checks that span lines.
struct SeenMarks {
    bool last = false;
    std::vector<std::uint64_t> blobs;     // of the "r" lines
    std::vector<std::uint64_t> bringing;  // the commits of the "r" lines
    std::vector<std::uint64_t> commits;   // of the "c" lines
};

bool parse_line(std::string_view line, std::size_t number, ExportMarks& marks, SeenMarks& saw)
{
    if (number == 1) return line == first_line;
    std::string_view kind = take_word(line);
    if (kind == "options") {
        marks.mode = std::string(take_word(line));
        return take_number(line, marks.window) && line.empty();
    }
    if (kind == "last") {
        if (saw.last) return false;
        saw.last = true;
        return take_number(line, marks.last_mark) && line.empty();
    }
    if (kind == "r") {
        ExportMarks::Revision revision;
        if (!take_number(line, revision.blob) || !take_number(line, revision.commit)) return false;
        revision.digest = std::string(take_word(line));
        std::string_view revision_number = take_word(line);
        if (revision.digest.size() != digest_length || revision_number.empty() || line.empty())
            return false;
        if (!marks.revisions.emplace(revision_key(line, revision_number), revision).second)
            return false;
        saw.blobs.push_back(revision.blob);
        saw.bringing.push_back(revision.commit);
        return true;
    }
    if (kind == "m") {
        std::uint64_t mark = 0;
        if (!take_number(line, mark) || !is_id(line)) return false;
        return marks.ids.emplace(mark, std::string(line)).second;
    }
    if (kind == "ref") {
        std::string_view id = take_word(line);
        if (!is_id(id) || line.empty() || line.find(' ') != std::string_view::npos) return false;
        return marks.refs.emplace(std::string(line), std::string(id)).second;
    }
    if (kind == "a") {
        std::string_view login = take_word(line);
        if (login.empty() || line.empty()) return false;
        return marks.identities.emplace(std::string(login), std::string(line)).second;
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
        if (!marks.commits.emplace(commit_key(ref, blobs), mark).second) return false;
        saw.commits.push_back(mark);
        return true;
    }
    return false;
}

// Why marks that every line of a file gave cannot be what dvkexport wrote,
// or null when they can: every mark given once, below the last, and each
// of the kind its lines say, with git's id.
const char* marks_fault(const ExportMarks& marks, const SeenMarks& saw)
{
    if (!saw.last) return "it has no last mark";
    if (marks.last_mark == UINT64_MAX) return "its last mark leaves none to give";
    std::set<std::uint64_t> given;
    for (const auto* list : {&saw.blobs, &saw.commits})
        for (std::uint64_t mark : *list) {
            if (mark == 0 || mark > marks.last_mark) return "a mark lies above the last mark";
            if (!given.insert(mark).second) return "a mark is given twice";
        }
    std::set<std::uint64_t> commits(saw.commits.begin(), saw.commits.end());
    for (std::uint64_t mark : saw.bringing)
        if (commits.count(mark) == 0) return "a revision is brought by a mark that is no commit";
    for (std::uint64_t mark : given)
        if (marks.ids.count(mark) == 0) return "a mark has no id in git";
    if (marks.ids.size() != given.size()) return "an id belongs to no mark";
    return nullptr;
}

}  // namespace

std::string revision_key(std::string_view path, std::string_view number)
{
    std::string key(path);
    key += '\n';
    key += number;
    return key;
}

std::string revision_digest(std::string_view author, std::string_view date, std::string_view state,
                            std::string_view log)
{
    std::string digest;
    for (std::string_view field : {author, date, state, log}) {
        Sha1 sha;
        add_bytes(sha, field);
        digest += finish_hex(sha).substr(0, field_digest_length);
    }
    return digest;
}

const char* changed_field(std::string_view before, std::string_view now)
{
    for (std::size_t i = 0; i < std::size(digest_fields); ++i) {
        std::size_t at = i * field_digest_length;
        if (before.substr(at, field_digest_length) != now.substr(at, field_digest_length))
            return digest_fields[i];
    }
    return "";
}

bool read_export_marks(const char* name, ExportMarks& marks)
{
    // Opened without waiting and judged by what was opened, so that a
    // named pipe or a device put in its place cannot hold the run.
    int fd = -1;
    int code = platform::open_descriptor(name, platform::OpenMode::Read, fd);
    if (code == platform::error_no_such_file()) return true;
    if (code != 0) {
        report_system_error(name, code);
        return false;
    }
    platform::FileStatus status;
    code = platform::status_of_descriptor(fd, status);
    if (code == 0 && !platform::is_regular_file(status)) {
        platform::close_descriptor(fd);
        report_error("%s is not a regular file", name);
        return false;
    }
    std::FILE* input = nullptr;
    if (code == 0) code = platform::stream_on_descriptor(fd, "r", input);
    if (code != 0) {
        platform::close_descriptor(fd);
        report_system_error(name, code);
        return false;
    }
    std::string text;
    char chunk[8192];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, input)) != 0;)
        text.append(chunk, got);
    bool failed = std::ferror(input) != 0;
    std::fclose(input);
    if (failed) {
        report_error("can't read %s", name);
        return false;
    }
    return parse_export_marks(text, name, marks);
}

bool parse_export_marks(std::string_view text, const char* name, ExportMarks& marks)
{
    SeenMarks saw;
    std::string_view rest = text;
    for (std::size_t number = 1; !rest.empty(); ++number) {
        std::size_t end = rest.find('\n');
        // Every line ends in a line feed: a file cut short is refused.
        if (end == std::string_view::npos || !parse_line(rest.substr(0, end), number, marks, saw)) {
            report_error("%s:%zu: not a line of a marks file of dvkexport", name, number);
            return false;
        }
        rest.remove_prefix(end + 1);
    }
    if (text.empty()) {
        report_error("%s: not a marks file of dvkexport", name);
        return false;
    }
    if (const char* fault = marks_fault(marks, saw)) {
        report_error("%s is not as dvkexport wrote it: %s; export into a new repository", name,
                     fault);
        return false;
    }
    return true;
}

const ExportMarks::Revision* exported_revision(const ExportMarks& marks, std::string_view path,
                                               std::string_view number)
{
    auto found = marks.revisions.find(revision_key(path, number));
    return found == marks.revisions.end() ? nullptr : &found->second;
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
                    "export the whole history into a new repository",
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
                "them; export the whole history into a new repository");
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
            marks.revisions[revision_key(plan.paths[r.file], r.number)] = {
                r.blob, commit_marks[i], {}};
        }
    }
    // Every line's last commit, then the refs that are set apart.
    marks.ref_marks.clear();
    for (const auto& [ref, last] : last_on_ref) marks.ref_marks[ref] = commit_marks[last];
    for (const PlannedRef& r : planned.refs) {
        put_reset(r.ref, commit_marks[r.commit]);
        marks.ref_marks[r.ref] = commit_marks[r.commit];
    }
    marks.last_mark = last_mark_given();
}

std::string export_marks_text(const ExportMarks& marks)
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
                entry.second.digest + " " + key.substr(newline + 1) + " " + key.substr(0, newline) +
                "\n";
    }
    for (const auto& [mark, key] : commits) text += "c " + std::to_string(mark) + " " + key + "\n";
    std::map<std::uint64_t, std::string> ids(marks.ids.begin(), marks.ids.end());
    for (const auto& [mark, id] : ids) text += "m " + std::to_string(mark) + " " + id + "\n";
    for (const auto& [ref, id] : marks.refs) text += "ref " + id + " " + ref + "\n";
    for (const auto& [login, identity] : marks.identities)
        text += "a " + login + " " + identity + "\n";
    return text;
}

}  // namespace dvk
