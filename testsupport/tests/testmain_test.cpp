// The shared main promises each binary a private program folder and replay block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testsupport.h"

TEST(TestMain, GivesAFreshProgramFolderAndReplayBlockName)
{
    const char *home = std::getenv("ORVO_HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(orvoTestHome(), home);
    EXPECT_TRUE(std::filesystem::is_directory(home));
    EXPECT_TRUE(std::filesystem::is_empty(home));

    const char *thist = std::getenv("ORVO_THIST");
    ASSERT_NE(thist, nullptr);
    EXPECT_EQ(std::string(thist).rfind("/thist-", 0), 0u);
    EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), "offscreen");
}
