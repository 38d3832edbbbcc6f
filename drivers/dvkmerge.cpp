// dvkmerge: merges the changes between two revisions of an archived file into
// its working file, or prints the merged text, by fetching both revisions
// with revout and running merge on the working file and the two.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/options/dvkmerge.h"
#include "lib/archive_reader.h"
#include "lib/buffers.h"
#include "lib/diagnostics.h"
#include "lib/file_names.h"
#include "lib/output_target.h"
#include "lib/program_info.h"
#include "lib/programs.h"
#include "lib/records.h"
#include "lib/revision_options.h"
#include "lib/selection.h"
#include "lib/signals.h"
#include "lib/temp_files.h"
#include "platform/platform.h"

namespace dvk {

const char* const command_name = "dvkmerge";

void exit_on_error()
{
    remove_temps();
    platform::exit_now(2);
}

}  // namespace dvk

namespace {

using namespace dvk;
using namespace dvk::dvkmerge;

// What the run keeps while it merges.
struct Run {
    GrowBuffer number_buffer;
    std::string done_text;  // kept here: a late signal ends the program while it is shown
};

[[noreturn]] void fail_on_working_file(int code)
{
    report_system_fatal(open_archive.working_name, code);
}

// Expands and selects one revision text; its number, or null after a report.
const char* resolve_revision(Run& run, const char* text)
{
    DeltaPathElement* path = nullptr;
    Delta* delta = find_revision(text, run.number_buffer, path);
    return delta == nullptr ? nullptr : delta->number;
}

// merge reads the temporary files by name: one whose name leads to another
// file now may have given it someone else's text to merge.
void check_temp_files_before_merge()
{
    const char* replaced = replaced_temp_name();
    if (replaced != nullptr)
        report_fatal("%s was replaced by another file; %s is unchanged", replaced,
                     open_archive.working_name);
}

void fetch_revision(const Command& command, const char* number, const char* temp)
{
    report_progress("retrieving revision %s\n", number);
    std::string print_argument = std::string("-p") + number;
    int status = run_command(nullptr, temp, "revout.exe", filler_argument, print_argument.c_str(),
                             command.shared.expand_word, command.shared.version_word,
                             child_file_name(open_archive.name));
    check_temp_files_before_merge();
    if (status != 0) report_fatal("revout failed");
}

// After merge: a temporary file swapped before merge took note of it has
// been merged as if it were the revision. merge itself refuses a swap that
// comes while it runs.
void check_temp_files_after_merge(bool to_standard_output, bool working_file_replaced)
{
    const char* replaced = replaced_temp_name();
    if (replaced == nullptr) return;
    if (to_standard_output)
        report_fatal("%s was replaced by another file; the merged text shown may be false",
                     replaced);
    if (!working_file_replaced) check_temp_files_before_merge();
    // The new text is in place and cannot be taken back: status 2 would
    // claim that the working file kept its text.
    report_warning("%s was replaced by another file while %s was merged; its new text may be false",
                   replaced, open_archive.working_name);
}

// The working file unchanged on standard output, from its open descriptor.
void copy_working_file(int fd)
{
    std::FILE* stream = nullptr;
    int code = platform::stream_on_descriptor(fd, "r", stream);
    if (code != 0) fail_on_working_file(code);
    copy_stream(stream, stdout);
    close_checked(stream);
}

// Whether the working file is another file now, or the same one changed.
bool working_file_changed(const platform::FileStatus& before)
{
    platform::FileStatus now;
    if (platform::status_of_name(open_archive.working_name, now) != 0) return true;
    return !platform::same_file(now, before) || now.change_time_ns != before.change_time_ns;
}

// The merge of one file; its status, from merge or 0 when an error was
// reported (the caller then ends with 2).
int merge_file(const Command& command, Run& run)
{
    int fd = -1;
    int code = platform::open_descriptor(
        open_archive.working_name,
        command.to_standard_output ? platform::OpenMode::Read : platform::OpenMode::ReadWrite, fd);
    if (code != 0) fail_on_working_file(code);
    // merge's diff3 would wait forever on a named pipe.
    if (check_open_working_file(fd) == 0) return 0;
    read_delta_tree();
    if (open_archive.header.head_delta == nullptr) report_fatal("no revisions present");

    const char* first = resolve_revision(run, command.shared.revisions[0]);
    if (first == nullptr) return 0;
    const char* second_text = command.shared.revisions[1];
    if (second_text == nullptr) second_text = default_revision();
    const char* second = resolve_revision(run, second_text);
    if (second == nullptr) return 0;

    if (std::strcmp(first, second) == 0) {
        report_error("merging revision %s to itself (no change)", first);
        if (command.to_standard_output) copy_working_file(fd);
        return 0;
    }
    code = platform::close_descriptor(fd);
    if (code != 0) fail_on_working_file(code);

    const char* first_file = temp_name(0);
    const char* second_file = temp_name(1);
    fetch_revision(command, first, first_file);
    fetch_revision(command, second, second_file);
    // The revisions were chosen by what was read here and fetched by revout
    // from the same file: both hold only if nobody changed it meanwhile, and
    // that must be known before the working file can change.
    check_archive_whole();

    report_progress("Merging differences between %s and %s into %s%s\n", first, second,
                    open_archive.working_name,
                    command.to_standard_output ? "; result to stdout" : "");
    std::vector<const char*> vector = {nullptr, nullptr, "merge.exe"};
    if (command.to_standard_output) vector.push_back("-p");
    if (settings.quiet_mode) vector.push_back("-q");
    vector.insert(vector.end(), {"-L", open_archive.working_name, "-L", second});
    vector.push_back(child_file_name(open_archive.working_name));
    vector.push_back(child_file_name(first_file));
    vector.push_back(child_file_name(second_file));
    vector.push_back(nullptr);

    // A stop signal while merge runs is passed on to it and acted on once it
    // has ended. If merge had already put the merged text in place by then,
    // the merge stands: the program says so and ends as the merge did, since
    // status 2 would claim that the working file kept its text. A merge that
    // the signal ended has told it already (merge has -q only when the
    // program has it), and the program says nothing more.
    platform::FileStatus before;
    bool watched = !command.to_standard_output &&
                   platform::status_of_name(open_archive.working_name, before) == 0;
    defer_signals();
    int status = run_vector(vector.data());
    if (!settings.quiet_mode) leave_signal_message_to_child(status);
    // Only a merge that succeeded has put its text in place: one that failed
    // left the working file as it was, whoever else changed it meanwhile.
    bool replaced = watched && (status == 0 || status == 1) && working_file_changed(before);
    if (replaced) {
        run.done_text = std::string(open_archive.working_name) + " was merged";
        report_late_signal(run.done_text.c_str());
    } else {
        release_signals();
    }
    if (status > 1) end_if_output_reader_gone(status);
    // A merge that could not be started (-1) has failed as surely as one
    // that says so.
    if (status < 0 || status > 1) report_fatal("merge failed");
    check_temp_files_after_merge(command.to_standard_output, replaced);
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    // Both live as long as the program; nothing is freed.
    static Command command;
    static Run run;
    install_signal_handlers();
    if (answer_help_or_version(argc, argv, help)) return 0;
    parse_command_line(command, argc, argv);

    // pair_names marks a partner word by replacing it with null, in the
    // command's own list of file words.
    std::vector<const char*>& files = command.files;
    int file_count = static_cast<int>(files.size());
    int exit_status = 0;
    // Only the first file word is merged: the files that it pairs are read,
    // the working file also with -p.
    std::vector<PairedFiles> paired = paired_files(file_count, files.data());
    if (!paired.empty()) refuse_output_into_pairing(paired[0], true, "not merged");
    if (pair_names(file_count, files.data(), open_for_reading, true, false) == 1) {
        if (file_count > 2 || (file_count == 2 && files[1] != nullptr))
            report_warning("too many arguments");
        report_progress("DVK file: %s\n", open_archive.name);
        exit_status = merge_file(command, run);
    }
    remove_temps();
    // The copied working file may still sit in the buffer: a failed write
    // must end in the output failure, not in a quiet status 0.
    flush_output();
    return diagnostics.error_count != 0 ? 2 : exit_status;
}
