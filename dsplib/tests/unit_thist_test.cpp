// The shared block: its size and name, and the rule that only the first
// mapping of a name clears it (all of it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "thistshm.h"

namespace
{

using namespace gorlan;

struct TempName {
    std::string name = "/thist-unit-" + std::to_string(getpid());
    ~TempName() { shm_unlink(name.c_str()); }
};

TEST(ThistBlock, ProcessBlockUsesTheNameFromTheEnvironment)
{
    ASSERT_NE(std::getenv("ORVO_THIST"), nullptr);
    EXPECT_STREQ(thistName(), std::getenv("ORVO_THIST"));
    EXPECT_TRUE(thistIsShared());
    EXPECT_EQ(thist().ReplayState, 0);
}

TEST(ThistBlock, OnlyTheFirstMappingClearsAndLaterOnesSeeItsWords)
{
    TempName n;
    {
        ThistMapping a(n.name);
        ASSERT_TRUE(a.shared());
        EXPECT_TRUE(a.cleared());
        a.block()->ReplayState = 3;
        a.block()->Count = 10;
        std::strcpy(a.block()->FileName, "rec.thi");
        a.block()->Work[8][32767] = 1.5f; // the last word of the layout is mapped
        {
            ThistMapping b(n.name); // a still holds it: no clearing
            ASSERT_TRUE(b.shared());
            EXPECT_FALSE(b.cleared());
            EXPECT_EQ(b.block()->ReplayState, 3);
            EXPECT_STREQ(b.block()->FileName, "rec.thi");
            b.block()->Step = 2;
        }
        EXPECT_EQ(a.block()->Step, 2);
    }
    // Nobody holds it any more: the next mapping is the first again.
    ThistMapping c(n.name);
    EXPECT_TRUE(c.cleared());
    EXPECT_EQ(c.block()->ReplayState, 0);
    EXPECT_EQ(c.block()->FileName[0], 0);
    EXPECT_EQ(c.block()->Count, 0); // the whole block, as a new one would be
    EXPECT_EQ(c.block()->Work[8][32767], 0.0f);
}

TEST(ThistBlock, AnUnusableNameFallsBackToAPrivateZeroedBlock)
{
    ThistMapping m("/no/such/dir/thist");
    EXPECT_FALSE(m.shared());
    ASSERT_NE(m.block(), nullptr);
    EXPECT_EQ(m.block()->ReplayState, 0);
}

} // namespace
