// SHA-1, the digest by which git names every object: a text's blob id, for
// telling whether a text exported before is the one the archive holds now,
// and the digest of a revision's other fields. The state is the caller's
// plain record; nothing is kept between calls.
//
// Calling sequence: a fresh Sha1 (or start_blob_id for git's blob id), then
// add_bytes as often as needed, then finish_hex once.
//
// Returns: 40 lower-case hexadecimal digits, as git prints object ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dvk {

struct Sha1 {
    std::uint32_t state[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    unsigned char block[64] = {};
    std::size_t used = 0;      // bytes waiting in `block`
    std::uint64_t length = 0;  // bytes added in all
};

void add_bytes(Sha1& digest, const char* bytes, std::size_t count);
inline void add_bytes(Sha1& digest, std::string_view text)
{
    add_bytes(digest, text.data(), text.size());
}
std::string finish_hex(Sha1& digest);

// Starts the id that git gives a blob of `length` bytes: its header
// "blob <length>" and a NUL, the text to follow.
Sha1 start_blob_id(std::size_t length);
// The blob id of a whole text.
std::string git_blob_id(std::string_view text);

}  // namespace dvk
