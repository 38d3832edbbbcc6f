// revout: rebuilds one revision of an archived file and prints it, or writes
// it to the working file. The text is built in memory from the head's text
// and the edit scripts on the way to the revision, its keywords are
// expanded, and only the finished text is written.
#include <cstdio>

#include "drivers/options/revout.h"
#include "lib/archive_reader.h"
#include "lib/buffers.h"
#include "lib/diagnostics.h"
#include "lib/file_names.h"
#include "lib/keywords.h"
#include "lib/memory.h"
#include "lib/records.h"
#include "lib/revision_text.h"
#include "lib/selection.h"
#include "lib/signals.h"
#include "lib/temp_files.h"
#include "platform/platform.h"

namespace dvk {

const char* const command_name = "revout";

void exit_on_error()
{
    remove_temps();
    platform::exit_now(2);
}

}  // namespace dvk

namespace {

using namespace dvk;
using namespace dvk::revout;

constexpr unsigned working_file_permission = 0666;

// --- one file argument --------------------------------------------------------------

GrowBuffer number_buffer;
// The finished text of one file; its buffer is kept for the next.
TextOutput output;

void write_working_file()
{
    int fd = create_recorded_file(working_name, working_file_permission);
    if (fd < 0) {
        if (platform::last_error() == platform::error_file_exists())
            report_error("working file %s exists; not overwritten", working_name);
        else
            report_system_error(working_name);
        return;
    }
    std::FILE* stream = platform::stream_on_descriptor(fd, "w");
    if (stream == nullptr) report_system_fatal(working_name);
    if (output.length != 0) checked_write_block(output.buffer.data, output.length, stream);
    close_checked(stream);
    forget_file(working_name);
}

void check_out(const Command& command, const char** words, int count)
{
    if (pair_names(count, words, open_for_reading, true, command.output_to_stdout) != 1) return;
    read_delta_tree();
    if (admin_header.head_delta == nullptr) {
        report_error("no revisions present");
        return;
    }
    const char* revision = command.revision;
    if (revision == nullptr)
        revision = admin_header.default_branch != nullptr ? admin_header.default_branch : admin_header.head_delta->number;
    if (!expand_revision(revision, number_buffer)) return;
    DeltaPathElement* path = nullptr;
    Delta* delta = select_revision(number_buffer.data, nullptr, nullptr, nullptr, path);
    if (delta == nullptr) return;
    if (!delta->selected) {
        report_error("revision %s has no record in the archive", delta->number);
        return;
    }

    report_progress("%s  -->  %s\n", archive_name, command.output_to_stdout ? "standard output" : working_name);
    report_progress("revision %s\n", delta->number);

    RevisionText text = build_revision_text(path);
    int mode = command.expand_option >= 0 ? command.expand_option : admin_header.expand_mode;
    Expansion expansion = start_expansion(mode, delta, command.revision, text.log);
    output.length = 0;
    auto put_line = [&](const Line& line) { put_expanded_line(expansion, line.text, line.length, output); };
    visit_lines(text, put_line);
    // A failed full path has been reported: no text goes out.
    if (error_count != 0) return;

    if (command.output_to_stdout) {
        if (output.length != 0) checked_write_block(output.buffer.data, output.length, stdout);
        flush_output();
    } else {
        write_working_file();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    install_signal_handlers();
    if (answer_help_or_version(argc, argv, help)) return 0;
    Command command;
    int first = parse_command_line(command, argc, argv);
    const char** words = const_cast<const char**>(argv);
    int status = 0;
    for (int i = first; i < argc; ++i) {
        archive_input = nullptr;
        release_tracked();
        release_revision_texts();
        check_out(command, words + i, argc - i);
        if (error_count != 0) status = 2;
        if (archive_input != nullptr) close_checked(archive_input);
        archive_input = nullptr;
    }
    remove_temps();
    return status;
}
