// Growable character buffers.
#include "lib/buffers.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "lib/diagnostics.h"
#include "lib/memory.h"

namespace dvk {

namespace {

constexpr std::size_t initial_capacity = 2;

// The next power of two from `capacity` (doubled at least `min_doublings`
// times) that holds `size`; doubling past the address range is out of memory.
std::size_t grown_capacity(std::size_t capacity, std::size_t size, int min_doublings)
{
    // The largest power of two a size_t holds; doubling it would wrap to 0, so reaching it is
    // treated as out of memory.
    constexpr std::size_t largest = SIZE_MAX / 2 + 1;
    // Doubles at least `min_doublings` times and then until `size` fits. For example, capacity 8,
    // size 5 and one doubling required gives 16.
    for (int i = 0; i < min_doublings || capacity < size; ++i) {
        if (capacity >= largest) report_fatal("out of memory");
        capacity *= 2;
    }
    return capacity;
}

}  // namespace

// Old contents are not kept: the storage is freed before the new allocation. The capacity grows
// from the current one, or from 2 when the buffer is empty, so it stays a power of two.
void reserve_fresh(GrowBuffer& buffer, std::size_t size)
{
    if (buffer.capacity >= size) return;
    std::size_t start = buffer.capacity;
    if (start != 0) {
        free_checked(buffer.data);
        buffer.data = nullptr;
    } else {
        start = initial_capacity;
    }
    buffer.capacity = grown_capacity(start, size, 0);
    buffer.data = static_cast<char*>(allocate_checked(buffer.capacity));
}

void reserve_keep(GrowBuffer& buffer, std::size_t size)
{
    if (buffer.capacity >= size) return;
    // With capacity 0 there is nothing to keep, so a fresh allocation starting from 2 is made
    // instead of a realloc of null.
    if (buffer.capacity == 0) {
        reserve_fresh(buffer, size);
        return;
    }
    std::size_t capacity = grown_capacity(buffer.capacity, size, 1);
    buffer.data = static_cast<char*>(reallocate_checked(buffer.data, capacity));
    buffer.capacity = capacity;
}

char* extend_at_end(GrowBuffer& buffer, char** new_end)
{
    // Asks for one byte more than now, which at least doubles the storage. It returns the start of
    // the added space and sets `*new_end` to its end. For example, 8 grows to 16, returning data+8
    // and setting the end to data+16.
    std::size_t old_capacity = buffer.capacity;
    reserve_keep(buffer, old_capacity + 1);
    *new_end = buffer.data + buffer.capacity;
    return buffer.data + old_capacity;
}

char* append_to_buffer(GrowBuffer& buffer, const char* text)
{
    // The held text runs up to its first NUL, so storage that is present must already hold a
    // terminated string.
    std::size_t held = buffer.data == nullptr ? 0 : std::strlen(buffer.data);
    std::size_t length = std::strlen(text);
    reserve_keep(buffer, held + length + 1);
    std::memcpy(buffer.data + held, text, length + 1);
    return buffer.data + held;
}

char* set_buffer(GrowBuffer& buffer, const char* text)
{
    std::size_t size = std::strlen(text) + 1;
    reserve_fresh(buffer, size);
    std::memcpy(buffer.data, text, size);
    return buffer.data;
}

char* set_buffer_parts(GrowBuffer& buffer, std::initializer_list<std::string_view> parts)
{
    std::size_t size = 1;
    for (std::string_view part : parts) size += part.size();
    reserve_fresh(buffer, size);
    char* end = buffer.data;
    for (std::string_view part : parts) end = std::copy(part.begin(), part.end(), end);
    *end = '\0';
    return buffer.data;
}

void free_buffer(GrowBuffer& buffer)
{
    if (buffer.capacity != 0) free_checked(buffer.data);
    buffer.data = nullptr;
    buffer.capacity = 0;
}

GrowBuffer::GrowBuffer(GrowBuffer&& other) noexcept : data(other.data), capacity(other.capacity)
{
    other.data = nullptr;
    other.capacity = 0;
}

GrowBuffer& GrowBuffer::operator=(GrowBuffer&& other) noexcept
{
    // Without this check, a self-move would free the storage and then adopt the freed pointer.
    if (this != &other) {
        free_buffer(*this);
        data = other.data;
        capacity = other.capacity;
        other.data = nullptr;
        other.capacity = 0;
    }
    return *this;
}

}  // namespace dvk
