// The fast-import stream and the forms of its paths, names and refs.
#include "lib/fast_import.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "lib/buffers.h"
#include "lib/diagnostics.h"
#include "platform/platform.h"

namespace dvk {

namespace {

constexpr int output_descriptor = 1;
// Blob texts are most of the stream. Gathered into writes of a quarter of a
// megabyte, a pipe or file takes them in a few system calls per text.
constexpr std::size_t buffer_size = 256 * 1024;

GrowBuffer buffer;
std::size_t used = 0;
std::uint64_t last_mark = 0;

// NUL bytes in place of `count` bytes that could not be written.
void write_nuls(std::size_t count)
{
    static const char nuls[4096] = {};
    while (count > 0) {
        std::size_t part = std::min(count, sizeof nuls);
        if (int code = platform::write_all(output_descriptor, nuls, part); code != 0)
            report_system_fatal("standard output", code);
        count -= part;
    }
}

void write_out(const char* bytes, std::size_t count)
{
    if (count == 0) return;
    std::size_t written = 0;
    int code = platform::write_all(output_descriptor, bytes, count, written);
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
    report_system_fatal("standard output", code);
}

void flush_buffer()
{
    write_out(buffer.data, used);
    used = 0;
}

void put(const char* bytes, std::size_t count)
{
    if (count == 0) return;
    if (buffer.capacity == 0) reserve_fresh(buffer, buffer_size);
    if (count > buffer_size - used) {
        flush_buffer();
        // A text larger than the buffer goes out as it stands.
        if (count >= buffer_size) {
            write_out(bytes, count);
            return;
        }
    }
    std::memcpy(buffer.data + used, bytes, count);
    used += count;
}

void put(std::string_view text) { put(text.data(), text.size()); }

void put_number(std::uint64_t value)
{
    char digits[24];
    int length = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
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

}  // namespace

void start_fast_import()
{
    used = 0;
    last_mark = 0;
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

std::uint64_t next_mark() { return ++last_mark; }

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

void begin_commit(std::string_view ref, std::uint64_t mark, const Signature& signature, std::string_view message,
                  std::uint64_t parent)
{
    put("commit ");
    put(ref);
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
    put(ref);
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

bool is_valid_ref_name(std::string_view ref)
{
    if (ref.empty() || ref == "@" || ref.back() == '/' || ref.back() == '.') return false;
    if (ref.find("..") != std::string_view::npos || ref.find("@{") != std::string_view::npos) return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = ref.find('/', start);
        std::string_view part = ref.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        constexpr std::string_view lock = ".lock";
        if (part.empty() || part[0] == '.') return false;
        if (part.size() >= lock.size() && part.substr(part.size() - lock.size()) == lock) return false;
        for (char c : part) {
            if (is_control(static_cast<unsigned char>(c)) || std::strchr(" ~^:?*[\\", c) != nullptr) return false;
        }
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

}  // namespace dvk
