// Growable character buffers: storage that doubles until it holds what is
// asked for. A buffer owns its storage (plain memory, living until
// free_buffer or the end of the run); pointers into it last until it grows
// or is freed.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <type_traits>

namespace dvk {

// A growable character buffer; capacity is 0 or a power of two from 2 on.
// Its storage has one owner: a copy is refused, and a move leaves the source
// empty (a move into a buffer gives that buffer's own storage back first).
// It has no destructor on purpose: a fatal error leaves through
// exit_on_error, which the fuzz harnesses make a longjmp over the library's
// frames, and only objects without destructors may be jumped over.
struct GrowBuffer {
    char* data = nullptr;
    std::size_t capacity = 0;

    GrowBuffer() = default;
    GrowBuffer(const GrowBuffer&) = delete;
    GrowBuffer& operator=(const GrowBuffer&) = delete;
    GrowBuffer(GrowBuffer&& other) noexcept;
    GrowBuffer& operator=(GrowBuffer&& other) noexcept;
};
static_assert(std::is_trivially_destructible_v<GrowBuffer>,
              "a fatal error's longjmp may pass over a buffer");

void reserve_fresh(GrowBuffer& buffer, std::size_t size);
void reserve_keep(GrowBuffer& buffer, std::size_t size);
char* extend_at_end(GrowBuffer& buffer, char** new_end);
char* append_to_buffer(GrowBuffer& buffer, const char* text);
char* set_buffer(GrowBuffer& buffer, const char* text);
// Fills the buffer with the parts one after another and a NUL, and returns
// its text. No part may lie in the buffer itself: growing gives the old
// storage back before the parts are copied.
char* set_buffer_parts(GrowBuffer& buffer, std::initializer_list<std::string_view> parts);
// Gives the storage back and leaves the buffer empty (null, capacity 0), so
// that it cannot be reached through its old storage and may be used again;
// freeing an empty buffer does nothing.
void free_buffer(GrowBuffer& buffer);

}  // namespace dvk
