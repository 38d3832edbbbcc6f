// dvkexport: writes the history of every archive under a folder as a stream
// for "git fast-import". Each archive is read once: its texts are built in
// the archive's order and go out as blobs at once; the commits, which group
// revisions of many files, follow when every archive has been read.
//
// An archive that turns out damaged is reported and skipped (its blobs stay
// in the stream, named by no commit), or with -s ends the run; a failed
// write always ends it. The stream opens with "feature done" and only a
// finished run closes it with "done", so git refuses a cut-off stream.
#include <chrono>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "drivers/options/dvkexport.h"
#include "lib/archive_reader.h"
#include "lib/archive_tree.h"
#include "lib/authors_map.h"
#include "lib/diagnostics.h"
#include "lib/export_into.h"
#include "lib/export_marks.h"
#include "lib/export_plan.h"
#include "lib/fast_import.h"
#include "lib/file_history.h"
#include "lib/file_names.h"
#include "lib/history_walk.h"
#include "lib/keywords.h"
#include "lib/output_target.h"
#include "lib/paths.h"
#include "lib/program_info.h"
#include "lib/records.h"
#include "lib/revision_text.h"
#include "lib/sha1.h"
#include "lib/signals.h"
#include "lib/temp_files.h"
#include "platform/platform.h"

namespace dvk {

const char* const command_name = "dvkexport";

void exit_on_error()
{
    remove_temps();
    platform::exit_now(2);
}

}  // namespace dvk

namespace {

using namespace dvk;
using namespace dvk::dvkexport;
using Clock = std::chrono::steady_clock;

constexpr int status_complete = 0;
constexpr int status_skipped = 1;
constexpr int diagnostics_descriptor = 2;
// The progress line appears once a run has taken this long, and changes at
// most this often.
constexpr auto progress_delay = std::chrono::milliseconds(500);
constexpr auto progress_interval = std::chrono::milliseconds(250);
constexpr std::size_t revisions_between_looks = 64;

// The run's one state. Everything that a skipped archive's jump passes over
// lives here, not in the frames that the jump leaves.
struct Run {
    Command command;
    ExpandMode mode = ExpandMode::o;
    ExportPlan plan;
    ExportFile file;
    TextOutput expanded;
    std::jmp_buf skip_point;
    AuthorsMap authors;
    ExportMarks marks;
    // The digest of each revision read that earlier runs did not export,
    // by revision_key, for the record.
    std::unordered_map<std::string, std::string> digests;
    // The revisions of the record that were read again.
    std::set<std::string> exported_seen;
    std::set<std::string> logins;
    std::vector<bool> damaged;  // found so by the reading of the logins
    const FoundArchive* reading = nullptr;
    std::size_t archives = 0;
    std::size_t archives_read = 0;
    std::size_t revisions_read = 0;
    bool progress = false;
    Clock::time_point next_progress;
};

Run run;

[[noreturn]] void skip_archive() { std::longjmp(run.skip_point, 1); }

void show_progress(const char* stage)
{
    if (!run.progress || Clock::now() < run.next_progress) return;
    run.next_progress = Clock::now() + progress_interval;
    show_status_line("dvkexport: %s: %zu of %zu archives, %zu revisions", stage, run.archives_read,
                     run.archives, run.revisions_read);
}

// Hands consecutive lines that lie one after the other in memory (the
// head's lines stay in the archive's bytes) to `put` in one piece: `span`
// is the run gathered so far.
template <typename Put>
struct LineRuns {
    std::string_view span;
    Put* put;
};

template <typename Put>
void put_runs(const Line* lines, std::size_t count, void* context)
{
    LineRuns<Put>& runs = *static_cast<LineRuns<Put>*>(context);
    for (std::size_t i = 0; i < count; ++i) {
        if (runs.span.data() != nullptr && runs.span.data() + runs.span.size() == lines[i].text) {
            runs.span = std::string_view(runs.span.data(), runs.span.size() + lines[i].length);
            continue;
        }
        if (!runs.span.empty()) (*runs.put)(runs.span.data(), runs.span.size());
        runs.span = std::string_view(lines[i].text, lines[i].length);
    }
}

// The bytes of a revision's text as the stream carries them, handed to
// `put` in pieces: the stored lines, or the lines with their keywords
// expanded, gathered first (their length is known only then).
template <typename Put>
void text_bytes(WalkedRevision& revision, const RevisionText& text, Put put)
{
    if (run.mode == ExpandMode::o) {
        LineRuns<Put> runs{{}, &put};
        visit_line_runs(text, put_runs<Put>, &runs);
        if (!runs.span.empty()) put(runs.span.data(), runs.span.size());
        return;
    }
    Expansion expansion = start_expansion(run.mode, revision.delta, nullptr, revision.log);
    TextOutput& output = run.expanded;
    output.length = 0;
    auto put_line = [&](const Line& line) {
        put_expanded_line(expansion, line.text, line.length, output);
    };
    visit_lines(text, put_line);
    put(output.buffer.data, output.length);
}

// A revision that an earlier run exported must be the one the archive
// holds now: git keeps what it was, and one run over the archives as they
// are would make another history.
void check_exported(WalkedRevision& revision, const RevisionText& text,
                    const ExportMarks::Revision& before, const std::string& digest)
{
    const char* changed = changed_field(before.digest, digest);
    if (*changed == '\0') {
        Sha1 id;
        bool started = false;
        // The expanded length is known only once the text is gathered.
        text_bytes(revision, text, [&](const char* bytes, std::size_t count) {
            if (!started && run.mode == ExpandMode::o) id = start_blob_id(text_byte_count(text));
            if (!started && run.mode != ExpandMode::o) id = start_blob_id(count);
            started = true;
            add_bytes(id, bytes, count);
        });
        if (!started) id = start_blob_id(0);
        if (finish_hex(id) != run.marks.ids.at(before.blob)) changed = "text";
    }
    if (*changed == '\0') return;
    diagnostics.fatal_recovery = nullptr;
    report_fatal(
        "%s: revision %s changed since it was exported into %s (its %s); nothing was "
        "imported: export into a new repository",
        run.reading->archive.c_str(), revision.delta->number, run.command.into, changed);
}

void put_text_blob(WalkedRevision& revision, const RevisionText& text, void*)
{
    if (run.command.into != nullptr) {
        const Delta& delta = *revision.delta;
        std::string digest =
            revision_digest(delta.author, delta.date, delta.state == nullptr ? "" : delta.state,
                            std::string_view(revision.log.text == nullptr ? "" : revision.log.text,
                                             revision.log.length));
        // A text that an earlier run wrote is in git already.
        const ExportMarks::Revision* before =
            exported_revision(run.marks, run.reading->path, delta.number);
        if (before != nullptr) {
            check_exported(revision, text, *before, digest);
            run.exported_seen.insert(revision_key(run.reading->path, delta.number));
            revision.mark = before->blob;
            if (++run.revisions_read % revisions_between_looks == 0) show_progress("reading");
            return;
        }
        run.digests[revision_key(run.reading->path, delta.number)] = digest;
    }
    // A failed write ends the run, whatever the archive.
    void (*recovery)() = diagnostics.fatal_recovery;
    diagnostics.fatal_recovery = nullptr;
    revision.mark = next_mark();
    if (run.mode == ExpandMode::o) {
        begin_blob(revision.mark, text_byte_count(text));
        text_bytes(revision, text,
                   [](const char* bytes, std::size_t count) { put_blob_bytes(bytes, count); });
    } else {
        text_bytes(revision, text, [&](const char* bytes, std::size_t count) {
            begin_blob(revision.mark, count);
            put_blob_bytes(bytes, count);
        });
    }
    end_blob();
    if (++run.revisions_read % revisions_between_looks == 0) show_progress("reading");
    diagnostics.fatal_recovery = recovery;
}

// Reads one archive, its texts going out as blobs; false after a report.
// While it reads, a fatal report jumps back to export_archive instead, unless -s.
bool read_archive(const FoundArchive& found, History& history)
{
    if (open_listed_archive(found.archive.c_str(), open_for_reading) != 1) return false;
    read_delta_tree();
    // An archive without revisions has nothing to export.
    if (open_archive.header.head_delta == nullptr) return true;
    run.reading = &found;
    return walk_history(history, put_text_blob, nullptr);
}

// Ends the archive's reading; a failed close ends the run, whatever the
// archive. Returns whether errors were reported for it.
bool close_archive()
{
    diagnostics.fatal_recovery = nullptr;
    return finish_file_step();
}

// Reads one archive with `read`; false when it turned out damaged, already
// reported. Only the reading may jump back here: it keeps its state in the
// per-file memory and in this module's Run, and nothing it leaves half done
// is used again before the next archive resets it.
bool read_guarded(const FoundArchive& found, History& history,
                  bool (*read)(const FoundArchive&, History&))
{
    start_file_step();
    if (setjmp(run.skip_point) != 0) {
        close_archive();
        return false;
    }
    if (!run.command.strict) diagnostics.fatal_recovery = skip_archive;
    bool read_whole = read(found, history);
    bool had_errors = close_archive();
    return read_whole && !had_errors;
}

// Whether the archive was exported.
bool export_archive(const FoundArchive& found)
{
    History history;
    if (!read_guarded(found, history, read_archive)) return false;
    if (history.count == 0) return true;
    run.file.path = found.path;
    run.file.executable =
        (platform::permission_bits(open_archive.status) & platform::execute_permission_bits()) != 0;
    if (!describe_history(history, run.file) || diagnostics.error_count != 0) return false;
    add_file(run.plan, run.file);
    return true;
}

// Opened as the stream's reading opens it: an archive of any name's length.
bool read_logins(const FoundArchive& found, History&)
{
    if (open_listed_archive(found.archive.c_str(), open_for_reading) != 1) return false;
    read_delta_tree();
    add_archive_logins(run.logins);
    return true;
}

// Earlier runs into the repository grouped and expanded with their -w and
// -k: another window or mode would make commits that do not fit theirs.
void check_options()
{
    const char* mode = expand_mode_name(run.mode);
    if (run.marks.last_mark != 0 &&
        (run.marks.mode != mode || run.marks.window != run.command.window))
        report_fatal(
            "%s was exported into with -k %s -w %lld; this run has -k %s -w %lld: give "
            "the same, or export into a new repository",
            run.command.into, run.marks.mode.c_str(), static_cast<long long>(run.marks.window),
            mode, static_cast<long long>(run.command.window));
    run.marks.mode = mode;
    run.marks.window = run.command.window;
}

// Who a login is in git's commits: as the authors map says, or the login.
std::string identity_of(const std::string& login)
{
    auto who = run.authors.find(login);
    if (run.command.authors_file == nullptr || who == run.authors.end())
        return login + " <" + login + ">";
    return who->second.name + " <" + who->second.email + ">";
}

// A login exported as one person stays that person: git's commits say who
// it was then.
void check_identities()
{
    for (const auto& [login, identity] : run.marks.identities) {
        std::string now = identity_of(login);
        if (now != identity)
            report_fatal(
                "%s was exported into %s as %s and is now %s; nothing was imported: "
                "export into a new repository",
                login.c_str(), run.command.into, identity.c_str(), now.c_str());
    }
}

// Every revision exported before must still be in the archives: git keeps
// it, and one run over the archives as they are would not.
void check_nothing_gone()
{
    if (run.exported_seen.size() == run.marks.revisions.size()) return;
    for (const auto& [key, revision] : run.marks.revisions) {
        if (run.exported_seen.count(key) != 0) continue;
        std::size_t newline = key.find('\n');
        report_fatal(
            "revision %s of %s was exported into %s and is no longer in the archives "
            "(or its archive was skipped); nothing was imported: export into a new "
            "repository",
            key.c_str() + newline + 1, key.substr(0, newline).c_str(), run.command.into);
    }
}

// What the record keeps of this run's revisions, and what the run did.
void record_new_revisions(IntoSummary& summary, std::size_t commits_before)
{
    std::set<std::string> files;
    for (auto& [key, revision] : run.marks.revisions) {
        if (!revision.digest.empty()) continue;
        auto digest = run.digests.find(key);
        if (digest == run.digests.end()) report_fatal("no digest for a revision that was read");
        revision.digest = digest->second;
        ++summary.revisions;
        files.insert(key.substr(0, key.find('\n')));
    }
    summary.files = files.size();
    summary.commits = run.marks.commits.size() - commits_before;
    for (const std::string& login : run.plan.authors)
        run.marks.identities[login] = identity_of(login);
}

// A damaged archive or an unreadable folder, already reported.
void skip_or_stop(const char* what)
{
    if (run.command.strict) abort_program(true);
    report_warning("%s skipped", what);
}

// Reads the authors map, and the logins of every archive for it or for
// --authors; false when archives were skipped. The archives found damaged
// are not read again.
bool read_authors(const std::vector<FoundArchive>& archives)
{
    if (run.command.authors_file != nullptr) {
        std::string text = read_regular_file(run.command.authors_file);
        if (!parse_authors_map(text, run.command.authors_file, run.authors)) abort_program(true);
        run.plan.identities = &run.authors;
    }
    bool whole = true;
    for (std::size_t i = 0; i < archives.size(); ++i) {
        History unused;
        if (read_guarded(archives[i], unused, read_logins)) continue;
        run.damaged[i] = true;
        skip_or_stop(archives[i].archive.c_str());
        whole = false;
    }
    return whole;
}

// With a map, every login must be in it: nothing is published half mapped.
void check_authors()
{
    std::string missing;
    for (const std::string& login : run.logins)
        if (run.authors.count(login) == 0) missing += " " + login;
    if (!missing.empty())
        report_fatal("authors map %s has no line for:%s", run.command.authors_file,
                     missing.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    install_signal_handlers();
    if (answer_help_or_version(argc, argv, help)) return 0;
    parse_command_line(run.command, argc, argv);
    run.mode = run.command.shared.expand_mode.value_or(ExpandMode::o);
    run.progress = !settings.quiet_mode && platform::is_terminal(diagnostics_descriptor);
    run.next_progress = Clock::now() + progress_delay;
    // A second run into the same repository is turned away before it reads
    // anything.
    if (run.command.into != nullptr) {
        open_export_into(run.command.into, run.marks);
        check_options();
        send_fast_import_to(into_stream_file(), into_stream_name());
    }
    if (run.command.check != nullptr) open_check(run.command.check);

    int status = status_complete;
    diagnostics.error_count = 0;
    std::vector<FoundArchive> archives = find_archives(run.command.folder);
    if (diagnostics.error_count != 0) {
        skip_or_stop("unreadable folders");
        status = status_skipped;
    }
    // Before any archive is read: a stream into one of them would be written
    // after its last text. Any other file of the tree may take the stream.
    for (const FoundArchive& found : archives)
        refuse_output_into(found.archive.c_str(),
                           run.command.list_authors ? "not listed" : "not exported");
    run.archives = archives.size();
    run.damaged.assign(archives.size(), false);

    // The authors are checked before the stream begins: the archives'
    // records are read once for that.
    if (run.command.authors_file != nullptr || run.command.list_authors) {
        if (!read_authors(archives)) status = status_skipped;
        if (run.command.list_authors) {
            checked_put_text(authors_map_text(run.logins, run.authors).c_str(), stdout);
            flush_output();
            remove_temps();
            return status;
        }
        check_authors();
    }
    if (run.command.into != nullptr) check_identities();

    start_fast_import();
    continue_marks_after(run.marks.last_mark);
    for (std::size_t i = 0; i < archives.size(); ++i) {
        const FoundArchive& found = archives[i];
        if (run.damaged[i]) {
            ++run.archives_read;
            continue;
        }
        if (!export_archive(found)) {
            skip_or_stop(found.archive.c_str());
            status = status_skipped;
        }
        ++run.archives_read;
        show_progress("reading");
    }
    show_progress("writing commits");
    PlannedExport planned = plan_export(run.plan, run.command.window);
    std::size_t commits_before = run.marks.commits.size();
    if (run.command.into != nullptr) {
        check_nothing_gone();
        check_exported_history(run.plan, planned, run.command.window, run.marks.last_mark);
        write_export_since(run.plan, planned, run.marks);
    } else {
        write_planned_export(run.plan, planned);
    }
    finish_fast_import();
    if (run.command.into != nullptr) {
        IntoSummary summary;
        record_new_revisions(summary, commits_before);
        show_progress("importing");
        finish_export_into(run.marks, summary);
        clear_status_line();
        report_progress(
            "dvkexport: %s: %zu new commits, %zu revisions of %zu files; refs: %zu "
            "made, %zu moved, %zu removed\n",
            run.command.into, summary.commits, summary.revisions, summary.files, summary.refs_made,
            summary.refs_moved, summary.refs_removed);
    }
    if (run.command.check != nullptr) {
        show_progress("comparing");
        int differs = finish_check();
        if (differs > status) status = differs;
    }
    clear_status_line();
    remove_temps();
    return status;
}
