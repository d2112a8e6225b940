// The card scenarios through the whole chain.
#define CARD_SCENARIO ChainScenario
#include "scenarios.inc"

#include "kernel/testhook.h"

namespace
{

// An empty socket: the driver makes no device, the utility library gives handle
// 0, and the library keeps trying while reads answer all ones.
TEST(ChainAbsentCard, ShowsAsAllOnesNeverAsAHang)
{
    kern::testhook::instance();
    sim::DspCardSwitches *card = kern::testhook::dspCardSwitches(0);
    ASSERT_NE(card, nullptr);
    card->absent = true; // before the drivers start at the first open
    EXPECT_EQ(CallDo32(dspmap::CmdApplyChannels), -3);
    EXPECT_EQ(gorlan::cardHandle(), 0u);
    EXPECT_EQ(Init32(), -2) << "the memory test reads all ones";
    EXPECT_EQ(Init32_8ch(), -2);
    EXPECT_EQ(GetDo32Status(), -1) << "the message word reads all ones";
}

} // namespace
