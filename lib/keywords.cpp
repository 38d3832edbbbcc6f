// Keyword expansion: finding the keywords in a line and writing their values.
#include "lib/keywords.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "lib/buffers.h"
#include "lib/char_classes.h"
#include "lib/diagnostics.h"
#include "lib/file_names.h"
#include "lib/memory.h"
#include "lib/paths.h"
#include "lib/records.h"
#include "lib/selection.h"
#include "lib/version.h"
#include "platform/platform.h"

namespace dvk {

// With a stream, a piece that would take the gathered bytes past output_gathered_most first
// flushes them. For example, 60000 gathered plus 10000 more exceeds 65536, so the 60000 are
// written and the 10000 are then gathered. A piece of 65536 or more goes straight to the stream.
// Without a stream, the buffer simply keeps growing.
void put_bytes(TextOutput& output, const char* bytes, std::size_t count)
{
    if (count == 0) return;
    if (output.stream != nullptr && output.length + count > output_gathered_most) {
        finish_output(output);
        if (count >= output_gathered_most) {
            checked_write_block(bytes, count, output.stream);
            return;
        }
    }
    // The buffer must have room for length + count before the copy.
    reserve_keep(output.buffer, output.length + count);
    std::memcpy(output.buffer.data + output.length, bytes, count);
    output.length += count;
}

// Does nothing without a stream or gathered bytes. Resetting the length lets the same buffer be
// reused for the next bytes.
void finish_output(TextOutput& output)
{
    if (output.stream == nullptr || output.length == 0) return;
    checked_write_block(output.buffer.data, output.length, output.stream);
    output.length = 0;
}

namespace {

void put_text(TextOutput& output, const char* text) { put_bytes(output, text, std::strlen(text)); }

// The enumerators must stay in the order of keyword_names: lookup_keyword returns an index into
// that array, and the index is used as a Keyword.
enum Keyword {
    KeyAuthor,
    KeyDate,
    KeyFile,
    KeyHeader,
    KeyId,
    KeyLocker,
    KeyLog,
    KeyName,
    KeyRevision,
    KeySource,
    KeyState
};

constexpr const char* keyword_names[] = {"Author", "Date", "DVKfile",  "Header", "Id",   "Locker",
                                         "Log",    "Name", "Revision", "Source", "State"};

// Requires an exact length match, so "Rev" does not match "Revision", and the comparison is
// case-sensitive. Returns -1 when no name matches.
int lookup_keyword(const char* name, std::size_t length)
{
    for (int i = 0; i < static_cast<int>(std::size(keyword_names)); ++i) {
        if (std::strlen(keyword_names[i]) == length &&
            std::memcmp(keyword_names[i], name, length) == 0)
            return i;
    }
    return -1;
}

// A locker is shown only under kvl, and only when the revision is locked.
const char* locker_shown(const Expansion& e)
{
    return e.mode == ExpandMode::kvl && e.delta->locker != nullptr ? e.delta->locker : nullptr;
}

// The full path is made on first use and cached in the Expansion, so Header and Source in one text
// make it only once.
const char* source_of(Expansion& e)
{
    if (e.source == nullptr) e.source = archive_full_path();
    return e.source;
}

// Writes file, number, date, author and state separated by blanks, with an empty state when there
// is none. The locker is appended only when locker_shown gives one. Header passes the full path
// and Id passes the file's last component.
void put_identification(Expansion& e, const char* file, TextOutput& out)
{
    put_text(out, file);
    put_text(out, " ");
    put_text(out, e.delta->number);
    put_text(out, " ");
    put_text(out, e.date_text);
    put_text(out, " ");
    put_text(out, e.delta->author);
    put_text(out, " ");
    put_text(out, e.delta->state != nullptr ? e.delta->state : "");
    if (const char* locker = locker_shown(e)) {
        put_text(out, " ");
        put_text(out, locker);
    }
}

void put_value(Expansion& e, int keyword, TextOutput& out)
{
    switch (keyword) {
    case KeyAuthor: put_text(out, e.delta->author); break;
    case KeyDate: put_text(out, e.date_text); break;
    case KeyFile: put_text(out, e.file_name); break;
    case KeyHeader: put_identification(e, source_of(e), out); break;
    case KeyId: put_identification(e, e.file_name, out); break;
    case KeyLocker: put_text(out, locker_shown(e) != nullptr ? locker_shown(e) : ""); break;
    // Log's value is just the file name; the log text itself is added after the line by put_log.
    case KeyLog: put_text(out, e.file_name); break;
    case KeyName: put_text(out, e.symbolic_name); break;
    case KeyRevision: put_text(out, e.delta->number); break;
    case KeySource: put_text(out, source_of(e)); break;
    case KeyState: put_text(out, e.delta->state != nullptr ? e.delta->state : ""); break;
    }
}

// Under v only the value is written, with no dollars. Under k it writes "$Name$". Otherwise it
// writes "$Name: value $"; for example, revision 1.3 under kv gives "$Revision: 1.3 $".
void put_keyword(Expansion& e, int keyword, TextOutput& out)
{
    if (e.mode == ExpandMode::v) {
        put_value(e, keyword, out);
        return;
    }
    put_text(out, "$");
    put_text(out, keyword_names[keyword]);
    if (e.mode != ExpandMode::k) {
        put_text(out, ": ");
        put_value(e, keyword, out);
        put_text(out, " ");
    }
    put_text(out, "$");
}

// The log lines that follow a line with the Log keyword, each led by the
// comment leader; the closing leader has no trailing blanks.
void put_log(Expansion& e, TextOutput& out)
{
    CountedText leader = e.comment_leader;
    // A leader of length 0 may have no text, so "" gives the trimming below a valid pointer.
    const char* lead = leader.length == 0 ? "" : leader.text;
    put_bytes(out, lead, leader.length);
    put_text(out, "Revision ");
    put_text(out, e.delta->number);
    put_text(out, "  ");
    put_text(out, e.date_text);
    put_text(out, "  ");
    put_text(out, e.delta->author);
    put_text(out, "\n");
    std::size_t start = 0;
    // Each newline-separated piece becomes one led line. A last piece without a newline still gets
    // one, and a trailing newline adds no empty line, because start then equals the length. For
    // example, "a\nb" gives two lines.
    while (start < e.log.length) {
        const char* newline =
            static_cast<const char*>(std::memchr(e.log.text + start, '\n', e.log.length - start));
        std::size_t end =
            newline == nullptr ? e.log.length : static_cast<std::size_t>(newline - e.log.text);
        put_bytes(out, lead, leader.length);
        put_bytes(out, e.log.text + start, end - start);
        put_text(out, "\n");
        start = end + 1;
    }
    // Blanks and tabs are trimmed from the end of the closing leader, so " * " closes the block as
    // " *".
    std::size_t trimmed = leader.length;
    while (trimmed > 0 && (lead[trimmed - 1] == ' ' || lead[trimmed - 1] == '\t')) --trimmed;
    put_bytes(out, lead, trimmed);
    put_text(out, "\n");
}

// Keyword names consist only of ASCII letters, so the name ends at the first other byte, such as
// '$' or ':'.
bool is_keyword_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The symbolic name that a revision argument is, when it is a bare one.
const char* bare_symbolic_name(const char* argument)
{
    // A null argument, or one starting with a digit such as "1.2", gives "". A name also counts
    // only when resolve_symbol finds it in the archive.
    if (argument == nullptr) return "";
    LexKind first = char_class(static_cast<unsigned char>(argument[0]));
    if (first != ClassUpper && first != ClassLower) return "";
    for (const char* p = argument; *p != '\0'; ++p) {
        LexKind k = char_class(static_cast<unsigned char>(*p));
        if (k != ClassUpper && k != ClassLower && k != ClassDigit && k != ClassIdSymbol) return "";
    }
    return resolve_symbol(argument) != nullptr ? argument : "";
}

// The date as keywords show it, with a blank between day and time.
const char* date_text_of(const char* date)
{
    // The date is written through an in-memory stream. The result is copied into tracked memory
    // and the platform's text is freed, so the returned text lives until the sweep.
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* stream = nullptr;
    if (platform::open_memory_output(&text, &length, stream) != 0) report_fatal("out of memory");
    write_date_text(stream, date, " ");
    if (std::fclose(stream) != 0) report_io_failure();
    char* copy = copy_string_tracked(text);
    platform::free_memory_text(text);
    return copy;
}

}  // namespace

// The source is left null here; source_of fills it only when Header or Source is expanded.
Expansion start_expansion(ExpandMode mode, const Delta* delta, const char* revision,
                          CountedText log)
{
    Expansion e;
    e.mode = mode;
    e.delta = delta;
    e.date_text = date_text_of(delta->date);
    // The file name points into open_archive.name just past its last '/', and is not copied.
    e.file_name = after_last(open_archive.name, '/');
    e.symbolic_name = bare_symbolic_name(revision);
    e.comment_leader = open_archive.header.comment_leader;
    e.log = log;
    return e;
}

// Copies one line, expanding its keywords: "$Name$" or "$Name: ... $", the
// old value running to the next "$" on the line.
void put_expanded_line(Expansion& e, const char* text, std::size_t length, TextOutput& out)
{
    // Under o the line is copied unchanged, and no log lines are added.
    if (e.mode == ExpandMode::o) {
        put_text_bytes(out, text, length);
        return;
    }
    std::size_t copied = 0;
    int logs = 0;
    std::size_t i = 0;
    while (i < length) {
        const void* dollar = std::memchr(text + i, '$', length - i);
        if (dollar == nullptr) break;
        i = static_cast<std::size_t>(static_cast<const char*>(dollar) - text);
        std::size_t name_end = i + 1;
        while (name_end < length && is_keyword_letter(text[name_end])) ++name_end;
        // A '$' that does not start a keyword resumes the scan after the letters, or just after
        // the '$' when there are none. For example, in "$$Id$" the first '$' is skipped and "$Id$"
        // is expanded.
        int keyword = lookup_keyword(text + i + 1, name_end - i - 1);
        std::size_t end = 0;
        if (keyword >= 0 && name_end < length) {
            if (text[name_end] == '$') {
                end = name_end + 1;
            } else if (text[name_end] == ':') {
                // The old value runs to the next '$' on the line. A "$Id: ..." with no closing '$'
                // is left as it stands.
                const void* close = std::memchr(text + name_end + 1, '$', length - name_end - 1);
                if (close != nullptr)
                    end = static_cast<std::size_t>(static_cast<const char*>(close) - text) + 1;
            }
        }
        if (end == 0) {
            i = name_end > i + 1 ? name_end : i + 1;
            continue;
        }
        // copied marks the start of the text not yet written. The bytes before the keyword go out
        // first, then the keyword replaces everything up to end.
        put_text_bytes(out, text + copied, i - copied);
        put_keyword(e, keyword, out);
        if (keyword == KeyLog) ++logs;
        i = copied = end;
    }
    put_text_bytes(out, text + copied, length - copied);
    // Under k no log lines are added. A line lacking its final newline, such as a text's last
    // line, gets one first, so the log starts on its own line. Each Log on the line adds a full
    // block.
    if (logs > 0 && e.mode != ExpandMode::k) {
        bool open = length == 0 || text[length - 1] != '\n';
        if (open) put_text(out, "\n");
        for (int n = 0; n < logs; ++n) put_log(e, out);
    }
}

}  // namespace dvk
