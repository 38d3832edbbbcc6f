// merge: applies the changes that lead from file2 to file3 to file1, by
// running GNU diff3 in merge mode. The result replaces file1 as a whole or,
// with -p, goes to standard output.
#include <cstdio>
#include <cstring>
#include <string>

#include "drivers/options/merge.h"
#include "lib/diagnostics.h"
#include "lib/memory.h"
#include "lib/records.h"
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

constexpr unsigned private_permission = 0600;

// The file whose text the result replaces: file1 itself or, when file1 is a
// symbolic link, the file that it leads to, so that the link stays a link
// and the file behind it gets the new text.
const char* file_to_replace(const char* name)
{
    platform::FileStatus status;
    if (platform::status_of_link(name, status) != 0 || !platform::is_symbolic_link(status)) return name;
    std::string target;
    int code = platform::resolve_links(name, target);
    if (code != 0) report_system_fatal(name, code);
    return copy_string(target.c_str());
}

// Checks that file1 is a regular file: diff3 would wait forever on a named
// pipe. When it is to be replaced, it must also be writable and have no
// other name, since a new file in its place would leave the other names on
// the old text. Returns its permission bits.
unsigned check_first_file(const char* name, bool replaced)
{
    platform::FileStatus status;
    int code = platform::status_of_name(name, status);
    if (code != 0) report_system_fatal(name, code);
    if (!platform::is_regular_file(status)) report_fatal("%s isn't a regular file", name);
    if (!replaced) return 0;
    int fd = -1;
    code = platform::open_descriptor(name, platform::OpenMode::ReadWrite, fd);
    if (code != 0) report_system_fatal(name, code);
    platform::close_descriptor(fd);
    if (status.link_count > 1) report_fatal("%s has %lu hard links; not replaced", name, status.link_count);
    return platform::permission_bits(status);
}

// Creates the file for the new text of file1 beside it, so that the rename
// that replaces file1 stays within one file system. Returns its descriptor;
// *result_name is its name, recorded for removal until the rename.
int create_result_file(const char* first_file, const char** result_name)
{
    const char* slash = std::strrchr(first_file, '/');
    std::size_t directory_length = slash == nullptr ? 0 : static_cast<std::size_t>(slash + 1 - first_file);
    constexpr std::size_t name_room = sizeof("MRG65535.$$$");
    char* name = static_cast<char*>(allocate_checked(directory_length + name_room));
    for (unsigned number = 1; number <= 65535; ++number) {
        std::memcpy(name, first_file, directory_length);
        std::snprintf(name + directory_length, name_room, "MRG%u.$$$", number);
        int fd = -1;
        int code = create_recorded_file(name, private_permission, fd);
        if (code == 0) {
            *result_name = name;
            return fd;
        }
        if (code != platform::error_file_exists()) report_system_fatal(name, code);
    }
    report_fatal("can't make temporary file name");
}

// Runs diff3 in merge mode with overlaps bracketed on `first_file` (file1,
// or the file that it leads to) and the others, its standard output on
// `output_fd` (or inherited when negative). Returns diff3's status, 0 or 1.
int run_diff3(const Command& command, const char* first_file, int output_fd)
{
    const char* first_label = command.labels[0] != nullptr ? command.labels[0] : command.files[0];
    const char* third_label = command.labels[1] != nullptr ? command.labels[1] : command.files[2];
    const char* second_label = command.labels[2] != nullptr ? command.labels[2] : command.files[1];
    const char* argv[] = {"diff3", "-a", "-m", "-E", "-L", first_label, "-L", second_label, "-L", third_label, "--",
                          first_file, command.files[1], command.files[2], nullptr};
    flush_output();
    flush_diagnostics();
    int status = platform::spawn_and_wait(argv, -1, output_fd);
    if (status < 0) report_fatal("can't run diff3");
    if (status > 1) report_fatal("diff3 failed");
    return status;
}

// Gives the finished result file1's permission bits and puts it in file1's
// place in one step, so that file1 is either old or new, never partial.
// Only the file that was made is renamed: a name that leads elsewhere now
// has been tampered with. From the rename on the merge is done, and signals
// stay deferred until the program ends: a stop signal then no longer turns
// into status 2, which would claim that file1 kept its old text.
void replace_first_file(int fd, unsigned permission, const char* result, const char* first_file)
{
    int code = platform::set_permission_bits(fd, permission);
    if (code == 0) code = platform::sync_descriptor(fd);
    if (code == 0) code = platform::close_descriptor(fd);
    if (code != 0) report_system_fatal(result, code);
    defer_signals();
    if (!is_recorded_file(result)) report_fatal("%s was replaced by another file; %s is unchanged", result, first_file);
    code = platform::rename_file(result, first_file);
    if (code != 0) report_system_fatal(first_file, code);
    forget_file(result);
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
    if (command.output_to_stdout) {
        check_first_file(command.files[0], false);
        status = run_diff3(command, command.files[0], -1);
        flush_output();
    } else {
        const char* target = file_to_replace(command.files[0]);
        unsigned permission = check_first_file(target, true);
        const char* result = nullptr;
        int fd = create_result_file(target, &result);
        status = run_diff3(command, target, fd);
        replace_first_file(fd, permission, result, target);
        if (target != command.files[0]) free_checked(const_cast<char*>(target));
    }
    if (status == 1 && !quiet_mode) report_warning("conflicts during merge");
    return status;
}
