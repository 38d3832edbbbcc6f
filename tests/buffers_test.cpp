// Growable buffers: capacity doubling, kept and lost contents.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "lib/buffers.h"

namespace dvk {
namespace {

TEST(GrowBuffer, SetBufferDoublesFromTwo)
{
    // Capacity starts at 2 and doubles until the text and its ending null fit: "ab" needs 3,
    // giving 4; "abcd" needs 5, giving 8; sixteen characters need 17, giving 32.
    struct Case {
        const char* text;
        std::size_t capacity;
    };
    const Case cases[] = {{"", 2},    {"a", 2},    {"ab", 4},
                          {"abc", 4}, {"abcd", 8}, {"0123456789abcdef", 32}};
    for (const auto& c : cases) {
        GrowBuffer buffer;
        EXPECT_STREQ(set_buffer(buffer, c.text), c.text) << c.text;
        EXPECT_EQ(buffer.capacity, c.capacity) << c.text;
        free_buffer(buffer);
    }
}

TEST(GrowBuffer, ShorterTextKeepsStorage)
{
    GrowBuffer buffer;
    // A shorter text reuses the same storage and leaves the capacity as it was.
    set_buffer(buffer, "a rather long text of some size");
    char* data = buffer.data;
    std::size_t capacity = buffer.capacity;
    set_buffer(buffer, "x");
    EXPECT_EQ(buffer.data, data);
    EXPECT_EQ(buffer.capacity, capacity);
    EXPECT_STREQ(buffer.data, "x");
    free_buffer(buffer);
}

TEST(GrowBuffer, AppendKeepsHeldText)
{
    GrowBuffer buffer;
    EXPECT_STREQ(append_to_buffer(buffer, ""), "");
    EXPECT_EQ(buffer.capacity, 2u);
    set_buffer(buffer, "-p");
    // append_to_buffer returns where the appended text begins, not the start of the buffer.
    EXPECT_STREQ(append_to_buffer(buffer, "1.3"), "1.3");
    EXPECT_STREQ(buffer.data, "-p1.3");
    free_buffer(buffer);
}

TEST(GrowBuffer, ReserveKeepAndFresh)
{
    GrowBuffer buffer;
    reserve_fresh(buffer, 256);
    EXPECT_EQ(buffer.capacity, 256u);
    std::memset(buffer.data, 'z', 256);
    // reserve_keep leaves a large enough buffer alone. At 300 it doubles 256 to 512 and keeps the
    // old bytes. reserve_fresh to 600 doubles to 1024, with the contents left unchecked.
    reserve_keep(buffer, 200);
    EXPECT_EQ(buffer.capacity, 256u);
    reserve_keep(buffer, 300);
    EXPECT_EQ(buffer.capacity, 512u);
    EXPECT_EQ(buffer.data[255], 'z');
    reserve_fresh(buffer, 600);
    EXPECT_EQ(buffer.capacity, 1024u);
    free_buffer(buffer);
}

TEST(GrowBuffer, ExtendAtEndDoublesAndKeeps)
{
    GrowBuffer buffer;
    char* end = nullptr;
    // On an empty buffer, 2 bytes are given and the returned spot is their start. A full buffer of
    // 8 doubles to 16, keeps its bytes, and returns the old end at 8.
    char* at = extend_at_end(buffer, &end);
    EXPECT_EQ(at, buffer.data);
    EXPECT_EQ(end, buffer.data + 2);

    reserve_keep(buffer, 8);
    std::memcpy(buffer.data, "01234567", 8);
    at = extend_at_end(buffer, &end);
    EXPECT_EQ(buffer.capacity, 16u);
    EXPECT_EQ(at, buffer.data + 8);
    EXPECT_EQ(end, buffer.data + 16);
    EXPECT_EQ(std::memcmp(buffer.data, "01234567", 8), 0);
    free_buffer(buffer);
}

// A freed buffer used again must not write into the storage it gave back,
// and two buffers never share storage.
TEST(GrowBuffer, FreedOrMovedFromIsEmptyAndUsable)
{
    GrowBuffer buffer;
    set_buffer(buffer, "some text");
    // Freeing leaves a null pointer and capacity 0, so a second free and a later set_buffer both
    // work.
    free_buffer(buffer);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.capacity, 0u);
    free_buffer(buffer);
    EXPECT_STREQ(set_buffer(buffer, "again"), "again");

    // Moving leaves the source empty in the same way a free does.
    GrowBuffer moved(std::move(buffer));
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.capacity, 0u);
    EXPECT_STREQ(moved.data, "again");
    // The target's own storage goes back (the sanitizer build finds a leak).
    GrowBuffer target;
    set_buffer(target, "the target's storage");
    target = std::move(moved);
    EXPECT_STREQ(target.data, "again");
    // "again" needs 6 bytes, hence capacity 8, carried over from moved.
    EXPECT_EQ(target.capacity, 8u);
    EXPECT_EQ(moved.data, nullptr);
    EXPECT_EQ(moved.capacity, 0u);
    free_buffer(target);
    static_assert(!std::is_copy_constructible_v<GrowBuffer> &&
                  !std::is_copy_assignable_v<GrowBuffer>);
}

TEST(GrowBuffer, SetBufferPartsJoinsEveryPartEmptyOnesToo)
{
    GrowBuffer buffer;
    set_buffer(buffer, "old text that is replaced");
    // A default string_view has a null data pointer, and empty parts add nothing. The substr view
    // is not null-terminated, so only its 3 bytes are copied.
    const std::string_view none;  // no storage behind it at all
    EXPECT_STREQ(set_buffer_parts(buffer, {"src/", none, "DVK/", "", "f.c%v"}), "src/DVK/f.c%v");
    EXPECT_STREQ(set_buffer_parts(buffer, {std::string_view("f.c%v").substr(0, 3)}), "f.c");
    EXPECT_STREQ(set_buffer_parts(buffer, {none}), "");
    free_buffer(buffer);
    EXPECT_STREQ(set_buffer_parts(buffer, {}), "");
    EXPECT_EQ(buffer.capacity, 2u);
    free_buffer(buffer);
}

TEST(GrowBuffer, GrowsPastSixteenBitSizes)
{
    GrowBuffer buffer;
    // 70000 doubles up to 131072, past what 16 bits hold.
    reserve_fresh(buffer, 70000);
    EXPECT_EQ(buffer.capacity, 131072u);
    free_buffer(buffer);
}

TEST(GrowBuffer, ImpossibleSizeIsOutOfMemoryNotALoop)
{
    // SIZE_MAX can never be reached by doubling, so the request ends the run as out of memory with
    // code 2.
    EXPECT_EXIT(
        {
            GrowBuffer buffer;
            reserve_fresh(buffer, SIZE_MAX);
        },
        testing::ExitedWithCode(2),
        testing::StrEq("dvktest error: out of memory\ndvktest aborted\n"));
}

}  // namespace
}  // namespace dvk
