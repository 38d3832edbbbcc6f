// dvkdiff: compares two revisions of an archived file, or one revision with
// the working file, by fetching revisions with revout and running diff.
#include <string>
#include <vector>

#include "drivers/options/dvkdiff.h"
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

// What the run keeps from one file argument to the next.
struct Run {
    int exit_status = 0;
    GrowBuffer number_buffer;
    std::string labels[2];
};

// The name under which diff shows a revision: the working file's name, a
// tab and the number, so that its headers name the file that patch is to
// change and tell the sides apart, instead of the temporary file.
const char* revision_label(std::string& label, const char* number)
{
    label = std::string(open_archive.working_name) + '\t' + number;
    return label.c_str();
}

// diff reads the temporary files by name: one whose name leads to another
// file now may have given diff someone else's text. That is no fault of one
// file argument; the names are shared by all of them, so the run ends.
// `consequence` says what it means for the output.
void check_temp_files(const std::string& consequence)
{
    const char* replaced = replaced_temp_name();
    if (replaced != nullptr)
        report_fatal("%s was replaced by another file; %s", replaced, consequence.c_str());
}

// revout writes the revision into the temporary file; true when it succeeded.
bool fetch_revision(const Command& command, const char* number, const char* temp,
                    const char* expansion)
{
    report_progress("retrieving revision %s\n", number);
    std::string print_argument = std::string("-p") + number;
    int status =
        run_command(nullptr, temp, "revout.exe", filler_argument, print_argument.c_str(), expansion,
                    command.shared.version_word, child_file_name(open_archive.name));
    check_temp_files(std::string(open_archive.working_name) + " is not compared");
    if (status == 0) return true;
    report_error("revout failed");
    return false;
}

// The working file looks checked out for editing: its mode is the archive's
// with only the owner's write permission added.
bool working_file_looks_locked()
{
    unsigned expected = (open_archive.status.mode & ~platform::write_permission_bits()) |
                        platform::owner_write_bit();
    return open_archive.working_status.mode == expected;
}

// Opens and checks the working file; false after a report.
bool check_working_file_for_comparison()
{
    int fd = -1;
    int code = platform::open_descriptor(open_archive.working_name, platform::OpenMode::Read, fd);
    if (code != 0) {
        report_system_error(open_archive.working_name, code);
        return false;
    }
    int regular = check_open_working_file(fd);
    platform::close_descriptor(fd);
    return regular == 1;
}

void compare_file(const Command& command, Run& run)
{
    const RevisionOptions& shared = command.shared;
    bool two_revisions = shared.revision_count == 2;
    report_progress(banner_format, open_archive.name);
    if (!two_revisions && !check_working_file_for_comparison()) return;
    read_delta_tree();
    if (open_archive.header.head_delta == nullptr) {
        report_error("no revisions present");
        return;
    }

    const char* first_text = shared.revision_count == 0 ? default_revision() : shared.revisions[0];
    DeltaPathElement* path = nullptr;
    Delta* first = find_revision(first_text, run.number_buffer, path);
    if (first == nullptr) return;
    const char* first_number = first->number;
    const char* first_expansion = shared.expand_word;

    const char* second_number = nullptr;
    if (two_revisions) {
        DeltaPathElement* second_path = nullptr;
        Delta* second = find_revision(shared.revisions[1], run.number_buffer, second_path);
        if (second == nullptr) return;
        second_number = second->number;
    } else if (first->locker != nullptr && !shared.expand_mode &&
               open_archive.header.expand_mode == ExpandMode::kv && working_file_looks_locked()) {
        first_expansion = locked_expansion_argument;
    }

    const char* first_file = temp_name(0);
    if (!fetch_revision(command, first_number, first_file, first_expansion)) return;
    const char* second_file = open_archive.working_name;
    if (two_revisions) {
        second_file = temp_name(1);
        if (!fetch_revision(command, second_number, second_file, shared.expand_word)) return;
    }
    // The revisions were chosen by what was read here and fetched by revout
    // from the same file: both hold only if nobody changed it meanwhile.
    check_archive_whole();

    const char* options = command.diff_option_text.c_str();
    if (two_revisions)
        report_progress("diff%s -r%s -r%s\n", options, first_number, second_number);
    else
        report_progress("diff%s -r%s %s\n", options, first_number, open_archive.working_name);
    std::vector<const char*> vector = {nullptr, nullptr, "diff.exe"};
    for (const std::string& option : command.diff_options) vector.push_back(option.c_str());
    // The working file keeps its own name in diff's headers.
    vector.push_back(label_option);
    vector.push_back(revision_label(run.labels[0], first_number));
    if (two_revisions) {
        vector.push_back(label_option);
        vector.push_back(revision_label(run.labels[1], second_number));
    }
    vector.push_back(child_file_name(first_file));
    vector.push_back(child_file_name(second_file));
    vector.push_back(nullptr);
    int status = run_vector(vector.data());
    if (status > 1) end_if_output_reader_gone(status);
    check_temp_files("the differences shown for " + std::string(open_archive.working_name) +
                     " may be false");
    if (status == 1) {
        if (run.exit_status == 0) run.exit_status = 1;
    } else if (status != 0) {
        report_error("diff failed");
    }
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

    // pair_names marks a word that it took as a partner by replacing it with
    // null, in the command's own list of file words.
    int file_count = static_cast<int>(command.files.size());
    // For the whole run before its first file: a comparison written into a
    // file that a later one reads would already have changed it. The working
    // file is read unless two revisions are compared.
    for (const PairedFiles& files : paired_files(file_count, command.files.data()))
        refuse_output_into_pairing(files, command.shared.revision_count < 2, "not compared");
    for (int i = 0; i < file_count; ++i) {
        start_file_step();
        if (pair_names(file_count - i, command.files.data() + i, open_for_reading, true, false) ==
            1)
            compare_file(command, run);
        if (finish_file_step()) run.exit_status = 2;
    }
    remove_temps();
    // Checked, so that output that cannot be written ends in the output
    // failure rather than in a status that hides it.
    flush_output();
    return run.exit_status;
}
