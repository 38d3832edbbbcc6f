// The current directory as the platform gives it, and the buffer rules.
#include "lib/paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace dvk {
namespace {

TEST(Getcwd, FillsABufferThatFitsExactlyAndRefusesOneByteLess)
{
    std::string expected = std::filesystem::current_path().string();
    std::vector<char> buffer(expected.size() + 1, 'x');

    platform::set_last_error(EINVAL);
    EXPECT_EQ(getcwd(buffer.data(), buffer.size()), buffer.data());
    EXPECT_STREQ(buffer.data(), expected.c_str());
    EXPECT_EQ(platform::last_error(), 0);

    EXPECT_EQ(getcwd(buffer.data(), buffer.size() - 1), nullptr);
    EXPECT_EQ(platform::last_error(), ERANGE);
    EXPECT_EQ(getcwd(buffer.data(), 0), nullptr);
    EXPECT_EQ(platform::last_error(), ERANGE);
}

TEST(Getcwd, WithoutABufferReturnsAHeapCopyWithinTheSize)
{
    std::string expected = std::filesystem::current_path().string();

    char* copy = getcwd(nullptr, expected.size() + 1);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, expected.c_str());
    std::free(copy);

    EXPECT_EQ(getcwd(nullptr, expected.size()), nullptr);
    EXPECT_EQ(platform::last_error(), ERANGE);
}

}  // namespace
}  // namespace dvk
