// Growable character buffers: storage that doubles until it holds what is
// asked for. A buffer owns its storage (plain memory, living until
// free_buffer or the end of the run); pointers into it last until it grows.
#pragma once

#include <cstddef>

namespace dvk {

// A growable character buffer; capacity is 0 or a power of two from 2 on.
struct GrowBuffer {
    char* data = nullptr;
    std::size_t capacity = 0;
};

void reserve_fresh(GrowBuffer& buffer, std::size_t size);
void reserve_keep(GrowBuffer& buffer, std::size_t size);
char* extend_at_end(GrowBuffer& buffer, char** new_end);
char* append_to_buffer(GrowBuffer& buffer, const char* text);
char* set_buffer(GrowBuffer& buffer, const char* text);
void free_buffer(GrowBuffer& buffer);

}  // namespace dvk
