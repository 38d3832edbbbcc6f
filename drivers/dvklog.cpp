// dvklog: lists what an archive holds: its header and description, then its
// revisions with their dates, authors, states, changed lines and logs. It
// only reads the archive and never starts another program.
#include <cstddef>
#include <cstdio>

#include "drivers/options/dvklog.h"
#include "lib/archive_reader.h"
#include "lib/buffers.h"
#include "lib/diagnostics.h"
#include "lib/file_names.h"
#include "lib/memory.h"
#include "lib/output_target.h"
#include "lib/program_info.h"
#include "lib/records.h"
#include "lib/revision_log.h"
#include "lib/selection.h"
#include "lib/signals.h"
#include "lib/temp_files.h"
#include "platform/platform.h"

namespace dvk {

const char* const command_name = "dvklog";

void exit_on_error()
{
    remove_temps();
    platform::exit_now(2);
}

}  // namespace dvk

namespace {

using namespace dvk;
using namespace dvk::dvklog;

// --- one file argument --------------------------------------------------------------

// What the run keeps from one file argument to the next.
struct Run {
    GrowBuffer number_buffer;
    GrowBuffer description_buffer;
};

// The selected revision's entry, or null after a report.
RevisionEntry* select_entry(const char* revision, Run& run, RevisionListing& listing)
{
    if (open_archive.header.head_delta == nullptr) {
        report_error("no revisions present");
        return nullptr;
    }
    DeltaPathElement* path = nullptr;
    Delta* delta = find_revision(revision, run.number_buffer, path);
    if (delta == nullptr) return nullptr;
    // Selection follows the same links as the listing, so it is listed.
    return find_entry(listing, delta);
}

// The entries that the command shows, in listing order: the selected one,
// or the first of the listing, as many as -n allows.
std::size_t shown_entries(const Command& command, RevisionListing& listing, RevisionEntry* selected,
                          RevisionEntry**& shown)
{
    std::size_t limit = command.count < 0 ? listing.count : static_cast<std::size_t>(command.count);
    std::size_t count = 0;
    shown = static_cast<RevisionEntry**>(
        allocate_tracked(sizeof(RevisionEntry*) * (listing.count + 1)));
    if (selected != nullptr) {
        if (limit > 0) shown[count++] = selected;
        return count;
    }
    for (std::size_t i = 0; i < listing.count && count < limit; ++i)
        shown[count++] = listing.entries + i;
    return count;
}

// Everything is read and checked before anything is written, so that a
// file argument gives its whole listing or none.
void list_file(const Command& command, Run& run)
{
    read_delta_tree();
    CountedText description = read_description_text(run.description_buffer);
    RevisionListing listing;
    RevisionEntry** shown = nullptr;
    std::size_t shown_count = 0;
    if (!command.header_only) {
        if (!list_revisions(listing)) return;
        RevisionEntry* selected = nullptr;
        const char* revision = command.shared.revisions[0];
        if (revision != nullptr) {
            selected = select_entry(revision, run, listing);
            if (selected == nullptr) return;
        }
        shown_count = shown_entries(command, listing, selected, shown);
        for (std::size_t i = 0; i < shown_count; ++i) {
            if (command.show_changes)
                want_change_for(listing, *shown[i]);
            else
                want_texts_for(listing, *shown[i]);
        }
        read_revision_texts(listing);
    }

    if (command.one_line && !command.header_only) {
        for (std::size_t i = 0; i < shown_count; ++i) write_revision_line(stdout, *shown[i]);
    } else {
        write_listing_header(stdout, description);
        for (std::size_t i = 0; i < shown_count; ++i)
            write_revision_entry(stdout, listing, *shown[i]);
        checked_put_text(archive_separator, stdout);
    }
    // The listing stands only if the archive is still as it was opened.
    flush_output();
    check_archive_whole();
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
    // For the whole run before its first file; only archives are read.
    for (const PairedFiles& files : paired_files(file_count, command.files.data()))
        refuse_output_into_pairing(files, false, "not listed");
    int status = 0;
    for (int i = 0; i < file_count; ++i) {
        start_file_step();
        if (pair_names(file_count - i, command.files.data() + i, open_for_reading, true, false) ==
            1)
            list_file(command, run);
        if (finish_file_step()) status = 2;
    }
    remove_temps();
    // Checked, so that output that cannot be written ends in the output
    // failure rather than in a status that hides it.
    flush_output();
    return status;
}
