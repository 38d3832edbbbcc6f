// Keyword expansion: copies lines of a revision text into the caller's output,
// each "$Name$" or "$Name: ... $" replaced as the mode says. An Expansion's
// texts are borrowed; start_expansion's own live in the per-file tracked memory.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "lib/buffers.h"
#include "lib/records.h"

namespace dvk {

// Bytes being assembled, not NUL-terminated. The buffer is plain memory that
// its owner keeps for reuse; set length to 0 to start again. With a stream
// set, the bytes are gathered and go to it in large writes (the buffer never
// holds more than a write's worth); finish_output writes the rest.
struct TextOutput {
    GrowBuffer buffer;
    std::size_t length = 0;
    std::FILE* stream = nullptr;
};

// What a stream's output gathers before it is written: a text goes out in a
// few large writes, whatever the pieces it is made of.
constexpr std::size_t output_gathered_most = 64 * 1024;

void put_bytes(TextOutput& output, const char* bytes, std::size_t count);
// The same for bytes of the text itself, a piece for each run of lines: most
// pieces go straight into the room that the buffer has already.
inline void put_text_bytes(TextOutput& output, const char* bytes, std::size_t count)
{
    std::size_t length = output.length + count;
    if (count != 0 && length <= output.buffer.capacity &&
        (output.stream == nullptr || length <= output_gathered_most)) {
        std::memcpy(output.buffer.data + output.length, bytes, count);
        output.length = length;
        return;
    }
    put_bytes(output, bytes, count);
}
void finish_output(TextOutput& output);

// What keyword values are made of, for the revision being written.
struct Expansion {
    ExpandMode mode = ExpandMode::kv;
    const Delta* delta = nullptr;
    const char* date_text = nullptr;  // the date as keywords show it
    const char* file_name = nullptr;  // the archive's last component
    const char* source = nullptr;     // the archive's full path; made on first use when none
    const char* symbolic_name = "";   // the name that selected the revision, or ""
    CountedText comment_leader;       // leads each line that Log adds
    CountedText log;                  // the revision's log message
};

// The values for revision `delta` of the open archive (open_archive.name,
// open_archive.header), its log and the user's revision argument (may be null):
// the argument is the symbolic name when it is a bare name bound in the
// archive.
Expansion start_expansion(ExpandMode mode, const Delta* delta, const char* revision,
                          CountedText log);

// Appends one line of a text (its newline included, when it has one) with
// its keywords expanded, and the log lines after it when it holds Log;
// under "o" the line is copied as it stands. Making the full path for
// Source or Header may report an error (counted in diagnostics.error_count), after which
// the archive's name stands in.
void put_expanded_line(Expansion& e, const char* text, std::size_t length, TextOutput& output);

}  // namespace dvk
