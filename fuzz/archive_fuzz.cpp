// Feeds arbitrary bytes to the archive reader as an archive, then resolves a
// few revision arguments against whatever tree it built. Every input must end
// in a message or a clean return: no crash, no hang, no read out of bounds.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "lib/archive_reader.h"
#include "lib/buffers.h"
#include "lib/diagnostics.h"
#include "lib/memory.h"
#include "lib/records.h"
#include "lib/selection.h"
#include "lib/tokens.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace dvk;
    static GrowBuffer expanded;
    open_archive.name = "DVK/f.c%v";
    open_archive.input = fuzz::open_bytes(data, size);
    if (setjmp(fuzz::fatal_exit) == 0) {
        reset_lexer();
        read_admin_header();
        read_delta_tree();
        const char* arguments[] = {nullptr,   "1",         "1.1", "1.2.1",
                                   "1.2.1.1", "2.1.3.1.1", "rel", "rel.2"};
        for (const char* argument : arguments) {
            if (expand_revision(argument, expanded) == 0) continue;
            DeltaPathElement* path = nullptr;
            select_revision(expanded.data, nullptr, nullptr, nullptr, path);
            select_revision(expanded.data, "99.12.31.23.59.59", "joe", "Exp", path);
        }
        if (open_archive.header.default_branch != nullptr &&
            expand_revision(open_archive.header.default_branch, expanded) != 0) {
            DeltaPathElement* path = nullptr;
            select_revision(expanded.data, nullptr, nullptr, nullptr, path);
        }
    }
    std::fclose(open_archive.input);
    open_archive.input = nullptr;
    release_tracked();
    diagnostics.error_count = 0;
    return 0;
}
