// dvkmerge: merges the changes between two revisions of an archived file into
// its working file, or prints the merged text, by fetching both revisions
// with revout and running merge on the working file and the two.
#include <cstring>

#include "drivers/options/dvkmerge.h"
#include "lib/archive_reader.h"
#include "lib/buffers.h"
#include "lib/diagnostics.h"
#include "lib/file_names.h"
#include "lib/memory.h"
#include "lib/programs.h"
#include "lib/records.h"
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

// Input, output, "merge.exe", -p, -q, two labels with their -L, the three
// files and the terminating null.
constexpr int merge_vector_entries = 13;

// The state of the run lives as long as the program; nothing is freed.
Command command;
GrowBuffer number_buffer;
GrowBuffer print_argument;
const char** file_words = nullptr;
GrowBuffer done_text;

[[noreturn]] void fail_on_working_file() { report_system_fatal(working_name); }

// Expands and selects one revision text; its number, or null after a report.
const char* resolve_revision(const char* text)
{
    if (expand_revision(text, number_buffer) == 0) return nullptr;
    DeltaPathElement* path = nullptr;
    Delta* delta = select_revision(number_buffer.data, nullptr, nullptr, nullptr, path);
    return delta == nullptr ? nullptr : delta->number;
}

void fetch_revision(const char* number, const char* temp)
{
    report_progress("retrieving revision %s\n", number);
    set_buffer(print_argument, "-p");
    append_to_buffer(print_argument, number);
    if (run_command(nullptr, temp, "revout.exe", filler_argument, print_argument.data, command.expansion_argument,
                    command.version_argument, child_file_name(archive_name)) != 0)
        report_fatal("revout failed");
}

// The working file unchanged on standard output, from its open descriptor.
void copy_working_file(int fd)
{
    platform::set_last_error(0);
    std::FILE* stream = platform::stream_on_descriptor(fd, "r");
    if (stream == nullptr) fail_on_working_file();
    copy_stream(stream, stdout);
    close_checked(stream);
}

// Whether the working file is another file now, or the same one changed.
bool working_file_changed(const platform::FileStatus& before)
{
    platform::FileStatus now;
    if (!platform::status_of_name(working_name, now)) return true;
    return !platform::same_file(now, before) || now.change_time_ns != before.change_time_ns;
}

// The merge of one file; its status, from merge or 0 when an error was
// reported (the caller then ends with 2).
int merge_file()
{
    int fd = platform::open_descriptor(
        working_name, command.to_standard_output ? platform::OpenMode::Read : platform::OpenMode::ReadWrite);
    if (fd < 0) fail_on_working_file();
    // merge's diff3 would wait forever on a named pipe.
    if (check_open_working_file(fd) == 0) return 0;
    read_delta_tree();
    if (admin_header.head_delta == nullptr) report_fatal("no revisions present");

    const char* first = resolve_revision(command.revisions[0]);
    if (first == nullptr) return 0;
    const char* second_text = command.revisions[1];
    if (second_text == nullptr)
        second_text = admin_header.default_branch != nullptr ? admin_header.default_branch
                                                             : admin_header.head_delta->number;
    const char* second = resolve_revision(second_text);
    if (second == nullptr) return 0;

    if (std::strcmp(first, second) == 0) {
        report_error("merging revision %s to itself (no change)", first);
        if (command.to_standard_output) copy_working_file(fd);
        return 0;
    }
    if (platform::close_descriptor(fd) != 0) fail_on_working_file();

    const char* first_file = temp_name(0);
    const char* second_file = temp_name(1);
    fetch_revision(first, first_file);
    fetch_revision(second, second_file);

    report_progress("Merging differences between %s and %s into %s%s\n", first, second, working_name,
                    command.to_standard_output ? "; result to stdout" : "");
    const char* vector[merge_vector_entries];
    int n = 0;
    vector[n++] = nullptr;
    vector[n++] = nullptr;
    vector[n++] = "merge.exe";
    if (command.to_standard_output) vector[n++] = "-p";
    if (quiet_mode) vector[n++] = "-q";
    vector[n++] = "-L";
    vector[n++] = working_name;
    vector[n++] = "-L";
    vector[n++] = second;
    vector[n++] = child_file_name(working_name);
    vector[n++] = child_file_name(first_file);
    vector[n++] = child_file_name(second_file);
    vector[n] = nullptr;

    // A stop signal while merge runs is passed on to it and acted on once it
    // has ended. If merge had already put the merged text in place by then,
    // the merge stands: the program says so and ends as the merge did, since
    // status 2 would claim that the working file kept its text.
    platform::FileStatus before;
    bool watched = !command.to_standard_output && platform::status_of_name(working_name, before);
    defer_signals();
    int status = run_vector(vector);
    if (watched && working_file_changed(before)) {
        set_buffer(done_text, working_name);
        append_to_buffer(done_text, " was merged");
        report_late_signal(done_text.data);
    } else {
        release_signals();
    }
    // A merge that could not be started (-1) has failed as surely as one
    // that says so.
    if (status < 0 || status > 1) report_fatal("merge failed");
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    install_signal_handlers();
    if (answer_help_or_version(argc, argv, help)) return 0;
    int index = parse_command_line(command, argc, argv);

    // pair_names marks a partner word by replacing it with null, so the file
    // words are handed over as a list of their own.
    int file_count = argc - index;
    file_words = static_cast<const char**>(allocate_checked(sizeof(const char*) * file_count));
    for (int i = 0; i < file_count; ++i) file_words[i] = argv[index + i];

    int exit_status = 0;
    if (pair_names(file_count, file_words, open_for_reading, true, false) == 1) {
        if (file_count > 2 || (file_count == 2 && file_words[1] != nullptr)) report_warning("too many arguments");
        report_progress("DVK file: %s\n", archive_name);
        exit_status = merge_file();
    }
    remove_temps();
    // The copied working file may still sit in the buffer: a failed write
    // must end in the output failure, not in a quiet status 0.
    flush_output();
    return error_count != 0 ? 2 : exit_status;
}
