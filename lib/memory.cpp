// Checked and tracked memory.
#include "lib/memory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/diagnostics.h"
#include "platform/platform.h"

namespace dvk {

namespace {

struct TrackedBlock {
    void* block;
    TrackedBlock* next;
};

// Small tracked requests are cut from large blocks: a malloc and a list node
// for each record and identifier took about a tenth of reading an archive's
// header and records. The blocks are tracked like any other.
constexpr std::size_t tracked_block_size = 32 * 1024;
static_assert(largest_tracked_cut == tracked_block_size / 8);

// Everything tracked for the current file argument, one instance, emptied by
// the sweep (with tracked_cut).
struct TrackedMemory {
    TrackedBlock* blocks = nullptr;  // the newest registration first
};

TrackedMemory tracked;

[[noreturn]] void out_of_memory() { report_fatal("out of memory"); }

void* checked(void* block)
{
    if (block == nullptr) out_of_memory();
    return block;
}

// A failed request of operator new (the standard containers and strings) ends
// the program as a failed checked allocation does, instead of throwing into
// code that does not expect it. Set before main in every program, since each
// uses this module's allocation.
[[maybe_unused]] const std::new_handler previous_new_handler = std::set_new_handler(out_of_memory);

}  // namespace

void* allocate_checked(std::size_t size) { return checked(std::malloc(size == 0 ? 1 : size)); }

void* allocate_zeroed_checked(std::size_t count, std::size_t size)
{
    return checked(std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size));
}

void* reallocate_checked(void* block, std::size_t size)
{
    return checked(std::realloc(block, size == 0 ? 1 : size));
}

void free_checked(void* block) { std::free(block); }

void* track_block(void* block)
{
    auto* node = static_cast<TrackedBlock*>(allocate_checked(sizeof(TrackedBlock)));
    node->next = tracked.blocks;
    node->block = block;
    tracked.blocks = node;
    return block;
}

TrackedCut tracked_cut;

void* cut_from_new_block(std::size_t size)
{
    bool first_block = tracked_cut.next == nullptr;
    auto* block = static_cast<char*>(allocate_tracked_alone(tracked_block_size));
    // A file that fills one block will fill more: their pages are
    // provided at once (see provide_pages); a small file's are not.
    if (!first_block) platform::provide_pages(block, tracked_block_size);
    tracked_cut.next = block + size;
    tracked_cut.end = block + tracked_block_size;
    return block;
}

void* allocate_tracked_alone(std::size_t size) { return track_block(allocate_checked(size)); }

void* allocate_tracked(std::size_t size)
{
    return allocate_tracked_aligned(size, alignof(std::max_align_t));
}

void release_tracked()
{
    tracked_cut = TrackedCut{};
    TrackedBlock* node = tracked.blocks;
    while (node != nullptr) {
        TrackedBlock* next = node->next;
        std::free(node->block);
        std::free(node);
        node = next;
    }
    tracked.blocks = nullptr;
}

void free_tracked_block(void* block)
{
    // A block that is not in the list is left alone: the walk ends at the
    // list's end instead of reading past it.
    for (TrackedBlock** place = &tracked.blocks; *place != nullptr; place = &(*place)->next) {
        TrackedBlock* node = *place;
        if (node->block == block) {
            *place = node->next;
            std::free(node->block);
            std::free(node);
            return;
        }
    }
}

char* copy_string(const char* text)
{
    std::size_t size = std::strlen(text) + 1;
    return static_cast<char*>(std::memcpy(allocate_checked(size), text, size));
}

char* copy_string_tracked(const char* text) { return copy_text_tracked(text, std::strlen(text)); }

char* copy_text_tracked(const char* text, std::size_t length)
{
    std::size_t size = length + 1;
    auto* place = static_cast<char*>(allocate_tracked_aligned(size, 1));
    std::memcpy(place, text, length);
    place[length] = '\0';
    return place;
}

char* copy_environment(const char* name)
{
    const char* value = platform::environment_value(name);
    return value == nullptr ? nullptr : copy_string(value);
}

}  // namespace dvk
