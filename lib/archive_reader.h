// The archive reader: the administrative header and the revision records,
// read through the token reader into admin_header. What it builds lives in
// the per-file tracked memory.
#pragma once

#include <cstddef>

#include "lib/char_classes.h"
#include "lib/records.h"

namespace dvk {

extern const char* const expand_mode_names[5];

void read_admin_header();
void read_delta_tree();
int read_delta();
char* read_field(const char* keyword, LexKind kind, bool optional);
Delta* take_delta_number();
void expect_semicolon(const char* keyword);
int lookup_expand_mode(const char* name);
// The same lookup for a name given by length (an archive string).
int lookup_expand_mode(const char* name, std::size_t length);
void skip_unknown_phrase();
void read_description(bool copy);

}  // namespace dvk
