// File names: growable buffers, name pairing, temporary files and path names.
#include "lib/dvkfnms.h"

#include <cstdint>
#include <cstring>

#include "lib/dvklex.h"
#include "lib/dvkutil.h"
#include "lib/getcwd.h"
#include "lib/unlink.h"

namespace dvk {

// --- growable buffers -------------------------------------------------------

namespace {

// A buffer's first storage starts from this size and doubles from there: asking reserve_fresh on
// an empty buffer for 300 bytes goes 2, 4, ..., 512.
constexpr std::size_t initial_capacity = 2;

// The next power of two from `capacity` (doubled at least `min_doublings`
// times) that holds `size`; doubling past the address range is out of memory.
std::size_t grown_capacity(std::size_t capacity, std::size_t size, int min_doublings)
{
    // The highest power of two a size_t holds; a capacity that has reached it cannot double
    // without wrapping to 0.
    constexpr std::size_t largest = SIZE_MAX / 2 + 1;
    // Example: capacity 8, size 3, one doubling required gives 16; capacity 2, size 5, none
    // required gives 8.
    for (int i = 0; i < min_doublings || capacity < size; ++i) {
        if (capacity >= largest) report_fatal("out of memory");
        capacity *= 2;
    }
    return capacity;
}

}  // namespace

// Drops the old contents: the old block is freed before the new one is allocated, so only callers
// that overwrite the whole buffer use this.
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

// Keeps the contents. Growth is always at least one doubling, so asking for one byte more than the
// capacity doubles it.
void reserve_keep(GrowBuffer& buffer, std::size_t size)
{
    if (buffer.capacity >= size) return;
    if (buffer.capacity == 0) {
        reserve_fresh(buffer, size);
        return;
    }
    std::size_t capacity = grown_capacity(buffer.capacity, size, 1);
    buffer.data = static_cast<char*>(reallocate_checked(buffer.data, capacity));
    buffer.capacity = capacity;
}

// Grows the buffer by at least one byte, keeping its contents; returns where the old storage ended
// and sets new_end to the end of the new storage. Both pointers are into the possibly moved block.
char* extend_at_end(GrowBuffer& buffer, char** new_end)
{
    std::size_t old_capacity = buffer.capacity;
    reserve_keep(buffer, old_capacity + 1);
    *new_end = buffer.data + buffer.capacity;
    return buffer.data + old_capacity;
}

char* append_to_buffer(GrowBuffer& buffer, const char* text)
{
    // The contents are taken as a NUL-terminated text; a buffer with no storage yet counts as
    // empty.
    std::size_t held = buffer.data == nullptr ? 0 : std::strlen(buffer.data);
    std::size_t length = std::strlen(text);
    // Room for the held text, the new text and one NUL; the returned pointer is where the new text
    // starts.
    reserve_keep(buffer, held + length + 1);
    std::memcpy(buffer.data + held, text, length + 1);
    return buffer.data + held;
}

char* set_buffer(GrowBuffer& buffer, const char* text)
{
    std::size_t size = std::strlen(text) + 1;
    // The old contents are replaced, so there is nothing to keep across the growth.
    reserve_fresh(buffer, size);
    std::memcpy(buffer.data, text, size);
    return buffer.data;
}

void free_buffer(GrowBuffer& buffer)
{
    if (buffer.capacity != 0) free_checked(buffer.data);
}

// --- temporary files and path names ---------------------------------------------

namespace {

// "TMP", up to five digits, ".$$$" and the NUL.
constexpr std::size_t temp_name_size = 13;

char temp_names[temp_slots][temp_name_size];
volatile int temp_made[temp_slots];
// The generator's counter; never 0, so the first name is TMP1.$$$.
std::uint16_t temp_counter = 0;

// Makes the next free name by creating its file exclusively, so that no
// other process or planted link can take the name between making and use.
bool make_temp_name(char* slot)
{
    // The counter runs over 65535 nonzero values, so this tries each possible name at most once.
    for (unsigned tries = 0; tries < 65535; ++tries) {
        // At 0xFFFF the step is 2, wrapping the 16-bit counter to 1 and skipping 0.
        temp_counter = static_cast<std::uint16_t>(temp_counter + (temp_counter == 0xFFFF ? 2 : 1));
        std::snprintf(slot, temp_name_size, "TMP%u.$$$", static_cast<unsigned>(temp_counter));
        // 1 means the file was created here; a negative result ends the search; anything else
        // means the name is taken and the next one is tried.
        int made = platform::create_exclusive(slot);
        if (made == 1) return true;
        if (made < 0) return false;
    }
    return false;
}

}  // namespace

const char* temp_name(int slot)
{
    // The name of a slot is made on its first request and returned unchanged until remove_temps
    // clears the slot.
    if (temp_made[slot] == 0) {
        if (!make_temp_name(temp_names[slot])) report_fatal("can't make temporary file name");
        temp_made[slot] = 1;
    }
    return temp_names[slot];
}

void remove_temps()
{
    // Each made file is unlinked and its slot cleared, so a later temp_name for the slot makes a
    // new name.
    for (int slot = temp_slots - 1; slot >= 0; --slot) {
        if (temp_made[slot] != 0) {
            unlink(temp_names[slot]);
            temp_made[slot] = 0;
        }
    }
}

void close_checked(std::FILE* stream)
{
    // An error that earlier writes left on the stream is reported here; fclose's own result shows
    // only failures of the final flush and close.
    if (std::ferror(stream)) report_io_failure();
    if (std::fclose(stream) == EOF) report_io_failure();
}

}  // namespace dvk

// --- temporary directory, full path of the archive, replacing a file --------------

namespace dvk {

namespace {

const char* temp_directory_text = nullptr;

// The current directory without trailing "/", computed once for the run.
const char* current_directory_text = nullptr;
std::size_t current_directory_length = 0;
GrowBuffer directory_buffer;
GrowBuffer full_path_buffer;

constexpr std::size_t first_directory_size = 256;

// PWD is copied because trailing slashes are cut in place. Without it, getcwd is retried with a
// doubled buffer (256, 512, ...) only while it fails for lack of room; any other failure is fatal.
void find_current_directory()
{
    char* text = copy_environment("PWD");
    if (text == nullptr) {
        reserve_fresh(directory_buffer, first_directory_size);
        platform::set_last_error(0);
        while (getcwd(directory_buffer.data, directory_buffer.capacity) == nullptr) {
            if (platform::last_error() != platform::error_out_of_range()) report_system_fatal("working directory");
            reserve_fresh(directory_buffer, directory_buffer.capacity * 2);
        }
        text = directory_buffer.data;
    }
    std::size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == '/') text[--length] = '\0';
    current_directory_text = text;
    current_directory_length = length;
}

}  // namespace

const char* temp_directory()
{
    // Computed once; TMP gets a trailing slash added when it lacks one, so a file name can be
    // appended directly.
    if (temp_directory_text != nullptr) return temp_directory_text;
    const char* value = platform::environment_value("TMP");
    if (value == nullptr) {
        temp_directory_text = "/tmp/";
        return temp_directory_text;
    }
    std::size_t length = std::strlen(value);
    bool add_slash = length > 0 && value[length - 1] != '/';
    char* text = static_cast<char*>(allocate_checked(length + (add_slash ? 2 : 1)));
    std::memcpy(text, value, length);
    if (add_slash) text[length++] = '/';
    text[length] = '\0';
    temp_directory_text = text;
    return temp_directory_text;
}

const char* archive_full_path()
{
    // An absolute name is already full.
    if (archive_name[0] == '/') return archive_name;
    if (current_directory_text == nullptr) find_current_directory();

    // Leading "./" and "../" components; each "../" is one level up.
    const char* rest = archive_name;
    int levels = 0;
    for (;;) {
        if (rest[0] == '.' && rest[1] == '/') {
            rest += 2;
        } else if (rest[0] == '.' && rest[1] == '.' && rest[2] == '/') {
            rest += 3;
            ++levels;
        } else {
            break;
        }
    }

    std::size_t prefix = current_directory_length;
    // Each "../" cuts the directory back to the previous slash. Example: directory "/home/x/src"
    // and name "../DVK/f" give prefix 7 and "/home/x/DVK/f".
    for (std::size_t i = current_directory_length; levels > 0 && i > 0;) {
        if (current_directory_text[--i] == '/') {
            --levels;
            prefix = i;
        }
    }
    // More "../" than the directory has levels: the name is reported and returned unchanged.
    if (levels > 0) {
        report_error("can't generate full path name for DVK file");
        return archive_name;
    }

    std::size_t rest_length = std::strlen(rest);
    // Directory part, one slash, the rest and its NUL; the result lives in this buffer until the
    // next call.
    reserve_fresh(full_path_buffer, prefix + rest_length + 2);
    char* out = full_path_buffer.data;
    std::memcpy(out, current_directory_text, prefix);
    out[prefix] = '/';
    std::memcpy(out + prefix + 1, rest, rest_length + 1);
    return out;
}

int replace_file(const char* source, const char* target)
{
    // The target is removed first and the result of that is not checked, so an absent target is no
    // obstacle; the rename's result is returned.
    unlink(target);
    return platform::rename_file(source, target);
}

}  // namespace dvk
