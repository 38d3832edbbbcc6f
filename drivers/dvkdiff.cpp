// dvkdiff: compares two revisions of an archived file, or one revision with
// the working file, by fetching revisions with revout and running diff.
#include <cstring>

#include "lib/dvkbase.h"
#include "lib/dvkfnms.h"
#include "lib/dvklex.h"
#include "lib/dvkrev.h"
#include "lib/dvksyn.h"
#include "lib/dvkutil.h"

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

constexpr const char* usage_text = "\ndvkdiff usage: dvkdiff [-q] [-rrev1 [-rrev2]] [-Vn] [diff options] file ...";
constexpr const char* filler_argument = "-q";
// Letters that are diff options taking a value, and those that take none.
constexpr const char* diff_value_letters = "CDFI";
constexpr const char* diff_plain_letters = "0123456789BHTabcdefhinptuw";

struct Command {
    const char* revisions[2] = {nullptr, nullptr};
    int revision_count = 0;
    const char* expansion_argument = filler_argument;
    const char* version_argument = filler_argument;
    // The diff RunVector: input, output, "diff.exe", option entries, two
    // files and the terminating null.
    const char** diff_vector = nullptr;
    int diff_entries = 0;
    char* diff_option_text = nullptr;
    int first_file = 0;
};

void add_revision(Command& command, const char* text)
{
    if (*text == '\0') return;
    if (command.revision_count == 2) report_fatal("too many revision numbers");
    command.revisions[command.revision_count++] = text;
}

void add_diff_entry(Command& command, const char* entry) { command.diff_vector[command.diff_entries++] = entry; }

bool letter_in(char c, const char* letters) { return c != '\0' && std::strchr(letters, c) != nullptr; }

// Scans one option word; returns the number of command-line words used.
int parse_option_word(Command& command, int argc, char** argv, int index)
{
    const char* word = argv[index];
    std::size_t length = std::strlen(word);
    char* entry = static_cast<char*>(allocate_checked(length + 1));
    std::size_t entry_length = 0;
    entry[entry_length++] = '-';
    const char* value_word = nullptr;
    for (const char* p = word + 1; *p != '\0'; ++p) {
        char c = *p;
        if (c == 'q') {
            quiet_mode = true;
        } else if (c == 'r') {
            add_revision(command, p + 1);
            break;
        } else if (c == 'k') {
            command.expansion_argument = word;
            if (lookup_expand_mode(word + 2) < 0) report_fatal("unknown option: %s%s", word, usage_text);
            break;
        } else if (c == 'V') {
            command.version_argument = word;
            set_version_option(word);
            break;
        } else if (letter_in(c, diff_value_letters)) {
            entry[entry_length++] = c;
            if (p[1] != '\0') {
                std::strcpy(entry + entry_length, p + 1);
                entry_length += std::strlen(p + 1);
                break;
            }
            if (index + 1 >= argc) report_fatal("-%c needs following argument%s", c, usage_text);
            value_word = argv[index + 1];
        } else if (letter_in(c, diff_plain_letters)) {
            entry[entry_length++] = c;
        } else {
            report_fatal("unknown option: %s%s", word, usage_text);
        }
    }
    entry[entry_length] = '\0';
    if (entry_length > 1)
        add_diff_entry(command, entry);
    else
        free_checked(entry);
    if (value_word == nullptr) return 1;
    add_diff_entry(command, value_word);
    return 2;
}

void parse_command_line(Command& command, int argc, char** argv)
{
    // Every option word adds at most one entry and a value word one more,
    // and a file word remains: one entry per word plus four suffices.
    command.diff_vector = static_cast<const char**>(allocate_checked(sizeof(const char*) * (argc + 4)));
    command.diff_vector[0] = nullptr;
    command.diff_vector[1] = nullptr;
    command.diff_vector[2] = "diff.exe";
    command.diff_entries = 3;

    int index = 1;
    while (index < argc && argv[index][0] == '-') index += parse_option_word(command, argc, argv, index);
    if (index >= argc) report_fatal("no input file%s", usage_text);
    command.first_file = index;

    std::size_t size = 1;
    for (int i = 3; i < command.diff_entries; ++i) size += std::strlen(command.diff_vector[i]) + 1;
    command.diff_option_text = static_cast<char*>(allocate_checked(size));
    char* out = command.diff_option_text;
    for (int i = 3; i < command.diff_entries; ++i) {
        *out++ = ' ';
        std::size_t n = std::strlen(command.diff_vector[i]);
        std::memcpy(out, command.diff_vector[i], n);
        out += n;
    }
    *out = '\0';
    command.diff_vector[command.diff_entries + 2] = nullptr;
}

// --- comparing one file argument ------------------------------------------------

constexpr const char* banner_format =
    "===================================================================\nDVK file: %s\n";
// What revout is told to expand keywords with when a locked revision is
// compared with a working file that looks checked out for editing.
constexpr const char* locked_expansion_argument = "-kkvl";

struct FileState {
    int exit_status = 0;
    GrowBuffer number_buffer;
    GrowBuffer print_argument;
};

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
    command.diff_vector[command.diff_entries] = child_file_name(first_file);
    command.diff_vector[command.diff_entries + 1] = child_file_name(second_file);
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
