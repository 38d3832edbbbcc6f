// Checked and tracked memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "lib/buffers.h"
#include "lib/memory.h"
#include "lib/records.h"

namespace dvk {
namespace {

TEST(TrackedMemory, SweepLeavesPlainBlocksAlone)
{
    release_tracked();
    release_tracked();  // an empty list sweeps harmlessly, twice
    char* plain = copy_string("plain");
    GrowBuffer buffer;
    set_buffer(buffer, "buffer");
    for (int i = 0; i < 100; ++i) copy_string_tracked("per file");
    release_tracked();
    EXPECT_STREQ(plain, "plain");
    EXPECT_STREQ(buffer.data, "buffer");
    free_checked(plain);
    free_buffer(buffer);
}

TEST(TrackedMemory, FreeingOneBlockKeepsTheOthers)
{
    char* first = copy_string_tracked("first");
    char* second = copy_string_tracked("second");
    char* third = copy_string_tracked("third");
    free_tracked_block(second);
    EXPECT_STREQ(first, "first");
    EXPECT_STREQ(third, "third");
    // A block that is not in the list is left alone.
    char* stranger = copy_string("stranger");
    free_tracked_block(stranger);
    EXPECT_STREQ(stranger, "stranger");
    free_checked(stranger);
    release_tracked();
}

TEST(TrackedMemory, CopiesAndEnvironment)
{
    char* empty = copy_string("");
    EXPECT_STREQ(empty, "");
    free_checked(empty);

    unsetenv("DVK_TEST_UNSET");
    EXPECT_EQ(copy_environment("DVK_TEST_UNSET"), nullptr);
    setenv("DVK_TEST_EMPTY", "", 1);
    char* value = copy_environment("DVK_TEST_EMPTY");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "");
    free_checked(value);
}

TEST(TrackedMemory, FailedRequestIsFatal)
{
    // The sanitizer build's allocator may warn first; the message ends the output.
    const auto message = testing::EndsWith("dvktest error: out of memory\ndvktest aborted\n");
    EXPECT_EXIT(allocate_checked(SIZE_MAX - 16), testing::ExitedWithCode(2), message);
    EXPECT_EXIT(allocate_tracked(SIZE_MAX - 16), testing::ExitedWithCode(2), message);
}

TEST(TrackedMemory, NewHandlerIsTheSameFatalError)
{
    // Installed before main, in this program as in every other.
    const std::new_handler handler = std::get_new_handler();
    ASSERT_NE(handler, nullptr);
    EXPECT_EXIT(handler(), testing::ExitedWithCode(2),
                testing::StrEq("dvktest error: out of memory\ndvktest aborted\n"));
}

TEST(TrackedMemory, FailedRequestOfAContainerIsFatal)
{
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer's operator new reports a failed request itself and
    // never calls the handler.
    GTEST_SKIP() << "operator new belongs to AddressSanitizer";
#else
    const auto message = testing::StrEq("dvktest error: out of memory\ndvktest aborted\n");
    EXPECT_EXIT(
        {
            std::vector<char> huge;
            huge.reserve(huge.max_size());
        },
        testing::ExitedWithCode(2), message);
    EXPECT_EXIT(std::string(SIZE_MAX / 8, 'x'), testing::ExitedWithCode(2), message);
#endif
}

TEST(TrackedMemory, TrackedRecordsStartNeutral)
{
    auto* delta = allocate_tracked_record<Delta>();
    EXPECT_EQ(delta->number, nullptr);
    EXPECT_EQ(delta->branches, nullptr);
    EXPECT_EQ(delta->phrases.length, 0u);
    EXPECT_EQ(delta->selected, 0);
    release_tracked();
}

}  // namespace
}  // namespace dvk
