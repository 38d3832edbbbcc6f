// Feeds arbitrary bytes to the archive reader and walks the whole history
// it finds, as dvkexport does: every text built and measured, the history
// described with its lines, tags and names, and planned into commits.
// Every input must end in a message or a finished plan: no crash, no hang,
// no read out of bounds.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "lib/archive_reader.h"
#include "lib/diagnostics.h"
#include "lib/export_plan.h"
#include "lib/file_history.h"
#include "lib/history_walk.h"
#include "lib/memory.h"
#include "lib/records.h"
#include "lib/revision_text.h"
#include "lib/tokens.h"

namespace {

using namespace dvk;

void measure(WalkedRevision& revision, const RevisionText& text, void* context)
{
    std::size_t bytes = text_byte_count(text);
    std::size_t seen = 0;
    auto count = [&](const Line& line) { seen += line.length; };
    visit_lines(text, count);
    if (seen != bytes) __builtin_trap();
    revision.mark = ++*static_cast<std::uint64_t*>(context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    open_archive.name = "DVK/f.c%v";
    open_archive.working_name = "f.c";
    open_archive.input = fuzz::open_bytes(data, size);
    release_revision_texts();
    if (setjmp(fuzz::fatal_exit) == 0) {
        reset_lexer();
        read_admin_header();
        read_delta_tree();
        History history;
        std::uint64_t marks = 0;
        if (open_archive.header.head_delta != nullptr && walk_history(history, measure, &marks)) {
            static ExportFile file;
            file = ExportFile{};
            file.path = "f.c";
            if (describe_history(history, file)) {
                ExportPlan plan;
                add_file(plan, file);
                file.path = "g.c";
                add_file(plan, file);
                PlannedExport planned = plan_export(plan, 300);
                for (const PlannedCommit& c : planned.commits)
                    if (c.changes.empty()) __builtin_trap();
            }
        }
    }
    std::fclose(open_archive.input);
    open_archive.input = nullptr;
    release_tracked();
    diagnostics.error_count = 0;
    return 0;
}
