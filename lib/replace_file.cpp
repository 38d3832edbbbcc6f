// Replacing a file whole, through a partial file beside it.
#include "lib/replace_file.h"

#include <cstring>
#include <deque>
#include <string>
#include <string_view>

#include "lib/diagnostics.h"
#include "lib/paths.h"
#include "lib/signals.h"
#include "lib/temp_files.h"

namespace dvk {

namespace {

constexpr unsigned new_file_bits = 0666;
constexpr unsigned private_bits = 0600;
// The numbers that partial names run through, and the room for a name
// without its folder: a prefix of up to 8 characters, the number, ".$$$" and
// the NUL.
constexpr unsigned last_number = 65535;
constexpr std::size_t longest_prefix = 8;
constexpr std::size_t number_room = longest_prefix + sizeof("65535.$$$");

// The module's record: the partial files' names, which temp_files keeps by
// reference and which therefore live for the run (a deque never moves what
// it holds), and the step that tests run after an exchange.
struct Replacements {
    std::deque<std::string> names;
    void (*after_exchange)(const char* target) = nullptr;
};

Replacements replacements;

// The partial name for `number` beside `target`.
std::string partial_name(std::string_view folder, const char* prefix, unsigned number)
{
    char file_name[number_room];
    std::snprintf(file_name, sizeof file_name, "%s%u.$$$", prefix, number);
    return std::string(folder) + file_name;
}

// The file at `name` (links not followed) is the one noted: the same file,
// with no other name, and no byte written since (its size and modification
// time unchanged). The change time is not compared: the exchange itself
// moves it.
bool is_displaced_file_unchanged(const char* name, int held_fd, const platform::FileStatus& noted)
{
    platform::FileStatus there;
    platform::FileStatus held;
    return platform::status_of_link(name, there) == 0 && platform::same_file(there, noted) &&
           platform::status_of_descriptor(held_fd, held) == 0 && held.link_count == 1 &&
           held.size == noted.size && held.modification_time_ns == noted.modification_time_ns;
}

// Removes the old file that the exchange put at the partial name, only
// while the name still leads to it.
void remove_displaced_file(const char* name, const platform::FileStatus& noted)
{
    platform::FileStatus there;
    if (platform::status_of_link(name, there) == 0 && platform::same_file(there, noted))
        unlink(name);
}

const char* shown_name(const PartialFile& partial)
{
    return partial.shown != nullptr ? partial.shown : partial.target;
}

void finish_placing(PartialFile& partial)
{
    // Its text is on the disk already; the close only lets it go.
    platform::close_descriptor(partial.fd);
    partial.fd = -1;
}

}  // namespace

ReplacedFile file_to_replace(const char* name)
{
    ReplacedFile replaced;
    replaced.name = name;
    platform::FileStatus status;
    if (platform::status_of_link(name, status) != 0) return replaced;
    replaced.exists = true;
    if (platform::is_symbolic_link(status)) {
        int code = platform::resolve_links(name, replaced.name);
        if (code == 0) code = platform::status_of_name(replaced.name.c_str(), status);
        if (code != 0) report_system_fatal(name, code);
    }
    if (platform::is_regular_file(status))
        replaced.bits = static_cast<int>(platform::permission_bits(status));
    return replaced;
}

PartialFile create_partial_file(const char* target, const char* prefix, int bits)
{
    PartialFile partial;
    partial.target = target;
    partial.bits = bits;
    const char* slash = std::strrchr(target, '/');
    std::string_view folder(target,
                            slash == nullptr ? 0 : static_cast<std::size_t>(slash + 1 - target));
    unsigned permission = bits == keep_no_bits ? new_file_bits : private_bits;
    std::string& name = replacements.names.emplace_back();
    for (unsigned number = 1; number <= last_number; ++number) {
        name = partial_name(folder, prefix, number);
        int code = create_recorded_file(name.c_str(), permission, partial.fd);
        if (code == 0) {
            partial.name = name.c_str();
            return partial;
        }
        if (code != platform::error_file_exists()) report_system_fatal(name.c_str(), code);
    }
    report_fatal("can't make temporary file name");
}

std::FILE* partial_stream(const PartialFile& partial)
{
    int fd = -1;
    int code = platform::duplicate_descriptor(partial.fd, fd);
    std::FILE* stream = nullptr;
    if (code == 0) code = platform::stream_on_descriptor(fd, "w", stream);
    if (code != 0) report_system_fatal(partial.name, code);
    return stream;
}

void seal_partial_file(PartialFile& partial)
{
    int code = partial.bits == keep_no_bits
                   ? 0
                   : platform::set_permission_bits(partial.fd, static_cast<unsigned>(partial.bits));
    if (code == 0) code = platform::sync_descriptor(partial.fd);
    if (code != 0) report_system_fatal(partial.name, code);
    defer_signals();
    // The file stays open until it is in place: an open file cannot be
    // freed, so no file made under its name since can pass for it.
    if (!is_recorded_file(partial.name))
        report_fatal("%s was replaced by another file; %s is unchanged", partial.name,
                     shown_name(partial));
    partial.sealed = true;
}

int put_in_place(PartialFile& partial, Placing how)
{
    if (!partial.sealed) seal_partial_file(partial);
    int code = how == Placing::Replace
                   ? platform::rename_file(partial.name, partial.target)
                   : platform::rename_without_replacing(partial.name, partial.target);
    if (code == platform::error_file_exists() && how == Placing::NeverReplace) return code;
    if (code != 0) report_system_fatal(shown_name(partial), code);
    // A file system that renames by a second name may have kept the first:
    // it then goes at the end with the other recorded files.
    if (!is_recorded_file(partial.name)) forget_file(partial.name);
    finish_placing(partial);
    return 0;
}

Exchanged exchange_into_place(PartialFile& partial, int held_fd, const platform::FileStatus& noted)
{
    if (!partial.sealed) seal_partial_file(partial);
    int code = platform::exchange_files(partial.name, partial.target);
    if (code == platform::error_not_supported()) return Exchanged::Unavailable;
    // The target removed since the caller's last look: nothing was exchanged.
    if (code == platform::error_no_such_file()) return Exchanged::Refused;
    if (code != 0) report_system_fatal(shown_name(partial), code);
    if (replacements.after_exchange != nullptr) replacements.after_exchange(partial.target);
    // What the exchange displaced is all that could have been lost: a
    // write through a descriptor opened on the old file lands in it, a save
    // by rename put a file of its own there.
    if (is_displaced_file_unchanged(partial.name, held_fd, noted)) {
        forget_file(partial.name);
        remove_displaced_file(partial.name, noted);
        finish_placing(partial);
        return Exchanged::Placed;
    }
    code = platform::exchange_files(partial.target, partial.name);
    if (code != 0) report_system_fatal(shown_name(partial), code);
    // A file saved over the new one by rename in the meantime came back
    // instead of it: the later save goes back to the name, and the earlier
    // one it replaced stays under the partial name, which remove_temps
    // leaves alone, since it is not the file that was made.
    if (!is_recorded_file(partial.name))
        code = platform::exchange_files(partial.target, partial.name);
    if (code != 0) report_system_fatal(shown_name(partial), code);
    return Exchanged::Refused;
}

int replace_file_with(const char* target, const char* prefix, int bits, Placing how,
                      std::string_view text)
{
    PartialFile partial = create_partial_file(target, prefix, bits);
    int code = platform::write_all(partial.fd, text.data(), text.size());
    if (code != 0) report_system_fatal(partial.name, code);
    code = put_in_place(partial, how);
    release_signals();
    return code;
}

int replace_file_by(const char* target, const char* prefix, int bits, Placing how,
                    void (*write)(std::FILE* stream, void* context), void* context)
{
    PartialFile partial = create_partial_file(target, prefix, bits);
    std::FILE* stream = partial_stream(partial);
    write(stream, context);
    close_checked(stream);
    int code = put_in_place(partial, how);
    release_signals();
    return code;
}

void set_step_after_exchange(void (*step)(const char* target))
{
    replacements.after_exchange = step;
}

}  // namespace dvk
