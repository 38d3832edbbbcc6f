// revout: rebuilds one revision of an archived file and prints it, or writes
// it to the working file. The text is built in memory from the head's text
// and the edit scripts on the way to the revision, its keywords are
// expanded, and only the finished text is written.
#include <cstdio>
#include <cstring>

#include "drivers/options/revout.h"
#include "lib/archive_reader.h"
#include "lib/buffers.h"
#include "lib/diagnostics.h"
#include "lib/file_names.h"
#include "lib/keywords.h"
#include "lib/output_target.h"
#include "lib/program_info.h"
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

// What the run keeps from one file argument to the next.
struct Run {
    GrowBuffer number_buffer;
    TextOutput output;  // the finished text of one file; its buffer is kept for the next
};

void write_working_file(const TextOutput& output)
{
    int fd = -1;
    int code = create_recorded_file(open_archive.working_name, working_file_permission, fd);
    if (code != 0) {
        if (code == platform::error_file_exists())
            report_error("working file %s exists; not overwritten", open_archive.working_name);
        else
            report_system_error(open_archive.working_name, code);
        return;
    }
    std::FILE* stream = nullptr;
    code = platform::stream_on_descriptor(fd, "w", stream);
    if (code != 0) report_system_fatal(open_archive.working_name, code);
    if (output.length != 0) checked_write_block(output.buffer.data, output.length, stream);
    close_checked(stream);
    forget_file(open_archive.working_name);
}

// A run of a text's lines, expanded into `output`. Lines that lie one after
// the other in memory are taken together, and the lines before the next "$"
// hold no keyword: they go out as they stand, without a look at each line.
struct LinesOut {
    Expansion& expansion;
    TextOutput& output;
};

void put_line_run(const Line* lines, std::size_t count, void* context)
{
    auto& out = *static_cast<LinesOut*>(context);
    std::size_t i = 0;
    while (i < count) {
        const char* end = lines[i].text + lines[i].length;
        std::size_t j = i + 1;
        for (; j < count && lines[j].text == end; ++j) end += lines[j].length;
        while (i < j) {
            const char* from = lines[i].text;
            const void* dollar = out.expansion.mode == ExpandMode::o
                                     ? nullptr
                                     : std::memchr(from, '$', static_cast<std::size_t>(end - from));
            if (dollar == nullptr) {
                put_text_bytes(out.output, from, static_cast<std::size_t>(end - from));
                i = j;
                break;
            }
            std::size_t k = i;
            while (lines[k].text + lines[k].length <= dollar) ++k;
            put_text_bytes(out.output, from, static_cast<std::size_t>(lines[k].text - from));
            put_expanded_line(out.expansion, lines[k].text, lines[k].length, out.output);
            i = k + 1;
        }
    }
}

void check_out(const Command& command, Run& run, const char** words, int count)
{
    if (pair_names(count, words, open_for_reading, true, command.output_to_stdout) != 1) return;
    read_delta_tree();
    if (open_archive.header.head_delta == nullptr) {
        report_error("no revisions present");
        return;
    }
    // A tree that loops gives no revision a single path from the head.
    if (!check_revision_tree()) return;
    const char* revision = command.shared.revisions[0];
    DeltaPathElement* path = nullptr;
    Delta* delta =
        find_revision(revision == nullptr ? default_revision() : revision, run.number_buffer, path);
    if (delta == nullptr) return;
    if (!delta->selected) {
        report_error("revision %s has no record in the archive", delta->number);
        return;
    }

    report_progress("%s  -->  %s\n", open_archive.name,
                    command.output_to_stdout ? "standard output" : open_archive.working_name);
    report_progress("revision %s\n", delta->number);

    RevisionText text = build_revision_text(path);
    ExpandMode mode = command.shared.expand_mode.value_or(open_archive.header.expand_mode);
    Expansion expansion = start_expansion(mode, delta, revision, text.log);
    // A failed full path has been reported: no text goes out.
    if (diagnostics.error_count != 0) return;
    // The text is whole before any of it goes out. On standard output it goes
    // out in large writes as it is gathered: gathering it whole first cost
    // fresh memory for every page of it. A working file is made only for a
    // text gathered whole.
    TextOutput& output = run.output;
    output.length = 0;
    output.stream = command.output_to_stdout ? stdout : nullptr;
    LinesOut lines_out{expansion, output};
    visit_line_runs(text, put_line_run, &lines_out);
    finish_output(output);
    // The lines were read from the archive's bytes once more, some of them
    // only as they went out: the archive must still be as it was opened
    // once the last of them is written, and before a working file is made.
    if (command.output_to_stdout) flush_output();
    check_archive_whole();
    if (!command.output_to_stdout) write_working_file(output);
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
    int file_count = static_cast<int>(command.files.size());
    // For the whole run before its first file. Only archives are read: a
    // revision printed into its own working file is a way to get it back.
    if (command.output_to_stdout)
        for (const PairedFiles& files : paired_files(file_count, command.files.data()))
            refuse_output_into_pairing(files, false, "not printed");
    int status = 0;
    for (int i = 0; i < file_count; ++i) {
        start_file_step();
        check_out(command, run, command.files.data() + i, file_count - i);
        if (finish_file_step()) status = 2;
    }
    remove_temps();
    return status;
}
