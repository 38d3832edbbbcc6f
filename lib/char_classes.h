// Character classes of the archive syntax and the token kinds, and the class
// of every byte of an archive and of the end of input. A fixed table that
// lives for the run; index it with the character code + 1, so that end of
// input (-1) has entry 0.
#pragma once

namespace dvk {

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

extern const LexKind char_class_map[257];

inline LexKind char_class(int c) { return char_class_map[c + 1]; }

}  // namespace dvk
