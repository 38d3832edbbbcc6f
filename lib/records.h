// The archive's records and the globals that every module reads: revision
// records, the administrative header, and the hooks each program provides.
// Records reachable from `open_archive.header` live in the per-file tracked memory
// and vanish with the next sweep; the globals live for the whole run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "lib/buffers.h"
#include "platform/platform.h"

namespace dvk {

// A text given by reference and length, without a terminating NUL.
struct CountedText {
    const char* text = nullptr;
    std::size_t length = 0;
};

struct BranchLink;

// One revision record. A record that is named somewhere in the archive but
// has none of its own keeps the neutral values below.
struct Delta {
    char* number = nullptr;
    char* date = nullptr;
    char* author = nullptr;
    char* locker = nullptr;
    char* state = nullptr;
    BranchLink* branches = nullptr;
    CountedText phrases;
    Delta* next = nullptr;
    // The token reader's table of numbers: the next Delta in the number's
    // chain, and a part of the number's hash, compared before the texts.
    Delta* hash_link = nullptr;
    std::uint32_t hash_part = 0;
    std::uint8_t selected = 0;
    std::uint8_t reached = 0;  // set only while the tree is walked
};

struct BranchLink {
    Delta* delta = nullptr;
    BranchLink* next = nullptr;
};

struct AccessEntry {
    char* login = nullptr;
    AccessEntry* next = nullptr;
};

struct SymbolBinding {
    char* name = nullptr;
    char* number = nullptr;
    SymbolBinding* next = nullptr;
};

struct LockEntry {
    char* login = nullptr;
    Delta* delta = nullptr;
    LockEntry* next = nullptr;
};

// How keywords are expanded in a revision's text: the archive's default, or
// the -k option. Each has a name ("kv", "kvl", "k", "v", "o").
enum class ExpandMode { kv, kvl, k, v, o };
constexpr ExpandMode expand_modes[] = {ExpandMode::kv, ExpandMode::kvl, ExpandMode::k,
                                       ExpandMode::v, ExpandMode::o};

// The mode's name; a static text.
const char* expand_mode_name(ExpandMode mode);
// The mode of a name (an option's value or an archive string, which may
// hold a NUL); none when no mode has that name.
std::optional<ExpandMode> lookup_expand_mode(std::string_view name);

// The administrative header of the archive that is open.
struct AdminHeader {
    Delta* head_delta = nullptr;
    char* default_branch = nullptr;
    AccessEntry* access_entries = nullptr;
    SymbolBinding* symbol_bindings = nullptr;
    LockEntry* lock_entries = nullptr;
    int strict_flag = 0;
    CountedText comment_leader;
    GrowBuffer comment_buffer;
    ExpandMode expand_mode = ExpandMode::kv;
    CountedText header_phrases;
    std::size_t delta_count = 0;
};

// One element of a DeltaPath: the revisions passed from the head down to a
// selected revision, the selected one last.
struct DeltaPathElement {
    DeltaPathElement* next = nullptr;
    Delta* delta = nullptr;
};

// --- provided by each program ------------------------------------------------

// The program's own name, first on every diagnostic line.
extern const char* const command_name;
// Removes the temporary files and ends the process with status 2 at once.
[[noreturn]] void exit_on_error();

// --- the program's state shared across modules ---------------------------------

// The archive that is open, as the pairing left it: its stream and names, the
// status of each file when it was paired, and the header read from it. The
// pairing (file_names) sets the names, statuses and stream; the archive reader
// fills `header`; a program's per-file step closes `input`. The token reader's
// own position in the archive's bytes is private to it.
struct OpenArchive {
    std::FILE* input = nullptr;  // the archive being read, or null
    const char* name = nullptr;
    platform::FileStatus status;
    const char* working_name = nullptr;
    platform::FileStatus working_status;
    AdminHeader header;
};
extern OpenArchive open_archive;

// What the command line set for the whole run; only option parsing changes it.
struct Settings {
    bool quiet_mode = false;            // -q: no progress lines, no phrase warning
    int version_offset = 0;             // selected format version minus 5
    bool allow_absent_archive = false;  // the pairing takes a missing archive as an empty one
};
extern Settings settings;

}  // namespace dvk
