// The option words that the programs reading revisions share: -r (which
// revisions), -k (how keywords are expanded) and -V (the archive format
// version), with their messages. A RevisionOptions keeps the command-line
// words themselves, so the words must live while it is used.
#pragma once

#include <array>
#include <optional>

#include "lib/records.h"

namespace dvk {

// What revout is handed for -k or -V when neither was given: its quiet
// option again, which changes nothing.
inline constexpr char filler_argument[] = "-q";

struct RevisionOptions {
    int revision_limit = 2;                  // how many revisions the program takes
    std::array<const char*, 2> revisions{};  // in command-line order; null when not given
    int revision_count = 0;
    std::optional<ExpandMode> expand_mode;       // -k's mode; none without -k
    const char* expand_word = filler_argument;   // -k's whole word, to hand on
    const char* version_word = filler_argument;  // -V's whole word, to hand on
};

// Options for a program that takes at most `revision_limit` revisions.
inline RevisionOptions revision_options(int revision_limit)
{
    RevisionOptions options;
    options.revision_limit = revision_limit;
    return options;
}

// A revision text (after -r, or after a letter that also takes one); an
// empty text names none. One more than revision_limit is fatal.
void take_revision(RevisionOptions& options, const char* text);
// A -k word: the mode is named by what follows its first two characters.
// An unknown mode is fatal, with the program's usage text after the word.
void take_expand_mode(RevisionOptions& options, const char* word, const char* usage_text);
// A -V word: sets the format version (see set_version_option).
void take_version(RevisionOptions& options, const char* word);
// One option word of the programs that read one letter per word: -q (quiet,
// and a revision after it), -r, -k and -V. False for any other letter, which
// the program judges itself.
bool take_revision_option_word(RevisionOptions& options, const char* word, const char* usage_text);

}  // namespace dvk
