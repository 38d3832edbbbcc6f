// The record of the files to remove: temporary files and files being written.
#include "lib/temp_files.h"

#include <cstdint>
#include <cstring>

#include "lib/diagnostics.h"
#include "lib/paths.h"
#include "lib/signals.h"
#include "platform/platform.h"

namespace dvk {

namespace {

// "TMP", up to five digits, ".$$$" and the NUL.
constexpr std::size_t temp_name_size = 13;
// The four temporary slots first, then the few files that a program writes
// in place of finished ones (one each today) and the folders it works in.
constexpr int record_limit = temp_slots + 6;
constexpr unsigned temp_permission = 0600;

struct RecordedFile {
    bool used = false;
    bool folder = false;  // removed with all that it holds
    const char* name = nullptr;
    // Kept open for the temporary files only, so that whatever writes or
    // reads them later reaches the file that was made, never a file that has
    // taken its name since.
    int fd = -1;
    platform::FileStatus status;
};

// The files recorded for removal, and the temporary files' names; one
// instance for the run.
struct RecordedFiles {
    // By slot, then the files written in place of finished ones. Changed
    // only with signals deferred, so that a handler never sees an entry half
    // made; read by remove_temps, which a handler may run.
    RecordedFile entries[record_limit];
    char temp_names[temp_slots][temp_name_size];
    // The generator's counter; never 0, so the first name is TMP1.$$$.
    std::uint16_t temp_counter = 0;
};

RecordedFiles recorded;

void fill_entry(RecordedFile& entry, const char* name, int fd, bool keep_fd)
{
    platform::FileStatus status;
    int code = platform::status_of_descriptor(fd, status);
    if (code != 0) report_system_fatal(name, code);
    entry.name = name;
    entry.fd = keep_fd ? fd : -1;
    entry.status = status;
    entry.folder = false;
    entry.used = true;
}

RecordedFile* free_entry()
{
    for (int i = temp_slots; i < record_limit; ++i)
        if (!recorded.entries[i].used) return &recorded.entries[i];
    // More files in the making than any program has: a fault of the program.
    report_fatal("too many files in the making");
}

// Makes the next free name by creating its file exclusively, so that no
// other process or planted link can take the name between making and use.
bool make_temp_file(int slot)
{
    char* name = recorded.temp_names[slot];
    std::uint16_t& counter = recorded.temp_counter;
    for (unsigned tries = 0; tries < 65535; ++tries) {
        counter = static_cast<std::uint16_t>(counter + (counter == 0xFFFF ? 2 : 1));
        std::snprintf(name, temp_name_size, "TMP%u.$$$", static_cast<unsigned>(counter));
        int fd = -1;
        int code = platform::create_new_file(name, temp_permission, fd);
        if (code == 0) {
            fill_entry(recorded.entries[slot], name, fd, true);
            return true;
        }
        if (code != platform::error_file_exists()) return false;
    }
    return false;
}

RecordedFile* find_recorded(const char* name)
{
    for (RecordedFile& entry : recorded.entries)
        if (entry.used && std::strcmp(entry.name, name) == 0) return &entry;
    return nullptr;
}

bool still_there(const RecordedFile& entry)
{
    platform::FileStatus now;
    return platform::status_of_link(entry.name, now) == 0 && platform::same_file(now, entry.status);
}

}  // namespace

const char* temp_name(int slot)
{
    if (!recorded.entries[slot].used) {
        defer_signals();
        if (!make_temp_file(slot)) report_fatal("can't make temporary file name");
        release_signals();
    }
    return recorded.temp_names[slot];
}

std::FILE* temp_stream(int slot, const char* mode)
{
    const char* name = temp_name(slot);
    int fd = -1;
    int code = platform::duplicate_descriptor(recorded.entries[slot].fd, fd);
    if (code == 0)
        code = mode[0] == 'w' ? platform::empty_descriptor(fd) : platform::rewind_descriptor(fd);
    std::FILE* stream = nullptr;
    if (code == 0) code = platform::stream_on_descriptor(fd, mode, stream);
    if (code != 0) report_system_fatal(name, code);
    return stream;
}

int temp_descriptor(const char* name)
{
    for (int slot = 0; slot < temp_slots; ++slot) {
        const RecordedFile& entry = recorded.entries[slot];
        if (entry.used && std::strcmp(recorded.temp_names[slot], name) == 0) return entry.fd;
    }
    return -1;
}

const char* replaced_temp_name()
{
    for (int slot = 0; slot < temp_slots; ++slot) {
        const RecordedFile& entry = recorded.entries[slot];
        if (entry.used && !still_there(entry)) return recorded.temp_names[slot];
    }
    return nullptr;
}

int create_recorded_file(const char* name, unsigned permission, int& fd)
{
    defer_signals();
    int code = platform::create_new_file(name, permission, fd);
    if (code == 0) record_file(name, fd);
    release_signals();
    return code;
}

void record_file(const char* name, int fd) { fill_entry(*free_entry(), name, fd, false); }

bool is_recorded_file(const char* name)
{
    const RecordedFile* entry = find_recorded(name);
    return entry != nullptr && still_there(*entry);
}

void forget_file(const char* name)
{
    defer_signals();
    RecordedFile* entry = find_recorded(name);
    if (entry != nullptr) entry->used = false;
    release_signals();
}

void create_numbered_file(const std::string& folder, std::string& name, int& fd)
{
    for (unsigned number = 1;; ++number) {
        if (number > 65535) report_fatal("can't make temporary file name");
        name = folder + "DXM" + std::to_string(number) + ".$$$";
        int code = create_recorded_file(name.c_str(), temp_permission, fd);
        if (code == 0) return;
        if (code != platform::error_file_exists()) report_system_fatal(name.c_str(), code);
    }
}

void remove_recorded_file(const char* name)
{
    defer_signals();
    if (is_recorded_file(name)) unlink(name);
    forget_file(name);
    release_signals();
}

int make_recorded_folder(const char* name, unsigned permission)
{
    defer_signals();
    RecordedFile* entry = free_entry();
    int code = platform::make_directory(name, permission);
    platform::FileStatus status;
    if (code == 0) code = platform::status_of_link(name, status);
    if (code == 0) {
        entry->name = name;
        entry->fd = -1;
        entry->status = status;
        entry->folder = true;
        entry->used = true;
    }
    release_signals();
    return code;
}

void remove_recorded_folder(const char* name)
{
    defer_signals();
    if (is_recorded_file(name)) platform::remove_folder_tree(name);
    forget_file(name);
    release_signals();
}

void remove_temps()
{
    for (int i = record_limit - 1; i >= 0; --i) {
        RecordedFile& entry = recorded.entries[i];
        if (!entry.used) continue;
        // A name that leads elsewhere now is someone else's file or link.
        if (still_there(entry)) {
            if (entry.folder)
                platform::remove_folder_tree(entry.name);
            else
                unlink(entry.name);
        }
        if (entry.fd >= 0) platform::close_descriptor(entry.fd);
        entry.fd = -1;
        entry.used = false;
    }
}

}  // namespace dvk
