// The character class of every byte of an archive (ISO 8859-1 letters in the
// upper half), with end of input first.
#include "lib/char_classes.h"

namespace dvk {

namespace {

constexpr LexKind R = ClassReserved, D = ClassDigit, S = ClassIdSymbol, N = ClassNewline,
                  U = ClassUpper, L = ClassLower, P = ClassPeriod, M = ClassStringMark,
                  B = ClassBlank, I = ClassInvalid, C = TokenColon, E = TokenSemicolon;

}  // namespace

const LexKind char_class_map[257] = {
    TokenEnd,                                               // end of input
    I,        I, I, I, I, I, I, I, B, B, N, B, B, B, I, I,  // 00
    I,        I, I, I, I, I, I, I, I, I, I, I, I, I, I, I,  // 10
    B,        S, S, S, R, S, S, S, S, S, S, S, R, S, P, S,  // 20
    D,        D, D, D, D, D, D, D, D, D, C, E, S, S, S, S,  // 30
    M,        U, U, U, U, U, U, U, U, U, U, U, U, U, U, U,  // 40
    U,        U, U, U, U, U, U, U, U, U, U, S, S, S, S, S,  // 50
    S,        L, L, L, L, L, L, L, L, L, L, L, L, L, L, L,  // 60
    L,        L, L, L, L, L, L, L, L, L, L, S, S, S, S, I,  // 70
    I,        I, I, I, I, I, I, I, I, I, I, I, I, I, I, I,  // 80
    I,        I, I, I, I, I, I, I, I, I, I, I, I, I, I, I,  // 90
    S,        S, S, S, S, S, S, S, S, S, S, S, S, S, S, S,  // A0
    S,        S, S, S, S, S, S, S, S, S, S, S, S, S, S, S,  // B0
    U,        U, U, U, U, U, U, U, U, U, U, U, U, U, U, U,  // C0
    U,        U, U, U, U, U, U, S, U, U, U, U, U, U, U, L,  // D0
    L,        L, L, L, L, L, L, L, L, L, L, L, L, L, L, L,  // E0
    L,        L, L, L, L, L, L, S, L, L, L, L, L, L, L, L,  // F0
};

}  // namespace dvk
