// Standard output as a file that the program reads.
#include "lib/output_target.h"

#include "lib/diagnostics.h"
#include "platform/platform.h"

namespace dvk {

namespace {

constexpr int output_descriptor = 1;

}  // namespace

void refuse_output_into(const char* name, const char* not_done, const char* revisions_in)
{
    platform::FileStatus output;
    platform::FileStatus input;
    if (platform::status_of_descriptor(output_descriptor, output) != 0 ||
        platform::status_of_name(name, input) != 0 || !platform::same_file(output, input))
        return;
    // Opened with ">", the file was emptied before the program started: what
    // was in it is gone, and the user had better hear where to find it.
    bool emptied = input.size == 0 && !platform::is_appending(output_descriptor);
    if (!emptied) report_fatal("standard output is %s; %s", name, not_done);
    if (revisions_in == nullptr)
        report_fatal("standard output is %s; %s (the shell has emptied %s)", name, not_done, name);
    report_fatal(
        "standard output is %s; %s (the shell has emptied %s; its checked-in revisions are in %s)",
        name, not_done, name, revisions_in);
}

void refuse_output_into_pairing(const PairedFiles& files, bool working_file_read,
                                const char* not_done)
{
    const char* archive = files.archive_name.empty() ? nullptr : files.archive_name.c_str();
    if (working_file_read) refuse_output_into(files.working_name.c_str(), not_done, archive);
    if (archive != nullptr) refuse_output_into(archive, not_done);
}

}  // namespace dvk
