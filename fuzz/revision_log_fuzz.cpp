// Feeds arbitrary bytes to the archive reader and lists whatever tree it
// built, whole and by one revision, reading the logs and counting the edit
// scripts, and once more with each revision's change rebuilt. Every input
// must end in a message or a finished listing: no crash, no hang, no read out
// of bounds.
#include <cstdint>
#include <initializer_list>

#include "fuzz/fuzz_support.h"
#include "lib/archive_reader.h"
#include "lib/buffers.h"
#include "lib/diagnostics.h"
#include "lib/memory.h"
#include "lib/records.h"
#include "lib/revision_log.h"
#include "lib/revision_text.h"
#include "lib/selection.h"
#include "lib/tokens.h"
#include "platform/platform.h"

namespace {

using namespace dvk;

void list(const std::uint8_t* data, std::size_t size, const char* argument, bool changes)
{
    static GrowBuffer expanded;
    static GrowBuffer description_buffer;
    char* written = nullptr;
    std::size_t written_length = 0;
    std::FILE* output = nullptr;
    platform::open_memory_output(&written, &written_length, output);
    open_archive.name = "DVK/f.c%v";
    open_archive.working_name = "f.c";
    open_archive.input = fuzz::open_bytes(data, size);
    if (setjmp(fuzz::fatal_exit) == 0) {
        reset_lexer();
        read_admin_header();
        read_delta_tree();
        CountedText description = read_description_text(description_buffer);
        RevisionListing listing;
        if (list_revisions(listing)) {
            RevisionEntry* selected = nullptr;
            auto want = [&](RevisionEntry& entry) {
                if (changes)
                    want_change_for(listing, entry);
                else
                    want_texts_for(listing, entry);
            };
            if (argument == nullptr) {
                for (std::size_t i = 0; i < listing.count; ++i) want(listing.entries[i]);
            } else if (open_archive.header.head_delta != nullptr &&
                       expand_revision(argument, expanded) != 0) {
                DeltaPathElement* path = nullptr;
                Delta* delta = select_revision(expanded.data, nullptr, nullptr, nullptr, path);
                if (delta != nullptr) selected = find_entry(listing, delta);
                if (selected != nullptr) want(*selected);
            }
            read_revision_texts(listing);
            write_listing_header(output, description);
            for (std::size_t i = 0; i < listing.count; ++i)
                if (argument == nullptr || selected == listing.entries + i)
                    write_revision_entry(output, listing, listing.entries[i]);
        }
    }
    std::fclose(output);
    platform::free_memory_text(written);
    std::fclose(open_archive.input);
    open_archive.input = nullptr;
    release_tracked();
    diagnostics.error_count = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (const char* argument : {static_cast<const char*>(nullptr), "1.1", "1.2.1.1"})
        list(data, size, argument, false);
    release_revision_texts();
    list(data, size, nullptr, true);
    return 0;
}
