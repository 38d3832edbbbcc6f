// Checked and tracked memory: allocation that never returns null. The caller
// owns a plain block until it frees it; a tracked block belongs to this
// module's record of the current file argument, which the per-file sweep
// empties. A failed operator new (standard containers) is the same fatal
// error: this module installs that new handler when the program starts.
//
// Calling sequence: release_tracked() before each file argument; then the
// tracked allocations and copies as often as the file needs, and
// free_tracked_block for a large block that is done with early.
//
// Returns: from every allocation and copy, a usable block, never null (but
// copy_environment's null for a variable that is unset).
//
// On failure: a request that the system refuses is the fatal "out of
// memory", which ends the process through exit_on_error().
//
// Valid until: a plain block, free_checked (or reallocate_checked); a
// tracked one, release_tracked(), or free_tracked_block on a block of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace dvk {

void* allocate_checked(std::size_t size);
// A plain block of `count` elements of `size` bytes, all zero. A large one
// comes as fresh pages from the system, which cost nothing until written.
void* allocate_zeroed_checked(std::size_t count, std::size_t size);
void* reallocate_checked(void* block, std::size_t size);
void free_checked(void* block);
void* track_block(void* block);
// A tracked block. Small ones are cut from larger tracked blocks, so that
// free_tracked_block leaves them until the sweep; allocate_tracked_alone
// makes a block of its own, which it frees.
void* allocate_tracked(std::size_t size);
// The same, aligned for a record of the given alignment only (a power of
// two, alignof(std::max_align_t) at most): a long history's records take a
// tenth less room than on the strictest alignment. Inline below: every
// revision record takes a few.
inline void* allocate_tracked_aligned(std::size_t size, std::size_t align);
void* allocate_tracked_alone(std::size_t size);
void release_tracked();
void free_tracked_block(void* block);
char* copy_string(const char* text);
char* copy_string_tracked(const char* text);
// A tracked, NUL-terminated copy of `length` bytes.
char* copy_text_tracked(const char* text, std::size_t length);
// A plain copy of an environment variable's value, or null when it is unset.
char* copy_environment(const char* name);

// The rest of the tracked block that small requests are cut from (both null
// before the first); only allocate_tracked_aligned uses it.
struct TrackedCut {
    char* next = nullptr;
    char* end = nullptr;
};
extern TrackedCut tracked_cut;
// The largest request cut from a block; a larger one has a block of its own.
constexpr std::size_t largest_tracked_cut = 4 * 1024;
// Starts a new block to cut from and cuts `size` bytes from its start.
void* cut_from_new_block(std::size_t size);

inline void* allocate_tracked_aligned(std::size_t size, std::size_t align)
{
    if (size > largest_tracked_cut) return allocate_tracked_alone(size);
    if (size == 0) size = 1;
    auto next = reinterpret_cast<std::uintptr_t>(tracked_cut.next);
    std::uintptr_t place = (next + align - 1) & ~(align - 1);
    // Before the first block both ends are null and nothing fits.
    if (place + size > reinterpret_cast<std::uintptr_t>(tracked_cut.end))
        return cut_from_new_block(size);
    char* at = tracked_cut.next + (place - next);
    tracked_cut.next = at + size;
    return at;
}

// A new tracked record of type T, value-initialised.
template <typename T>
T* allocate_tracked_record()
{
    return new (allocate_tracked_aligned(sizeof(T), alignof(T))) T{};
}

}  // namespace dvk
