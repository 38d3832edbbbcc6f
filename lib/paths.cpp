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

// The folders' texts, each found once for the run, and the full path made
// last; one instance.
struct Folders {
    const char* temp = nullptr;  // temp_directory's text
    GrowBuffer temp_buffer;
    // The current directory without trailing "/".
    std::string_view current;
    bool current_known = false;
    GrowBuffer current_buffer;
    GrowBuffer full_path;  // until archive_full_path's next call
};

Folders folders;

constexpr std::size_t first_directory_size = 256;

void find_current_directory()
{
    char* text = copy_environment("PWD");
    if (text == nullptr) {
        GrowBuffer& buffer = folders.current_buffer;
        reserve_fresh(buffer, first_directory_size);
        for (;;) {
            int code = getcwd(buffer.data, buffer.capacity, text);
            if (code == 0) break;
            if (code != platform::error_out_of_range())
                report_system_fatal("working directory", code);
            reserve_fresh(buffer, buffer.capacity * 2);
        }
    }
    folders.current = text;
    while (folders.current.ends_with('/')) folders.current.remove_suffix(1);
    folders.current_known = true;
}

}  // namespace

const char* temp_directory()
{
    if (folders.temp != nullptr) return folders.temp;
    const char* value = platform::environment_value("TMP");
    if (value == nullptr) {
        folders.temp = "/tmp/";
        return folders.temp;
    }
    std::string_view folder = value;
    bool add_slash = !folder.empty() && !folder.ends_with('/');
    folders.temp = set_buffer_parts(folders.temp_buffer, {folder, add_slash ? "/" : ""});
    return folders.temp;
}

const char* archive_full_path()
{
    if (open_archive.name[0] == '/') return open_archive.name;
    if (!folders.current_known) find_current_directory();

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

    std::string_view folder = folders.current;
    for (; levels > 0; --levels) {
        std::size_t slash = folder.rfind('/');
        if (slash == std::string_view::npos) break;
        folder = folder.substr(0, slash);
    }
    if (levels > 0) {
        report_error("can't generate full path name for DVK file");
        return open_archive.name;
    }
    return set_buffer_parts(folders.full_path, {folder, "/", rest});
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
        int code =
            size == 0 ? platform::error_out_of_range() : platform::current_directory(buffer, size);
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

namespace {

// Reads the stream to its end and closes it: 0, or -1 when reading failed.
int read_and_close(std::FILE* input, std::string& text)
{
    char chunk[8192];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, input)) != 0) text.append(chunk, got);
    bool failed = std::ferror(input) != 0;
    std::fclose(input);
    return failed ? -1 : 0;
}

}  // namespace

int read_file_bytes(const char* name, std::string& text)
{
    std::FILE* input = nullptr;
    int code = platform::open_stream(name, "r", input);
    if (code != 0) return code;
    return read_and_close(input, text);
}

std::string read_whole_file(const char* name)
{
    std::string text;
    int code = read_file_bytes(name, text);
    if (code > 0) report_system_fatal(name, code);
    if (code < 0) report_fatal("can't read %s", name);
    return text;
}

std::string read_regular_file(const char* name)
{
    // The descriptor is opened without waiting for a writer, so that a named
    // pipe is found out by its type instead of holding the run.
    int fd = -1;
    int code = platform::open_descriptor(name, platform::OpenMode::Read, fd);
    if (code != 0) report_system_fatal(name, code);
    platform::FileStatus status;
    code = platform::status_of_descriptor(fd, status);
    if (code == 0 && !platform::is_regular_file(status)) {
        platform::close_descriptor(fd);
        if (platform::is_directory(status)) report_fatal("%s is a folder", name);
        report_fatal("%s isn't a regular file", name);
    }
    std::FILE* input = nullptr;
    if (code == 0) code = platform::stream_on_descriptor(fd, "r", input);
    if (code != 0) {
        platform::close_descriptor(fd);
        report_system_fatal(name, code);
    }
    std::string text;
    if (read_and_close(input, text) != 0) report_fatal("can't read %s", name);
    return text;
}

}  // namespace dvk
