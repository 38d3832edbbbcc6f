// The digest against published values, in one piece and in pieces that
// cross the 64-byte blocks, and git's blob ids as "git hash-object" gives
// them.
#include "lib/sha1.h"

#include <gtest/gtest.h>

#include <string>

namespace dvk {
namespace {

TEST(Sha1, KnownDigests)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& [text, digest] : cases) {
        Sha1 whole;
        add_bytes(whole, text);
        EXPECT_EQ(finish_hex(whole), digest) << text.size();
        Sha1 pieces;
        for (std::size_t at = 0; at < text.size(); at += 7) add_bytes(pieces, text.substr(at, 7));
        EXPECT_EQ(finish_hex(pieces), digest) << text.size();
    }
}

TEST(Sha1, GitBlobIds)
{
    EXPECT_EQ(git_blob_id(""), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
    EXPECT_EQ(git_blob_id("hello\n"), "ce013625030ba8dba906f756967f9e9ca394464a");
}

}  // namespace
}  // namespace dvk
