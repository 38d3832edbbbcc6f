// The export into a git repository: the record, the lock, git's children.
#include "lib/export_into.h"

#include <charconv>
#include <cstdio>
#include <set>
#include <unordered_map>

#include "lib/diagnostics.h"
#include "lib/fast_import.h"
#include "lib/paths.h"
#include "lib/programs.h"
#include "lib/replace_file.h"
#include "lib/signals.h"
#include "lib/temp_files.h"
#include "platform/platform.h"

namespace dvk {

namespace {

constexpr const char* git_program = "git";
// Where git fast-import sets the refs of the stream; only dvkexport writes
// there, and it removes them as it moves the refs themselves.
constexpr std::string_view staging_prefix = "refs/dvk-import/";
constexpr unsigned folder_permission = 0777;
constexpr unsigned lock_permission = 0600;
// The records hold the repository's history of exports: for its owner only.
constexpr int pending_permission = 0600;

// The refs of a repository and their ids, from "git for-each-ref".
using RefIds = std::map<std::string, std::string>;

// The repository of the run and the files made in it, one instance. The
// record of files to remove keeps the temporary names by reference: they
// live here for the run.
struct IntoState {
    std::string repository;  // absolute
    std::string dvk_folder;  // in the git folder, ending in "/"
    std::string record;
    std::string pending;
    std::string git_marks;
    int lock = -1;
    RefIds refs;                 // as the run found them
    std::string scratch_folder;  // --check\'s private folder, while it stands, ending in "/"
    std::string scratch_name;    // the same without the "/", as it is recorded for removal
    std::map<std::string, std::set<std::string>> allowed;  // ids dvkexport may have left each at
    int stream_fd = -1;
    std::string stream_name;
    std::string listing_name;
    std::string commands_name;
    std::string import_marks_name;
};

IntoState into;

bool is_folder(const std::string& name)
{
    platform::FileStatus status;
    return platform::status_of_link(name.c_str(), status) == 0 && platform::is_directory(status);
}

// Runs git in a repository; its standard output to `output` when not null.
// Ends the run when git fails.
template <typename... Texts>
void run_git_in(const std::string& repository, const char* input, const char* output,
                const char* what, Texts... arguments)
{
    int status = run_command(input, output, git_program, "-C", repository.c_str(), arguments...);
    if (status == 0) return;
    if (status < 0) report_fatal("can't run %s", git_program);
    report_fatal(
        "git %s failed in %s (status %d); the refs and the record of the export are as "
        "they were",
        what, repository.c_str(), status);
}

template <typename... Texts>
void run_git(const char* input, const char* output, const char* what, Texts... arguments)
{
    run_git_in(into.repository, input, output, what, arguments...);
}

// What git lists a line each, "<value><separator><key>", as a map from each
// key to its value; lines without the separator are passed over.
std::map<std::string, std::string> lines_by_key(const std::string& text, char separator)
{
    std::map<std::string, std::string> values;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        std::size_t split = line.find(separator);
        if (split != std::string::npos) values[line.substr(split + 1)] = line.substr(0, split);
        at = end + 1;
    }
    return values;
}

// "<id> <ref>" lines.
RefIds parse_refs(const std::string& text) { return lines_by_key(text, ' '); }

// A new file in `folder` (recorded for removal) holding `text`, for a child
// to read; `name` receives its name.
void write_new_file(const std::string& folder, std::string& name, const std::string& text)
{
    int fd = -1;
    create_numbered_file(folder, name, fd);
    int code = platform::write_all(fd, text.data(), text.size());
    if (code != 0) report_system_fatal(name.c_str(), code);
    platform::close_descriptor(fd);
}

// What git prints in the repository, through a file in `folder`.
template <typename... Texts>
std::string git_output(const std::string& repository, const std::string& folder, const char* input,
                       const char* what, Texts... arguments)
{
    int fd = -1;
    create_numbered_file(folder, into.listing_name, fd);
    platform::close_descriptor(fd);
    run_git_in(repository, input, into.listing_name.c_str(), what, arguments...);
    // Git wrote it by name: what is read back must be the file made for it.
    if (!is_recorded_file(into.listing_name.c_str()))
        report_fatal(
            "%s was replaced by another file; the refs and the record of the export are "
            "as they were",
            into.listing_name.c_str());
    std::string text = read_whole_file(into.listing_name.c_str());
    remove_recorded_file(into.listing_name.c_str());
    return text;
}

RefIds refs_of(const std::string& repository, const std::string& folder)
{
    return parse_refs(git_output(repository, folder, nullptr, "for-each-ref", "for-each-ref",
                                 "--format=%(objectname) %(refname)"));
}

RefIds list_refs() { return refs_of(into.repository, into.dvk_folder); }

// A repository is made whole or not at all: "git init" works in a folder
// of its own beside it (".dvkexport-init-<n>", removed however the run
// ends), and the repository takes its name once git is done, so that a run
// stopped meanwhile leaves no half-made repository for the next run to
// stumble on.
void make_repository(const char* name)
{
    platform::FileStatus status;
    int code = platform::status_of_name(name, status);
    if (code == 0) return;
    if (code != platform::error_no_such_file()) report_system_fatal(name, code);
    std::string target = name;
    while (target.size() > 1 && target.back() == '/') target.pop_back();
    std::size_t slash = target.rfind('/');
    std::string parent = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string folder;
    for (unsigned number = 1;; ++number) {
        if (number > 65535) report_fatal("can't make temporary folder name");
        folder = parent + ".dvkexport-init-" + std::to_string(number);
        code = make_recorded_folder(folder.c_str(), 0700);
        if (code == 0) break;
        if (code != platform::error_file_exists()) report_system_fatal(folder.c_str(), code);
    }
    std::string made = folder + "/repository";
    int started =
        run_command(nullptr, nullptr, git_program, "init", "-q", "-b", "main", made.c_str());
    if (started != 0) report_fatal("git init %s failed (status %d)", name, started);
    code = platform::rename_without_replacing(made.c_str(), target.c_str());
    if (code != 0) report_system_fatal(name, code);
    remove_recorded_folder(folder.c_str());
}

// The git folder: ".git" in a working tree, or the repository itself when
// it is bare.
std::string git_folder_of(const char* name)
{
    std::string dot_git = into.repository + "/.git";
    if (is_folder(dot_git)) return dot_git + "/";
    platform::FileStatus head;
    if (is_folder(into.repository + "/objects") &&
        platform::status_of_name((into.repository + "/HEAD").c_str(), head) == 0)
        return into.repository + "/";
    report_fatal("%s is not a git repository", name);
}

void take_lock(const char* name)
{
    std::string lock_name = into.dvk_folder + "lock";
    int code = platform::create_new_file(lock_name.c_str(), lock_permission, into.lock);
    if (code == platform::error_file_exists())
        code =
            platform::open_descriptor(lock_name.c_str(), platform::OpenMode::ReadWrite, into.lock);
    if (code != 0) report_system_fatal(lock_name.c_str(), code);
    platform::FileStatus status;
    code = platform::status_of_descriptor(into.lock, status);
    if (code != 0) report_system_fatal(lock_name.c_str(), code);
    if (!platform::is_regular_file(status))
        report_fatal("%s is not a regular file", lock_name.c_str());
    // The system lets the lock go with the process that holds it, however
    // that ends: a run that was killed leaves nothing to clear.
    code = platform::try_lock_file(into.lock);
    if (code == platform::error_lock_held())
        report_fatal("another export into %s is running", name);
    if (code != 0) report_system_fatal(lock_name.c_str(), code);
}

const char* shown_id(const std::string& id) { return id.empty() ? "(none)" : id.c_str(); }

// Every ref that dvkexport left (by the record, or by a pending record
// whose refs may have moved before the run that wrote it stopped) must be
// where it was left.
void check_refs(const char* name, const ExportMarks& marks, const ExportMarks& pending)
{
    for (const ExportMarks* record : {&marks, &pending}) {
        for (const auto& [ref, id] : record->refs) {
            std::set<std::string>& ids = into.allowed[ref];
            ids.insert(id);
            // A ref that one of the records lacks may also be missing.
            if (marks.refs.count(ref) == 0 || pending.refs.count(ref) == 0) ids.insert("");
        }
    }
    for (const auto& [ref, ids] : into.allowed) {
        auto found = into.refs.find(ref);
        std::string now = found == into.refs.end() ? std::string() : found->second;
        if (ids.count(now) != 0) continue;
        report_fatal(
            "%s in %s was moved since dvkexport left it at %s (it is at %s); nothing "
            "was imported: put it back, or export into a new repository",
            ref.c_str(), name, shown_id(*ids.rbegin()), shown_id(now));
    }
}

std::unordered_map<std::uint64_t, std::string> read_git_marks(const char* name)
{
    std::unordered_map<std::uint64_t, std::string> ids;
    std::string text = read_whole_file(name);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        std::uint64_t mark = 0;
        std::size_t blank = line.find(' ');
        if (line.size() > 1 && line[0] == ':' && blank != std::string_view::npos &&
            std::from_chars(line.data() + 1, line.data() + blank, mark).ec == std::errc())
            ids[mark] = std::string(line.substr(blank + 1));
        at = end + 1;
    }
    return ids;
}

// Git's marks file for the import, made from the record: git then knows
// the commits and blobs that the stream names by the marks of earlier runs.
void write_import_marks(const ExportMarks& marks)
{
    std::string text;
    for (const auto& [mark, id] : marks.ids) text += ":" + std::to_string(mark) + " " + id + "\n";
    write_new_file(into.dvk_folder, into.import_marks_name, text);
}

// The files of a commit's tree: "<mode> <type> <id>\t<path>" lines.
std::map<std::string, std::string> tree_files(const std::string& repository,
                                              const std::string& commit)
{
    return lines_by_key(git_output(repository, into.scratch_folder, nullptr, "ls-tree", "ls-tree",
                                   "-r", "--full-tree", commit.c_str()),
                        '\t');
}

// What makes a ref's commit in REPO another than one run's: its files'
// texts, or else the commit itself (its log, author, date or parents).
std::string ref_difference(const std::string& scratch, const std::string& expected,
                           const std::string& actual)
{
    std::map<std::string, std::string> want = tree_files(scratch, expected);
    std::map<std::string, std::string> have = tree_files(into.repository, actual);
    std::string lines;
    for (const auto& [path, entry] : want) {
        auto found = have.find(path);
        if (found == have.end())
            lines += "  " + path + ": missing\n";
        else if (found->second != entry)
            lines += "  " + path + ": another text\n";
    }
    for (const auto& [path, entry] : have)
        if (want.count(path) == 0) lines += "  " + path + ": not in the archives\n";
    if (lines.empty())
        lines = "  the same files; the commits differ (log, author, date or history)\n";
    return lines;
}

}  // namespace

void open_check(const char* name)
{
    int code = platform::resolve_links(name, into.repository);
    if (code != 0) report_system_fatal(name, code);
    git_folder_of(name);
    std::string temp = temp_directory();
    if (!temp.empty() && temp.back() != '/') temp += '/';
    for (unsigned number = 1;; ++number) {
        if (number > 65535) report_fatal("can't make temporary folder name");
        into.scratch_name = temp + "dvkexport-check-" + std::to_string(number);
        // Made by this run alone, and for its owner only.
        code = make_recorded_folder(into.scratch_name.c_str(), 0700);
        if (code == 0) {
            into.scratch_folder = into.scratch_name + "/";
            break;
        }
        if (code != platform::error_file_exists())
            report_system_fatal(into.scratch_name.c_str(), code);
    }
    create_numbered_file(into.scratch_folder, into.stream_name, into.stream_fd);
    send_fast_import_to(into.stream_fd, into.stream_name.c_str());
}

int finish_check()
{
    platform::close_descriptor(into.stream_fd);
    std::string scratch = into.scratch_folder + "one-run";
    int status = run_command(nullptr, nullptr, git_program, "init", "-q", "--bare", "-b", "main",
                             scratch.c_str());
    if (status != 0) report_fatal("git init %s failed (status %d)", scratch.c_str(), status);
    run_git_in(scratch, into.stream_name.c_str(), nullptr, "fast-import", "fast-import", "--quiet");
    remove_recorded_file(into.stream_name.c_str());

    RefIds expected = refs_of(scratch, into.scratch_folder);
    RefIds actual = refs_of(into.repository, into.scratch_folder);
    std::string report;
    for (const auto& [ref, id] : expected) {
        auto found = actual.find(ref);
        if (found == actual.end()) {
            report += ref + ": missing (one run makes " + id + ")\n";
        } else if (found->second != id) {
            report += ref + ": at " + found->second + ", one run makes " + id + "\n";
            report += ref_difference(scratch, id, found->second);
        }
    }
    // The commits of one run that REPO lacks, whatever its refs.
    std::string commits =
        git_output(scratch, into.scratch_folder, nullptr, "rev-list", "rev-list", "--all");
    std::string known;
    {
        write_new_file(into.scratch_folder, into.commands_name, commits);
        known = git_output(into.repository, into.scratch_folder, into.commands_name.c_str(),
                           "cat-file", "cat-file", "--batch-check=%(objectname) %(objecttype)");
        remove_recorded_file(into.commands_name.c_str());
    }
    std::size_t lacking = 0;
    for (std::size_t at = 0; at < known.size();) {
        std::size_t end = known.find('\n', at);
        if (end == std::string::npos) end = known.size();
        if (known.compare(at, end - at, "missing") == 0 ||
            known.substr(at, end - at).find(" missing") != std::string::npos)
            ++lacking;
        at = end + 1;
    }
    if (lacking != 0)
        report += std::to_string(lacking) + " commits that one run makes are not in " +
                  std::string(into.repository) + "\n";
    remove_recorded_folder(into.scratch_name.c_str());
    into.scratch_folder.clear();
    checked_put_text(report.c_str(), stdout);
    flush_output();
    return report.empty() ? 0 : 1;
}

void open_export_into(const char* name, ExportMarks& marks)
{
    make_repository(name);
    int code = platform::resolve_links(name, into.repository);
    if (code != 0) report_system_fatal(name, code);
    into.dvk_folder = git_folder_of(name) + "dvk/";
    code = platform::make_directory(into.dvk_folder.c_str(), folder_permission);
    if (code != 0 && !(code == platform::error_file_exists() && is_folder(into.dvk_folder)))
        report_system_fatal(into.dvk_folder.c_str(), code);
    take_lock(name);
    into.record = into.dvk_folder + "marks";
    into.pending = into.dvk_folder + "marks.pending";
    into.git_marks = into.dvk_folder + "git-marks";
    if (!read_export_marks(into.record.c_str(), marks)) abort_program(true);
    ExportMarks pending;
    if (!read_export_marks(into.pending.c_str(), pending)) abort_program(true);
    into.refs = list_refs();
    check_refs(name, marks, pending);
    // Refs that a stopped import set under the prefix go first: a commit
    // that starts a line must not take one of them for its parent.
    std::string leftovers;
    for (const auto& [ref, id] : into.refs)
        if (ref.compare(0, staging_prefix.size(), staging_prefix) == 0)
            leftovers += "delete " + ref + "\n";
    if (!leftovers.empty()) {
        write_new_file(into.dvk_folder, into.commands_name, leftovers);
        run_git(into.commands_name.c_str(), nullptr, "update-ref", "update-ref", "--stdin");
        remove_recorded_file(into.commands_name.c_str());
    }
    create_numbered_file(into.dvk_folder, into.stream_name, into.stream_fd);
    put_refs_under(staging_prefix);
}

int into_stream_file() { return into.stream_fd; }
const char* into_stream_name() { return into.stream_name.c_str(); }

void finish_export_into(ExportMarks& marks, IntoSummary& summary)
{
    // A ref that dvkexport never left must not be there yet: it is someone
    // else's.
    for (const auto& [ref, mark] : marks.ref_marks) {
        if (into.allowed.count(ref) != 0 || into.refs.count(ref) == 0) continue;
        report_fatal(
            "%s in %s was not made by dvkexport; nothing was imported: export into a "
            "new repository",
            ref.c_str(), into.repository.c_str());
    }
    platform::close_descriptor(into.stream_fd);
    write_import_marks(marks);
    std::string import_marks = "--import-marks=" + into.import_marks_name;
    std::string export_marks = "--export-marks=" + into.git_marks;
    run_git(into.stream_name.c_str(), nullptr, "fast-import", "fast-import", "--quiet", "--force",
            import_marks.c_str(), export_marks.c_str());
    remove_recorded_file(into.stream_name.c_str());
    remove_recorded_file(into.import_marks_name.c_str());

    // Git's ids of what the stream made; every mark the record lists must
    // have one.
    std::unordered_map<std::uint64_t, std::string> ids = read_git_marks(into.git_marks.c_str());
    auto id_of = [&](std::uint64_t mark) {
        auto found = ids.find(mark);
        if (found == ids.end())
            report_fatal(
                "git fast-import gave no id for mark :%llu; the refs and the record of "
                "the export are as they were",
                static_cast<unsigned long long>(mark));
        return found->second;
    };
    for (const auto& [key, revision] : marks.revisions)
        if (marks.ids.count(revision.blob) == 0) marks.ids[revision.blob] = id_of(revision.blob);
    for (const auto& [key, mark] : marks.commits)
        if (marks.ids.count(mark) == 0) marks.ids[mark] = id_of(mark);

    // The refs move in one transaction, each from where this run found it.
    std::string commands;
    RefIds left;
    for (const auto& [ref, mark] : marks.ref_marks) {
        const std::string& id = marks.ids.at(mark);
        left[ref] = id;
        commands += "delete " + std::string(staging_prefix) + ref.substr(5) + "\n";
        auto found = into.refs.find(ref);
        if (found == into.refs.end()) {
            commands += "create " + ref + " " + id + "\n";
            ++summary.refs_made;
        } else if (found->second != id) {
            commands += "update " + ref + " " + id + " " + found->second + "\n";
            ++summary.refs_moved;
        }
    }
    for (const auto& [ref, allowed_ids] : into.allowed) {
        auto found = into.refs.find(ref);
        if (left.count(ref) != 0 || found == into.refs.end()) continue;
        commands += "delete " + ref + " " + found->second + "\n";
        ++summary.refs_removed;
    }
    marks.refs = left;
    // The record as it will be, beside the old one: should the run stop
    // once the refs have moved, the next run knows where it left them.
    replace_file_with(into.pending.c_str(), "DXM", pending_permission, Placing::Replace,
                      export_marks_text(marks));
    write_new_file(into.dvk_folder, into.commands_name, commands);
    run_git(into.commands_name.c_str(), nullptr, "update-ref", "update-ref", "--stdin");
    remove_recorded_file(into.commands_name.c_str());
    // Once the record is in place the export is made, and the run must not
    // then end with the status of one that changed nothing: a stop signal
    // from here on is told (when it came before the record was in place)
    // and dropped, and signals stay deferred to the end of the run.
    defer_signals();
    int code = platform::rename_file(into.pending.c_str(), into.record.c_str());
    if (code != 0) report_system_fatal(into.record.c_str(), code);
    report_late_signal("the export was made");
}

}  // namespace dvk
