// Paths: the folder for temporary files, the current folder, the archive's
// full path, removing and replacing files. getcwd's block comes from the heap
// directly, not from the checked allocator, so that a caller can see a
// failure in the result instead of the program ending. POSIX has no read-only
// attribute that stops a removal, so unlink is the plain removal.
#include "lib/paths.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "lib/buffers.h"
#include "lib/diagnostics.h"
#include "lib/memory.h"
#include "lib/records.h"
#include "platform/platform.h"

namespace dvk {

namespace {

const char* temp_directory_text = nullptr;
GrowBuffer temp_directory_buffer;

// The current directory without trailing "/", computed once for the run.
std::string_view current_folder;
bool current_folder_known = false;
GrowBuffer directory_buffer;
GrowBuffer full_path_buffer;

constexpr std::size_t first_directory_size = 256;

void find_current_directory()
{
    char* text = copy_environment("PWD");
    if (text == nullptr) {
        reserve_fresh(directory_buffer, first_directory_size);
        for (;;) {
            int code = getcwd(directory_buffer.data, directory_buffer.capacity, text);
            if (code == 0) break;
            if (code != platform::error_out_of_range()) report_system_fatal("working directory", code);
            reserve_fresh(directory_buffer, directory_buffer.capacity * 2);
        }
    }
    current_folder = text;
    while (current_folder.ends_with('/')) current_folder.remove_suffix(1);
    current_folder_known = true;
}

}  // namespace

const char* temp_directory()
{
    if (temp_directory_text != nullptr) return temp_directory_text;
    const char* value = platform::environment_value("TMP");
    if (value == nullptr) {
        temp_directory_text = "/tmp/";
        return temp_directory_text;
    }
    std::string_view folder = value;
    bool add_slash = !folder.empty() && !folder.ends_with('/');
    temp_directory_text = set_buffer_parts(temp_directory_buffer, {folder, add_slash ? "/" : ""});
    return temp_directory_text;
}

const char* archive_full_path()
{
    if (open_archive.name[0] == '/') return open_archive.name;
    if (!current_folder_known) find_current_directory();

    // Leading "./" and "../" components; each "../" is one level up.
    const char* rest = open_archive.name;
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

    std::string_view folder = current_folder;
    for (; levels > 0; --levels) {
        std::size_t slash = folder.rfind('/');
        if (slash == std::string_view::npos) break;
        folder = folder.substr(0, slash);
    }
    if (levels > 0) {
        report_error("can't generate full path name for DVK file");
        return open_archive.name;
    }
    return set_buffer_parts(full_path_buffer, {folder, "/", rest});
}

int replace_file(const char* source, const char* target)
{
    unlink(target);
    return platform::rename_file(source, target);
}

// --- the current directory ---------------------------------------------------

namespace {

// A first guess for the heap block; it doubles while the path does not fit.
constexpr std::size_t first_heap_size = 256;

// The current directory in a heap block of its own size.
int current_directory_on_heap(char*& block)
{
    std::size_t size = first_heap_size;
    for (;;) {
        block = static_cast<char*>(std::malloc(size));
        if (block == nullptr) return platform::error_out_of_memory();
        int code = platform::current_directory(block, size);
        if (code == 0) return 0;
        std::free(block);
        block = nullptr;
        if (code != platform::error_out_of_range() || size > SIZE_MAX / 2) return code;
        size *= 2;
    }
}

}  // namespace

int getcwd(char* buffer, std::size_t size, char*& text)
{
    text = nullptr;
    if (buffer != nullptr) {
        int code = size == 0 ? platform::error_out_of_range() : platform::current_directory(buffer, size);
        if (code == 0) text = buffer;
        return code;
    }
    // Without a buffer the size still bounds the result, as it does with one.
    char* block = nullptr;
    int code = current_directory_on_heap(block);
    if (code != 0) return code;
    if (std::strlen(block) + 1 > size) {
        std::free(block);
        return platform::error_out_of_range();
    }
    text = block;
    return 0;
}

// --- file removal --------------------------------------------------------------

int unlink(const char* name) { return platform::remove_file(name); }

// --- files the user names --------------------------------------------------------

int read_file_bytes(const char* name, std::string& text)
{
    std::FILE* input = nullptr;
    int code = platform::open_stream(name, "r", input);
    if (code != 0) return code;
    char chunk[8192];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, input)) != 0) text.append(chunk, got);
    bool failed = std::ferror(input) != 0;
    std::fclose(input);
    return failed ? -1 : 0;
}

std::string read_whole_file(const char* name)
{
    std::string text;
    int code = read_file_bytes(name, text);
    if (code > 0) report_system_fatal(name, code);
    if (code < 0) report_fatal("can't read %s", name);
    return text;
}

}  // namespace dvk
