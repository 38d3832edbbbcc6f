// merge: applies the changes that lead from file2 to file3 to file1, by
// running GNU diff3 in merge mode. The result replaces file1 as a whole or,
// with -p, goes to standard output.
#include <cstdio>
#include <cstring>

#include "drivers/options/merge.h"
#include "lib/dvkbase.h"
#include "lib/dvkfnms.h"
#include "lib/dvklex.h"
#include "lib/dvkutil.h"

namespace dvk {

const char* const command_name = "merge";

void exit_on_error()
{
    remove_partial_file();
    remove_temps();
    platform::exit_now(2);
}

}  // namespace dvk

namespace {

using namespace dvk;
using namespace dvk::merge;

constexpr unsigned private_permission = 0600;

// Checks that file1 is a regular file that may be written, and returns its
// permission bits.
unsigned check_first_file(const char* name)
{
    platform::FileStatus status;
    if (!platform::status_of_name(name, status)) report_system_fatal(name);
    if (!platform::is_regular_file(status)) report_fatal("%s isn't a regular file", name);
    int fd = platform::open_descriptor(name, platform::OpenMode::ReadWrite);
    if (fd < 0) report_system_fatal(name);
    platform::close_descriptor(fd);
    return platform::permission_bits(status);
}

// Creates the file for the new text of file1 beside it, so that the rename
// that replaces file1 stays within one file system. Returns its descriptor.
int create_result_file(const char* first_file)
{
    const char* slash = std::strrchr(first_file, '/');
    std::size_t directory_length = slash == nullptr ? 0 : static_cast<std::size_t>(slash + 1 - first_file);
    constexpr std::size_t name_room = sizeof("MRG65535.$$$");
    char* name = static_cast<char*>(allocate_checked(directory_length + name_room));
    for (unsigned number = 1; number <= 65535; ++number) {
        std::memcpy(name, first_file, directory_length);
        std::snprintf(name + directory_length, name_room, "MRG%u.$$$", number);
        int fd = platform::create_new_file(name, private_permission);
        if (fd >= 0) {
            set_partial_file(name);
            return fd;
        }
        if (platform::last_error() != platform::error_file_exists()) report_system_fatal(name);
    }
    report_fatal("can't make temporary file name");
}

// Runs diff3 in merge mode with overlaps bracketed, its standard output on
// `output_fd` (or inherited when negative). Returns diff3's status, 0 or 1.
int run_diff3(const Command& command, int output_fd)
{
    const char* first_label = command.labels[0] != nullptr ? command.labels[0] : command.files[0];
    const char* third_label = command.labels[1] != nullptr ? command.labels[1] : command.files[2];
    const char* second_label = command.labels[2] != nullptr ? command.labels[2] : command.files[1];
    const char* argv[] = {"diff3", "-a", "-m", "-E", "-L", first_label, "-L", second_label, "-L", third_label, "--",
                          command.files[0], command.files[1], command.files[2], nullptr};
    flush_output();
    flush_diagnostics();
    int status = platform::spawn_and_wait(argv, -1, output_fd);
    if (status < 0) report_fatal("can't run diff3");
    if (status > 1) report_fatal("diff3 failed");
    return status;
}

// Gives the finished result file1's permission bits and puts it in file1's
// place in one step, so that file1 is either old or new, never partial.
void replace_first_file(int fd, unsigned permission, const char* first_file)
{
    const char* result = partial_file();
    if (platform::set_permission_bits(fd, permission) != 0) report_system_fatal(result);
    if (platform::sync_descriptor(fd) != 0) report_system_fatal(result);
    if (platform::close_descriptor(fd) != 0) report_system_fatal(result);
    defer_signals();
    if (platform::rename_file(result, first_file) != 0) report_system_fatal(first_file);
    set_partial_file(nullptr);
    release_signals();
    free_checked(const_cast<char*>(result));
}

}  // namespace

int main(int argc, char** argv)
{
    install_signal_handlers();
    Command command;
    parse_command_line(command, argc, argv);

    int status = 0;
    if (command.output_to_stdout) {
        status = run_diff3(command, -1);
        flush_output();
    } else {
        unsigned permission = check_first_file(command.files[0]);
        int fd = create_result_file(command.files[0]);
        status = run_diff3(command, fd);
        replace_first_file(fd, permission, command.files[0]);
    }
    if (status == 1 && !quiet_mode) report_warning("conflicts during merge");
    return status;
}
