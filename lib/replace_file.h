// Replacing a file whole: the new text is written to a partial file made
// beside the file it replaces (so that the last step stays within one file
// system), checked, and put in the file's place in one step, so that the
// name leads to the old file or the new one and never to a partial one. The
// programs that replace a user's file (merge's result, mkhistory's archive,
// dvkexport's marks) all go through here.
//
// Calling sequence: file_to_replace(name) when a symbolic link is to stay a
// link; create_partial_file(target, prefix, bits); the text written through
// partial.fd or a partial_stream; then either put_in_place, or
// seal_partial_file, the caller's own last checks and put_in_place or
// exchange_into_place. replace_file_with and replace_file_by do it all for a
// text in hand or one that a function writes.
//
// Returns: put_in_place and the whole-file forms, 0 or error_file_exists()
// (never replacing, and the name is taken); exchange_into_place, whether the
// new file took the place, was refused, or cannot be put so here.
//
// On failure: a partial file that cannot be made, written through, synced
// or renamed, or that someone replaced under its name, is fatal, which ends
// the process through exit_on_error(): remove_temps() then removes the
// partial file while its name still leads to it, and the file to replace
// keeps its old text.
//
// Valid until: a PartialFile's name, for the run; its descriptor, until the
// file is put in place.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace dvk {

// What replacing a name replaces: the name itself or, when it is a
// symbolic link, the file that the links lead to, so that the link stays a
// link and the file behind it gets the new text; whether something is there
// (links not followed), and the permission bits of the file replaced when it
// is a regular file, else keep_no_bits.
constexpr int keep_no_bits = -1;
struct ReplacedFile {
    std::string name;
    bool exists = false;
    int bits = keep_no_bits;
};
// A link that leads nowhere, or whose file cannot be looked at, is fatal
// under `name`.
ReplacedFile file_to_replace(const char* name);

// A file being written in place of `target`.
struct PartialFile {
    const char* name = nullptr;    // "<target's folder>/<prefix><n>.$$$"
    const char* target = nullptr;  // the caller's text, which must live as long
    const char* shown = nullptr;   // the name that messages give; the target's when null
    int fd = -1;                   // open for writing until put in place
    int bits = keep_no_bits;       // given exactly before it is put in place
    bool sealed = false;
};

// Creates the partial file ("<prefix><n>.$$$", a prefix of up to 8
// characters) exclusively under the first free number, records
// it for removal before a signal can be acted on, and opens it. With bits of
// keep_no_bits it gets read and write bits less the process's mask; else
// it is owner-only while written and gets `bits` exactly when sealed.
PartialFile create_partial_file(const char* target, const char* prefix, int bits);
// A stream on a copy of the partial file's descriptor, at its current end;
// the caller closes it with close_checked before sealing.
std::FILE* partial_stream(const PartialFile& partial);

// Gives the partial file its bits, writes it through to the disk, defers
// stop signals and checks that its name still leads to it. Signals stay
// deferred: the caller releases them once the file is in place (or keeps
// them deferred, when a signal should no longer turn into status 2).
void seal_partial_file(PartialFile& partial);

// Puts the partial file (sealed first when it is not yet) in its target's
// place in one step. Replace takes the place of whatever is there;
// NeverReplace never takes a name that someone else has (a symbolic link
// counts), and returns error_file_exists() with the target untouched and the
// partial file still recorded for removal.
enum class Placing { Replace, NeverReplace };
int put_in_place(PartialFile& partial, Placing how);

// For a file that must not lose an edit saved at any moment: puts the
// partial file in place by exchanging it with the target in one step, then
// inspects what it displaced. Placed when that was the file open on held_fd,
// with its one name, the size and modification time of `noted`: the old
// file is then removed. Refused when it was anything else (an edit appended
// or written over it, a file saved over it by rename): the two are
// exchanged back at once, the target leads to what it led to before, and
// the partial file is left for remove_temps(). Unavailable, with nothing
// done, where the system cannot exchange two files; the caller then checks
// the target as well as it can and calls put_in_place.
enum class Exchanged { Placed, Refused, Unavailable };
Exchanged exchange_into_place(PartialFile& partial, int held_fd, const platform::FileStatus& noted);

// The whole job for a text in hand or one that write(stream, context)
// writes: a partial file beside target, put in place as `how` says. Signals
// are deferred only for the last step.
int replace_file_with(const char* target, const char* prefix, int bits, Placing how,
                      std::string_view text);
int replace_file_by(const char* target, const char* prefix, int bits, Placing how,
                    void (*write)(std::FILE* stream, void* context), void* context);

// For tests: a step run between the exchange and the inspection, where an
// edit saved at that instant lands; null for none.
void set_step_after_exchange(void (*step)(const char* target));

}  // namespace dvk
