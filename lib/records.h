// Shared declarations of the library: the records that describe an open
// archive, the growable buffer, and the globals that every module reads.
// Records reachable from `admin_header` live in the per-file tracked memory
// and vanish with the next sweep; the globals live for the whole run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

namespace dvk {

// A text given by reference and length, without a terminating NUL.
struct CountedText {
    const char* text = nullptr;
    std::size_t length = 0;
};

// A growable character buffer; capacity is 0 or a power of two from 2 on.
struct GrowBuffer {
    char* data = nullptr;
    std::size_t capacity = 0;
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
    Delta* hash_link = nullptr;
    std::uint8_t selected = 0;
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
    int expand_mode = 0;
    CountedText header_phrases;
    std::size_t delta_count = 0;
};

// One element of a DeltaPath: the revisions passed from the head down to a
// selected revision, the selected one last.
struct DeltaPathElement {
    DeltaPathElement* next = nullptr;
    Delta* delta = nullptr;
};

// Character classes of the archive syntax and the token kinds; the numbering
// is the class map's encoding.
enum LexKind : int {
    ClassReserved = 0,
    ClassDigit = 1,
    ClassIdSymbol = 2,
    ClassNewline = 3,
    ClassUpper = 4,
    ClassLower = 5,
    ClassPeriod = 6,
    ClassStringMark = 7,
    ClassBlank = 8,
    ClassInvalid = 9,
    TokenColon = 10,
    TokenEnd = 11,
    TokenIdentifier = 12,
    TokenNumber = 13,
    TokenSemicolon = 14,
    TokenString = 15,
};

// --- provided by each program ------------------------------------------------

// The program's own name, first on every diagnostic line.
extern const char* const command_name;
// Removes the temporary files and ends the process with status 2 at once.
[[noreturn]] void exit_on_error();

// --- globals shared across modules --------------------------------------------

extern unsigned error_count;    // non-fatal errors of the current file argument
extern bool quiet_mode;         // -q: no progress lines, no phrase warning
extern std::FILE* archive_input;  // the archive being read, or null
extern std::uint32_t archive_line;  // current line of the token reader, from 1
extern const char* working_name;
extern const char* archive_name;
extern platform::FileStatus archive_status;
extern platform::FileStatus working_status;
extern int version_offset;      // selected format version minus 5
extern AdminHeader admin_header;

}  // namespace dvk
