// Unified diffs made from what an edit script changed, without comparing the
// texts again: the hunks of "diff -u" with three lines of context, for two
// texts of which one script makes one from the other. What is written is
// appended to the caller's string.
#pragma once

#include <string>
#include <string_view>

#include "lib/revision_text.h"

namespace dvk {

// Lines of context around each change; changes closer than twice this make
// one hunk.
constexpr std::uint32_t unified_context_lines = 3;

// Which way a diff goes between the text a script was applied to and the
// text it made.
enum class DiffDirection {
    Forward,   // from the text the script was applied to, to the one it made
    Backward,  // from the text it made back to the one it was applied to
};

// Appends the unified diff between the two texts of a script, headed by the
// lines "--- old_label" and "+++ new_label"; nothing at all when the script
// changed nothing. `changes` are the script's, and `made` is the text that it
// made, which gives the lines of context.
void append_unified_diff(std::string& out, const ScriptChanges& changes, const RevisionText& made,
                         DiffDirection direction, std::string_view old_label,
                         std::string_view new_label);

}  // namespace dvk
