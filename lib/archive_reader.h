// The archive reader: the administrative header and the revision records,
// read through the token reader into open_archive.header, and the walk of their
// tree. What it builds lives in the per-file tracked memory.
//
// Calling sequence: read_admin_header with the token reader on the
// archive's first token (the pairing does both when it opens an archive);
// read_delta_tree; walk_revision_tree or check_revision_tree as often as
// needed; then read_description and read_text_section once (the readers of
// texts and logs make these two calls).
//
// On failure: bytes that break the archive's syntax are the fatal archive
// error (name and line first), which ends the process through
// exit_on_error() or the program's recovery; a tree that names a revision
// without a record or reaches one twice is reported as an error, counted in
// diagnostics, and the walk returns false.
//
// Valid until: the header, records and description, the next sweep of the
// per-file tracked memory (release_tracked).
#pragma once

#include <cstddef>

#include "lib/char_classes.h"
#include "lib/records.h"

namespace dvk {

void read_admin_header();
void read_delta_tree();
int read_delta();
char* read_field(const char* keyword, LexKind kind, bool optional);
Delta* take_delta_number();
// Steps over the ";" that ends the field of `keyword`, which must be the
// current token; otherwise the fatal archive error "missing ';' after '%s'".
void expect_semicolon(const char* keyword);
void skip_unknown_phrase();
void read_description(bool copy);

// --- the text section ----------------------------------------------------------
// After the description, one entry for each revision in the archive's order:
// its number, its log and its text. A reader says what it wants of each
// entry; the rest is stepped over.

struct TextWants {
    bool log = false;   // handed to take_log
    bool text = false;  // read by read_text
};

struct TextSectionReader {
    // Whether the reader has all it wants: the section is read no further.
    bool (*done)(void* context);
    TextWants (*wants)(Delta* delta, void* context);
    // The entry's log, valid until the text section is read again.
    void (*take_log)(Delta* delta, CountedText log, void* context);
    // Reads the entry's text, the archive string whose opening "@" is the
    // lookahead, and leaves the character after it as the lookahead.
    void (*read_text)(Delta* delta, void* context);
    // The revision whose text the reader still wants when the section ends.
    const Delta* (*missing)(void* context);
    void* context;
};

// Reads the entries from the token reader standing after the description
// until the reader is done (not one entry when it is done at once). The
// bytes before the section are given back first (release_bytes_read): what
// the reader keeps must not point into them. On failure: a section that ends
// first is the fatal archive error "can't find the text of revision %s" for
// the missing revision; an entry without a number, log or text is a fatal
// archive error too, and so is an archive file changed while it was read,
// found out once the reader is done.
void read_text_section(const TextSectionReader& reader);

// The revision tree from the head in listing order: the trunk from the head
// down, and after each revision the branches that sprout from it, each branch
// from its first revision up (with its own branches likewise) before the next
// revision of the line that it sprouts from. `visit` (when given) is called
// for each revision in that order, with whether it is on the trunk (reached
// from the head through next links only). A revision named in the tree
// without a record of its own is reported and not walked into; then a
// revision that the tree reaches twice (a loop, or a revision with two
// parents) is reported, and the walk goes no further than one revision more
// than there are records. False after a report.
using TreeVisitor = void (*)(Delta* delta, bool on_trunk, void* context);
bool walk_revision_tree(TreeVisitor visit, void* context);
// Only the check for a revision reached twice, with the same report; a
// revision without a record is left to whoever asks for it.
bool check_revision_tree();

}  // namespace dvk
