// The fast-import stream and the forms of its paths, names and refs.
#include "lib/fast_import.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "lib/buffers.h"
#include "lib/diagnostics.h"
#include "platform/platform.h"

namespace dvk {

namespace {

constexpr int standard_output = 1;
// Blob texts are most of the stream. Gathered into writes of a quarter of a
// megabyte, a pipe or file takes them in a few system calls per text.
constexpr std::size_t buffer_size = 256 * 1024;
// Git keeps a ref in a file of its name, made first under that name with
// ".lock" after it: no part of a ref may be longer than a file name (255
// bytes) less that. A whole ref is kept to a quarter of the longest path,
// leaving the rest for the folder of the repository.
constexpr std::size_t longest_ref_part = 255 - 5;
constexpr std::size_t longest_ref = 1024;

// The stream being written, one instance for the run: where it goes, the
// bytes gathered for the next write, the last mark handed out, and what the
// refs' names start with in it.
struct ImportStream {
    int output = standard_output;
    const char* output_name = "standard output";
    GrowBuffer buffer;
    std::size_t used = 0;
    std::uint64_t last_mark = 0;
    std::string ref_prefix = "refs/";
};

ImportStream stream;

// NUL bytes in place of `count` bytes that could not be written.
void write_nuls(std::size_t count)
{
    static const char nuls[4096] = {};
    while (count > 0) {
        std::size_t part = std::min(count, sizeof nuls);
        if (int code = platform::write_all(stream.output, nuls, part); code != 0)
            report_system_fatal(stream.output_name, code);
        count -= part;
    }
}

void write_out(const char* bytes, std::size_t count)
{
    if (count == 0) return;
    std::size_t written = 0;
    int code = platform::write_all(stream.output, bytes, count, written);
    if (code == 0) return;
    // A text written from a mapped archive that someone cut shorter meanwhile
    // fails where its lost bytes begin: the archive's fault, not the
    // output's. NULs take their place, so that the blob keeps the length that
    // its header gave and the stream stays whole; the archive's reader finds
    // the cut before any commit names the blob.
    if (code == platform::error_bad_address() && platform::is_mapped(bytes + written)) {
        write_nuls(count - written);
        return;
    }
    report_system_fatal(stream.output_name, code);
}

void flush_buffer()
{
    write_out(stream.buffer.data, stream.used);
    stream.used = 0;
}

void put(const char* bytes, std::size_t count)
{
    if (count == 0) return;
    if (stream.buffer.capacity == 0) reserve_fresh(stream.buffer, buffer_size);
    if (count > buffer_size - stream.used) {
        flush_buffer();
        // A text larger than the buffer goes out as it stands.
        if (count >= buffer_size) {
            write_out(bytes, count);
            return;
        }
    }
    std::memcpy(stream.buffer.data + stream.used, bytes, count);
    stream.used += count;
}

void put(std::string_view text) { put(text.data(), text.size()); }

void put_ref(std::string_view ref)
{
    constexpr std::string_view refs = "refs/";
    if (ref.substr(0, refs.size()) == refs) {
        put(stream.ref_prefix);
        ref.remove_prefix(refs.size());
    }
    put(ref);
}

void put_number(std::uint64_t value)
{
    char digits[24];
    int length =
        std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
    put(digits, static_cast<std::size_t>(length));
}

void put_signed(std::int64_t value)
{
    char digits[24];
    int length = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
    put(digits, static_cast<std::size_t>(length));
}

void put_data(std::string_view bytes)
{
    put("data ");
    put_number(bytes.size());
    put("\n");
    put(bytes);
}

void put_signature(const char* role, const Signature& s)
{
    put(role);
    put(signature_text(s.name));
    put(" <");
    put(signature_text(s.email));
    put("> ");
    put_signed(s.time);
    put(" +0000\n");
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool equals_ignoring_case(std::string_view text, std::string_view lower)
{
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
    return true;
}

// NTFS drops dots and blanks at the end of a name, and reads what follows a
// ":" as a stream of the file; "git~1" is the short name it gives ".git".
bool is_ntfs_git_name(std::string_view name)
{
    name = name.substr(0, name.find(':'));
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
    return equals_ignoring_case(name, ".git") || equals_ignoring_case(name, "git~1");
}

constexpr long not_utf8 = -1;

// The code point that starts at `at` (moved past it), or not_utf8 where the
// bytes are not one in UTF-8: a stray or missing continuation byte, an
// overlong form, a surrogate, U+FFFE, U+FFFF or a value past U+10FFFF.
long next_code_point(std::string_view text, std::size_t& at)
{
    auto byte = [&](std::size_t i) {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
    };
    auto continues = [&](std::size_t i) { return (byte(i) & 0xc0) == 0x80; };
    unsigned lead = byte(0);
    long code;
    std::size_t length;
    if (lead < 0x80) {
        code = lead;
        length = 1;
    } else if (lead >= 0xc2 && lead <= 0xdf && continues(1)) {
        code = static_cast<long>(lead & 0x1f) << 6 | (byte(1) & 0x3f);
        length = 2;
    } else if ((lead & 0xf0) == 0xe0 && continues(1) && continues(2)) {
        code = static_cast<long>(lead & 0x0f) << 12 | (byte(1) & 0x3f) << 6 | (byte(2) & 0x3f);
        if (code < 0x800 || (code >= 0xd800 && code <= 0xdfff) || code >= 0xfffe) return not_utf8;
        length = 3;
    } else if (lead >= 0xf0 && lead <= 0xf4 && continues(1) && continues(2) && continues(3)) {
        code = static_cast<long>(lead & 0x07) << 18 | (byte(1) & 0x3f) << 12 |
               (byte(2) & 0x3f) << 6 | (byte(3) & 0x3f);
        if (code < 0x10000 || code > 0x10ffff) return not_utf8;
        length = 4;
    } else {
        return not_utf8;
    }
    at += length;
    return code;
}

// Code points that HFS+ leaves out of a name: joiners, direction marks and
// the like.
bool is_ignored_by_hfs(long code)
{
    return (code >= 0x200c && code <= 0x200f) || (code >= 0x202a && code <= 0x202e) ||
           (code >= 0x206a && code <= 0x206f) || code == 0xfeff;
}

// ".git" in any case once HFS+ has left out what it ignores. Git reads the
// name only as far as it is UTF-8, so ".git" before bytes that are not
// counts too.
bool is_hfs_git_name(std::string_view name)
{
    constexpr std::string_view git = ".git";
    std::size_t matched = 0;
    for (std::size_t at = 0; at < name.size();) {
        long code = next_code_point(name, at);
        if (code == not_utf8) break;
        if (is_ignored_by_hfs(code)) continue;
        if (matched == git.size() || code > 0x7f ||
            std::tolower(static_cast<int>(code)) != git[matched])
            return false;
        ++matched;
    }
    return matched == git.size();
}

}  // namespace

void send_fast_import_to(int fd, const char* name)
{
    stream.output = fd;
    stream.output_name = name;
}

void put_refs_under(std::string_view prefix) { stream.ref_prefix = prefix; }

void start_fast_import()
{
    stream.used = 0;
    stream.last_mark = 0;
    // At once, so that even a run that stops before its first blob leaves a
    // stream that git refuses rather than an empty one that it takes.
    put("feature done\n");
    flush_buffer();
}

void finish_fast_import()
{
    put("done\n");
    flush_buffer();
}

void flush_fast_import() { flush_buffer(); }

std::uint64_t next_mark() { return ++stream.last_mark; }

void continue_marks_after(std::uint64_t mark) { stream.last_mark = mark; }

std::uint64_t last_mark_given() { return stream.last_mark; }

void begin_blob(std::uint64_t mark, std::size_t length)
{
    put("blob\nmark :");
    put_number(mark);
    put("\ndata ");
    put_number(length);
    put("\n");
}

void put_blob_bytes(const char* bytes, std::size_t count) { put(bytes, count); }

void end_blob() { put("\n"); }

void begin_commit(std::string_view ref, std::uint64_t mark, const Signature& signature,
                  std::string_view message, std::uint64_t parent)
{
    put("commit ");
    put_ref(ref);
    put("\nmark :");
    put_number(mark);
    put("\n");
    put_signature("author ", signature);
    put_signature("committer ", signature);
    put_data(message);
    put("\n");
    if (parent != 0) {
        put("from :");
        put_number(parent);
        put("\n");
    }
}

void put_file_change(std::string_view path, std::uint64_t blob, bool executable)
{
    put(executable ? "M 100755 :" : "M 100644 :");
    put_number(blob);
    put(" ");
    put(stream_path(path));
    put("\n");
}

void put_inline_file_change(std::string_view path, std::string_view bytes)
{
    put("M 100644 inline ");
    put(stream_path(path));
    put("\n");
    put_data(bytes);
    put("\n");
}

void end_commit() { put("\n"); }

void put_reset(std::string_view ref, std::uint64_t mark)
{
    put("reset ");
    put_ref(ref);
    put("\nfrom :");
    put_number(mark);
    put("\n\n");
}

std::string stream_path(std::string_view path)
{
    bool plain = path.empty() || path[0] != '"';
    for (char c : path) plain = plain && !is_control(static_cast<unsigned char>(c));
    if (plain) return std::string(path);
    std::string quoted = "\"";
    for (char c : path) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\t') {
            quoted += "\\t";
        } else if (is_control(byte)) {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", byte);
            quoted += octal;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string signature_text(std::string_view text)
{
    std::string shown(text);
    for (char& c : shown)
        if (c == '<' || c == '>') c = '_';
    return shown;
}

bool is_valid_path_component(std::string_view name)
{
    if (name.empty() || name == "." || name == ".." || is_hfs_git_name(name)) return false;
    for (std::size_t start = 0;;) {
        std::size_t end = name.find('\\', start);
        if (is_ntfs_git_name(name.substr(
                start, end == std::string_view::npos ? std::string_view::npos : end - start)))
            return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

bool is_valid_ref_name(std::string_view ref)
{
    if (ref.empty() || ref.size() > longest_ref || ref == "@" || ref.back() == '/' ||
        ref.back() == '.')
        return false;
    if (ref.find("..") != std::string_view::npos || ref.find("@{") != std::string_view::npos)
        return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = ref.find('/', start);
        std::string_view part =
            ref.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        constexpr std::string_view lock = ".lock";
        if (part.empty() || part.size() > longest_ref_part || part[0] == '.') return false;
        if (part.size() >= lock.size() && part.substr(part.size() - lock.size()) == lock)
            return false;
        for (char c : part) {
            if (is_control(static_cast<unsigned char>(c)) || std::strchr(" ~^:?*[\\", c) != nullptr)
                return false;
        }
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

}  // namespace dvk
