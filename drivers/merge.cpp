// merge: applies the changes that lead from file2 to file3 to file1, by
// running GNU diff3 in merge mode. The result replaces file1 as a whole or,
// with -p, goes to standard output.
#include <cstdio>
#include <string>

#include "drivers/options/merge.h"
#include "lib/diagnostics.h"
#include "lib/output_target.h"
#include "lib/program_info.h"
#include "lib/programs.h"
#include "lib/records.h"
#include "lib/replace_file.h"
#include "lib/signals.h"
#include "lib/temp_files.h"
#include "platform/platform.h"

namespace dvk {

const char* const command_name = "merge";

void exit_on_error()
{
    remove_temps();
    platform::exit_now(2);
}

}  // namespace dvk

namespace {

using namespace dvk;
using namespace dvk::merge;

// file2 or file3 as merge found it, to tell later whether the name still
// leads to that file.
struct NotedFile {
    const char* name = nullptr;
    bool noted = false;
    platform::FileStatus status;
    int held_fd = -1;
};

// file1 (or the file that it leads to) while its replacement is made. It
// stays open to the end, so that its names can be counted on the file
// itself and merges of one file can take turns at replacing it.
struct FirstFile {
    const char* name = nullptr;
    int fd = -1;
    platform::FileStatus status;  // when it was opened
};

// Checks that file1 is a regular file: diff3 would wait forever on a named
// pipe.
void check_regular_file(const char* name)
{
    platform::FileStatus status;
    int code = platform::status_of_name(name, status);
    if (code != 0) report_system_fatal(name, code);
    if (!platform::is_regular_file(status)) report_fatal("%s isn't a regular file", name);
}

[[noreturn]] void report_changed(const char* name)
{
    report_fatal("%s changed while it was merged; not replaced", name);
}

[[noreturn]] void report_hard_links(const char* name, unsigned long count)
{
    report_fatal("%s has %lu hard links; not replaced", name, count);
}

// Opens file1, which is to be replaced: it must be a regular file, writable,
// and have no other name, since a new file in its place would leave the
// other names on the old text. Notes what it is as diff3 is to read it.
FirstFile open_first_file(const char* name)
{
    check_regular_file(name);
    FirstFile first;
    first.name = name;
    int code = platform::open_descriptor(name, platform::OpenMode::ReadWrite, first.fd);
    // Noted once an edit saved just before has had time to end, so that any
    // later one stamps times of its own.
    if (code == 0) code = platform::settled_status_of_descriptor(first.fd, first.status);
    if (code != 0) report_system_fatal(name, code);
    if (first.status.link_count > 1) report_hard_links(name, first.status.link_count);
    return first;
}

// A shell redirection ("merge -p mine base theirs > mine") has made standard
// output one of the files to merge, which diff3 would read while it grows
// from its own output; the shell has emptied it already.
void refuse_output_into_inputs(const Command& command)
{
    for (const char* name : command.files) refuse_output_into(name, "not merged");
}

// file2 and file3 as diff3 is to read them, links not followed, each held
// open so that no file made later can pass for it. One that is missing is
// diff3's to report.
void note_inputs(const Command& command, NotedFile (&inputs)[2])
{
    for (int i = 0; i < 2; ++i) {
        NotedFile& input = inputs[i];
        input.name = command.files[i + 1];
        input.noted = platform::hold_file(input.name, input.held_fd) == 0 &&
                      platform::status_of_descriptor(input.held_fd, input.status) == 0;
    }
}

// diff3 reads file2 and file3 by name: one whose name leads elsewhere now
// may have given it someone else's text. `consequence` says what that means.
void check_inputs(const NotedFile (&inputs)[2], const std::string& consequence)
{
    for (const NotedFile& input : inputs) {
        platform::FileStatus now;
        if (input.noted && (platform::status_of_link(input.name, now) != 0 ||
                            !platform::same_file(now, input.status)))
            report_fatal("%s was replaced by another file; %s", input.name, consequence.c_str());
    }
}

// file1 must be the file that diff3 read, as it was: an edit saved during
// the merge, or another merge of the same file that ended first, would
// otherwise be lost. Merges of one file take turns from here to the rename:
// each one then sees whether another replaced the file meanwhile.
void check_first_file_unchanged(const FirstFile& first)
{
    const char* name = first.name;
    int code = platform::try_lock_file(first.fd);
    // Held elsewhere: another merge is replacing the file at this moment.
    // Where the file system keeps no locks, the checks below still stand;
    // only two merges that end at the same instant can then miss each other.
    bool replaced_elsewhere = code == platform::error_lock_held();
    platform::FileStatus now;
    if (!replaced_elsewhere && platform::status_of_descriptor(first.fd, now) == 0 &&
        now.link_count > 1)
        report_hard_links(name, now.link_count);
    if (replaced_elsewhere || platform::status_of_link(name, now) != 0 ||
        !platform::same_unchanged_file(now, first.status))
        report_changed(name);
}

// Runs diff3 in merge mode with overlaps bracketed on `first_file` (file1,
// or the file that it leads to) and the others, its standard output on
// `output_fd` (or inherited when negative). Returns diff3's status, 0 or 1.
int run_diff3(const Command& command, const char* first_file, int output_fd)
{
    const char* first_label = command.labels[0] != nullptr ? command.labels[0] : command.files[0];
    const char* third_label = command.labels[1] != nullptr ? command.labels[1] : command.files[2];
    const char* second_label = command.labels[2] != nullptr ? command.labels[2] : command.files[1];
    const char* argv[] = {
        "diff3",      "-a", "-m",        "-E", "-L",       first_label,      "-L",
        second_label, "-L", third_label, "--", first_file, command.files[1], command.files[2],
        nullptr};
    flush_output();
    flush_diagnostics();
    int status = platform::spawn_and_wait(argv, -1, output_fd);
    if (status < 0) report_fatal("can't run diff3");
    if (status > 1 && output_fd < 0) end_if_output_reader_gone(status);
    if (status > 1) report_fatal("diff3 failed");
    return status;
}

// Puts the finished result in file1's place in one step, so that file1 is
// either old or new, never partial. Only the file that was made is put
// there, made from the files that were noted, over file1 as it was: a name
// that leads elsewhere now has been tampered with. The result is exchanged
// with file1, so that an edit saved up to that very instant is in the file
// displaced, which is inspected and put back if it changed. From then on the
// merge is done, and signals stay deferred until the program ends: a stop
// signal then no longer turns into status 2, which would claim that file1
// kept its old text.
void replace_first_file(PartialFile& result, const FirstFile& first, const NotedFile (&inputs)[2])
{
    seal_partial_file(result);
    check_inputs(inputs, std::string(first.name) + " is unchanged");
    check_first_file_unchanged(first);
    switch (exchange_into_place(result, first.fd, first.status)) {
    case Exchanged::Placed: return;
    case Exchanged::Refused: report_changed(first.name);
    case Exchanged::Unavailable: break;
    }
    // Where the file system cannot exchange, an edit saved between the check
    // above and the rename is lost under the result.
    put_in_place(result, Placing::Replace);
}

}  // namespace

int main(int argc, char** argv)
{
    // Lives as long as the program, like every driver's command; merge keeps
    // nothing else across the run.
    static Command command;
    install_signal_handlers();
    if (answer_help_or_version(argc, argv, help)) return 0;
    parse_command_line(command, argc, argv);

    int status = 0;
    NotedFile inputs[2];
    if (command.output_to_stdout) {
        check_regular_file(command.files[0]);
        refuse_output_into_inputs(command);
        note_inputs(command, inputs);
        status = run_diff3(command, command.files[0], -1);
        flush_output();
        check_inputs(inputs, "the merged text shown may be false");
    } else {
        const ReplacedFile target = file_to_replace(command.files[0]);
        FirstFile first = open_first_file(target.name.c_str());
        refuse_output_into_inputs(command);
        note_inputs(command, inputs);
        PartialFile result = create_partial_file(
            first.name, "MRG", static_cast<int>(platform::permission_bits(first.status)));
        status = run_diff3(command, first.name, result.fd);
        replace_first_file(result, first, inputs);
    }
    if (status == 1 && !settings.quiet_mode) report_warning("conflicts during merge");
    return status;
}
