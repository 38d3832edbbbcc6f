// Feeds arbitrary bytes to the archive reader and rebuilds a few revisions
// of whatever tree it built, expanding their keywords under the archive's
// mode. Every input must end in a message or a finished text: no crash, no
// hang, no read out of bounds.
#include <cstdint>
#include <initializer_list>

#include "fuzz/fuzz_support.h"
#include "lib/archive_reader.h"
#include "lib/buffers.h"
#include "lib/diagnostics.h"
#include "lib/keywords.h"
#include "lib/memory.h"
#include "lib/records.h"
#include "lib/revision_text.h"
#include "lib/selection.h"
#include "lib/tokens.h"

namespace {

using namespace dvk;

// A revision's text can be rebuilt once per reading of the archive: the
// texts are read in order, so each attempt reads the bytes anew.
void rebuild(const std::uint8_t* data, std::size_t size, const char* argument, TextOutput& output)
{
    static GrowBuffer expanded;
    open_archive.name = "DVK/f.c%v";
    open_archive.input = fuzz::open_bytes(data, size);
    if (setjmp(fuzz::fatal_exit) == 0) {
        reset_lexer();
        read_admin_header();
        read_delta_tree();
        const char* revision = argument;
        if (revision == nullptr) revision = open_archive.header.default_branch;
        if (revision == nullptr && open_archive.header.head_delta != nullptr)
            revision = open_archive.header.head_delta->number;
        DeltaPathElement* path = nullptr;
        Delta* delta = nullptr;
        if (revision != nullptr && expand_revision(revision, expanded) != 0)
            delta = select_revision(expanded.data, nullptr, nullptr, nullptr, path);
        if (delta != nullptr && delta->selected) {
            RevisionText text = build_revision_text(path);
            Expansion e =
                start_expansion(open_archive.header.expand_mode, delta, argument, text.log);
            e.source = "/fuzz/DVK/f.c%v";
            output.length = 0;
            auto put = [&](const Line& line) {
                put_expanded_line(e, line.text, line.length, output);
            };
            visit_lines(text, put);
        }
    }
    std::fclose(open_archive.input);
    open_archive.input = nullptr;
    release_revision_texts();
    release_tracked();
    diagnostics.error_count = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static TextOutput output;
    for (const char* argument : {static_cast<const char*>(nullptr), "1.1", "1.2.1.1", "rel"})
        rebuild(data, size, argument, output);
    return 0;
}
