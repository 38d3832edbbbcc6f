// The current directory as the platform's absolute path. Its block comes from
// the heap directly, not from the checked allocator, so that a caller can see
// a failure in the result instead of the program ending.
#include "lib/paths.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace dvk {

namespace {

// A first guess for the heap block; it doubles while the path does not fit.
constexpr std::size_t first_heap_size = 256;

// The current directory in a heap block of its own size, or null with the
// error number set.
char* current_directory_on_heap()
{
    std::size_t size = first_heap_size;
    for (;;) {
        char* block = static_cast<char*>(std::malloc(size));
        if (block == nullptr) {
            platform::set_last_error(platform::error_out_of_memory());
            return nullptr;
        }
        int code = platform::current_directory(block, size);
        if (code == 0) return block;
        std::free(block);
        if (code != platform::error_out_of_range() || size > SIZE_MAX / 2) {
            platform::set_last_error(code);
            return nullptr;
        }
        size *= 2;
    }
}

}  // namespace

char* getcwd(char* buffer, std::size_t size)
{
    if (buffer != nullptr) {
        int code = size == 0 ? platform::error_out_of_range() : platform::current_directory(buffer, size);
        platform::set_last_error(code);
        return code == 0 ? buffer : nullptr;
    }
    // Without a buffer the size still bounds the result, as it does with one.
    char* block = current_directory_on_heap();
    if (block == nullptr) return nullptr;
    if (std::strlen(block) + 1 > size) {
        std::free(block);
        platform::set_last_error(platform::error_out_of_range());
        return nullptr;
    }
    platform::set_last_error(0);
    return block;
}

}  // namespace dvk
