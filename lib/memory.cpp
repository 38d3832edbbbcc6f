// Checked and tracked memory.
#include "lib/memory.h"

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

// The newest registration first; everything of the current file argument.
TrackedBlock* tracked_blocks = nullptr;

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

void* reallocate_checked(void* block, std::size_t size)
{
    return checked(std::realloc(block, size == 0 ? 1 : size));
}

void free_checked(void* block) { std::free(block); }

void* track_block(void* block)
{
    auto* node = static_cast<TrackedBlock*>(allocate_checked(sizeof(TrackedBlock)));
    node->next = tracked_blocks;
    node->block = block;
    tracked_blocks = node;
    return block;
}

void* allocate_tracked(std::size_t size) { return track_block(allocate_checked(size)); }

void release_tracked()
{
    TrackedBlock* node = tracked_blocks;
    while (node != nullptr) {
        TrackedBlock* next = node->next;
        std::free(node->block);
        std::free(node);
        node = next;
    }
    tracked_blocks = nullptr;
}

void free_tracked_block(void* block)
{
    // A block that is not in the list is left alone: the walk ends at the
    // list's end instead of reading past it.
    for (TrackedBlock** place = &tracked_blocks; *place != nullptr; place = &(*place)->next) {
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

char* copy_string_tracked(const char* text)
{
    std::size_t size = std::strlen(text) + 1;
    return static_cast<char*>(std::memcpy(allocate_tracked(size), text, size));
}

char* copy_environment(const char* name)
{
    const char* value = platform::environment_value(name);
    return value == nullptr ? nullptr : copy_string(value);
}

}  // namespace dvk
