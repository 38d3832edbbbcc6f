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
#include <vector>

#include "drivers/options/dvkexport.h"
#include "lib/archive_reader.h"
#include "lib/archive_tree.h"
#include "lib/authors_map.h"
#include "lib/diagnostics.h"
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

// Sends consecutive lines that lie one after the other in memory (the
// head's lines stay in the archive's bytes) out in one piece: `context` is
// the run gathered so far, a std::string_view.
void put_runs(const Line* lines, std::size_t count, void* context)
{
    std::string_view& span = *static_cast<std::string_view*>(context);
    for (std::size_t i = 0; i < count; ++i) {
        if (span.data() != nullptr && span.data() + span.size() == lines[i].text) {
            span = std::string_view(span.data(), span.size() + lines[i].length);
            continue;
        }
        if (!span.empty()) put_blob_bytes(span.data(), span.size());
        span = std::string_view(lines[i].text, lines[i].length);
    }
}

void put_text_blob(WalkedRevision& revision, const RevisionText& text, void*)
{
    // A text that an earlier run wrote is in git already.
    if (run.command.marks_file != nullptr) {
        revision.mark = exported_blob(run.marks, run.reading->path, revision.delta->number);
        if (revision.mark != 0) {
            if (++run.revisions_read % revisions_between_looks == 0) show_progress("reading");
            return;
        }
    }
    // A failed write ends the run, whatever the archive.
    void (*recovery)() = diagnostics.fatal_recovery;
    diagnostics.fatal_recovery = nullptr;
    revision.mark = next_mark();
    if (run.mode == ExpandMode::o) {
        begin_blob(revision.mark, text_byte_count(text));
        std::string_view span;
        visit_line_runs(text, put_runs, &span);
        if (!span.empty()) put_blob_bytes(span.data(), span.size());
    } else {
        Expansion expansion = start_expansion(run.mode, revision.delta, nullptr, revision.log);
        TextOutput& output = run.expanded;
        output.length = 0;
        auto put_line = [&](const Line& line) {
            put_expanded_line(expansion, line.text, line.length, output);
        };
        visit_lines(text, put_line);
        begin_blob(revision.mark, output.length);
        put_blob_bytes(output.buffer.data, output.length);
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

// What earlier runs exported, and how: a run with other texts or another
// window would make commits that do not fit theirs.
void read_marks()
{
    const char* name = run.command.marks_file;
    if (!read_export_marks(name, run.marks)) abort_program(true);
    const char* mode = expand_mode_name(run.mode);
    if (run.marks.last_mark != 0 &&
        (run.marks.mode != mode || run.marks.window != run.command.window))
        report_fatal("%s was written by runs with -k %s -w %lld; this one has -k %s -w %lld", name,
                     run.marks.mode.c_str(), static_cast<long long>(run.marks.window), mode,
                     static_cast<long long>(run.command.window));
    run.marks.mode = mode;
    run.marks.window = run.command.window;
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
    if (run.command.marks_file != nullptr) read_marks();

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
    if (run.command.marks_file != nullptr) {
        check_exported_history(run.plan, planned, run.command.window, run.marks.last_mark);
        write_export_since(run.plan, planned, run.marks);
    } else {
        write_planned_export(run.plan, planned);
    }
    finish_fast_import();
    // Only a finished stream is recorded as exported.
    if (run.command.marks_file != nullptr) write_export_marks(run.command.marks_file, run.marks);
    clear_status_line();
    remove_temps();
    return status;
}
