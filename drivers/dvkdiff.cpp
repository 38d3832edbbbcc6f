// dvkdiff: compares two revisions of an archived file, or one revision with
// the working file, by fetching revisions with revout and running diff.
#include <cstring>

#include "drivers/options/dvkdiff.h"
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

const char* const command_name = "dvkdiff";

void exit_on_error()
{
    remove_temps();
    platform::exit_now(2);
}

}  // namespace dvk

namespace {

using namespace dvk;
using namespace dvk::dvkdiff;

// --- comparing one file argument ------------------------------------------------

constexpr const char* banner_format =
    "===================================================================\nDVK file: %s\n";
// What revout is told to expand keywords with when a locked revision is
// compared with a working file that looks checked out for editing.
constexpr const char* locked_expansion_argument = "-kkvl";

// diff's option for the name that it shows for a file in its headers.
constexpr const char* label_option = "-L";

struct FileState {
    int exit_status = 0;
    GrowBuffer number_buffer;
    GrowBuffer print_argument;
    GrowBuffer labels[2];
};

// The name under which diff shows a revision: the working file's name, a
// tab and the number, so that its headers name the file that patch is to
// change and tell the sides apart, instead of the temporary file.
const char* revision_label(GrowBuffer& label, const char* number)
{
    set_buffer(label, working_name);
    append_to_buffer(label, "\t");
    append_to_buffer(label, number);
    return label.data;
}

// Expands and selects one revision text; null after a report.
Delta* resolve_revision(FileState& state, const char* text)
{
    if (expand_revision(text, state.number_buffer) == 0) return nullptr;
    DeltaPathElement* path = nullptr;
    return select_revision(state.number_buffer.data, nullptr, nullptr, nullptr, path);
}

// revout writes the revision into the temporary file; true when it succeeded.
bool fetch_revision(const Command& command, FileState& state, const char* number, const char* temp,
                    const char* expansion)
{
    report_progress("retrieving revision %s\n", number);
    set_buffer(state.print_argument, "-p");
    append_to_buffer(state.print_argument, number);
    int status = run_command(nullptr, temp, "revout.exe", filler_argument, state.print_argument.data, expansion,
                             command.version_argument, child_file_name(archive_name));
    if (status == 0) return true;
    report_error("revout failed");
    return false;
}

// The working file looks checked out for editing: its mode is the archive's
// with only the owner's write permission added.
bool working_file_looks_locked()
{
    unsigned expected = (archive_status.mode & ~platform::write_permission_bits()) | platform::owner_write_bit();
    return working_status.mode == expected;
}

// Opens and checks the working file; false after a report.
bool check_working_file_for_comparison()
{
    int fd = platform::open_descriptor(working_name, platform::OpenMode::Read);
    if (fd < 0) {
        report_system_error(working_name);
        return false;
    }
    int regular = check_open_working_file(fd);
    platform::close_descriptor(fd);
    return regular == 1;
}

void compare_file(Command& command, FileState& state)
{
    bool two_revisions = command.revision_count == 2;
    report_progress(banner_format, archive_name);
    if (!two_revisions && !check_working_file_for_comparison()) return;
    read_delta_tree();
    if (admin_header.head_delta == nullptr) {
        report_error("no revisions present");
        return;
    }

    const char* first_text = command.revisions[0];
    if (command.revision_count == 0)
        first_text = admin_header.default_branch != nullptr ? admin_header.default_branch
                                                            : admin_header.head_delta->number;
    Delta* first = resolve_revision(state, first_text);
    if (first == nullptr) return;
    const char* first_number = first->number;
    const char* first_expansion = command.expansion_argument;

    const char* second_number = nullptr;
    if (two_revisions) {
        Delta* second = resolve_revision(state, command.revisions[1]);
        if (second == nullptr) return;
        second_number = second->number;
    } else if (first->locker != nullptr && command.expansion_argument == filler_argument &&
               admin_header.expand_mode == 0 && working_file_looks_locked()) {
        first_expansion = locked_expansion_argument;
    }

    const char* first_file = temp_name(0);
    if (!fetch_revision(command, state, first_number, first_file, first_expansion)) return;
    const char* second_file = working_name;
    if (two_revisions) {
        second_file = temp_name(1);
        if (!fetch_revision(command, state, second_number, second_file, command.expansion_argument)) return;
    }

    if (two_revisions)
        report_progress("diff%s -r%s -r%s\n", command.diff_option_text, first_number, second_number);
    else
        report_progress("diff%s -r%s %s\n", command.diff_option_text, first_number, working_name);
    // The working file keeps its own name in diff's headers.
    const char** tail = command.diff_vector + command.diff_entries;
    *tail++ = label_option;
    *tail++ = revision_label(state.labels[0], first_number);
    if (two_revisions) {
        *tail++ = label_option;
        *tail++ = revision_label(state.labels[1], second_number);
    }
    *tail++ = child_file_name(first_file);
    *tail++ = child_file_name(second_file);
    *tail = nullptr;
    int status = run_vector(command.diff_vector);
    if (status == 1) {
        if (state.exit_status == 0) state.exit_status = 1;
    } else if (status != 0) {
        report_error("diff failed");
    }
}

void finish_file(FileState& state)
{
    if (error_count != 0) state.exit_status = 2;
    if (archive_input != nullptr) {
        close_checked(archive_input);
        archive_input = nullptr;
    }
}

// The state of the run lives as long as the program; nothing is freed.
Command command;
FileState file_state;
const char** file_words = nullptr;

}  // namespace

int main(int argc, char** argv)
{
    install_signal_handlers();
    if (answer_help_or_version(argc, argv, help)) return 0;
    parse_command_line(command, argc, argv);

    // pair_names marks a word that it took as a partner by replacing it with
    // null, so the file words are handed over as a list of their own.
    int file_count = argc - command.first_file;
    file_words = static_cast<const char**>(allocate_checked(sizeof(const char*) * file_count));
    for (int i = 0; i < file_count; ++i) file_words[i] = argv[command.first_file + i];

    for (int i = 0; i < file_count; ++i) {
        archive_input = nullptr;
        release_tracked();
        if (pair_names(file_count - i, file_words + i, open_for_reading, true, false) == 1)
            compare_file(command, file_state);
        finish_file(file_state);
    }
    remove_temps();
    // Checked, so that output that cannot be written ends in the output
    // failure rather than in a status that hides it.
    flush_output();
    return file_state.exit_status;
}
