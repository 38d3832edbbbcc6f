// The character class of every byte of an archive, and of the end of input.
// Index with the character code + 1, so that end of input (-1) has entry 0.
#pragma once

#include "lib/records.h"

namespace dvk {

extern const LexKind char_class_map[257];

inline LexKind char_class(int c) { return char_class_map[c + 1]; }

}  // namespace dvk
