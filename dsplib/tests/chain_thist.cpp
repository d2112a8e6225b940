// A recording through the whole chain: the library's recorder over the
// utility library, the kernel layer, vexa1 and the simulated card, whose DSP
// program model streams the struck part.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "cardlink.h"
#include "dspmap/dspmap.h"
#include "gorlan.h"
#include "rig.h"
#include "testsupport.h"
#include "thistrec.h"
#include "thistshm.h"

namespace
{

using namespace dspmap;

TEST(ChainRecording, FreeRunFileOfTheSizeAndHeaderTheRecorderPromises)
{
    // Made before the first library call, since making it clears the fault switches; it lives to
    // the end of the test.
    std::unique_ptr<gorlan::test::Rig> rig(gorlan::test::makeRig());
    ASSERT_EQ(Init32_8ch(), 0);
    constexpr int kN = 4096; // 80 ms a block: ten blocks hold the first strike at 0.3 s
    rig->poke(kBlockSize, kN);
    // Must agree with the block size: 2 to the 12th is 4096.
    rig->poke(kLog2BlockSize, 12);
    rig->poke(kAdcRate, 51200);
    rig->poke(kDecimation, 0);
    rig->poke(kTriggerChannel, 0);
    for (int i = 0; i < 8; ++i) {
        // Card memory is written as 32-bit words, so the float goes in by its bit pattern, one
        // word of 4 bytes per channel.
        rig->poke(kScales + 4 * i, std::bit_cast<uint32_t>(1.0f / 32768));
        rig->poke(kFullScales + 4 * i, std::bit_cast<uint32_t>(1.0f));
    }
    const std::string file = orvoTestHome() + "/chain.thi";
    int32_t records = 10, capacity = 4, channels = 2;
    float scales[8];
    ASSERT_EQ(StartThist(&records, const_cast<char *>(file.c_str()), &capacity, scales, &channels), 0);
    // Gives up after 10000 sleeps of a millisecond, far more than the 0.8 s that ten blocks last.
    for (int i = 0; i < 10000 && gorlan::thistRecording(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(gorlan::thistRecording());
    _ThistFree_VB_0();

    struct stat st {
    };
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // A header of 68 bytes, then 10 records of 4096 samples for 2 channels at 2 bytes: 68 + 163840
    // = 163908.
    EXPECT_EQ(st.st_size, off_t(68 + 10 * kN * 2 * 2));
    int32_t got = 0, n = 0, c = 0, analysis[3];
    char id[16];
    ASSERT_EQ(OpenThist(&got, const_cast<char *>(file.c_str()), &n, analysis, &c, id), 0);
    EXPECT_EQ(got, 10);
    EXPECT_EQ(n, kN);
    EXPECT_EQ(c, 2);
    float peak = 0;
    std::vector<float> out(kN);
    for (int32_t r = 0; r < 10; ++r) {
        int32_t rec = r, ch = 2;
        // Success is nonzero here, unlike OpenThist's 0. Records count from 0 and channels from 1,
        // so 2 is the response.
        ASSERT_NE(ReadThist(&rec, nullptr, nullptr, out.data(), &ch), 0);
        for (float v : out)
            peak = std::max(peak, std::abs(v));
    }
    EXPECT_GT(peak, 0.01f) << "the part rings in the recording";
    CloseThist();
    // Closes the card while the rig still exists; the rig goes at the end of the scope.
    gorlan::DspClose();
}

} // namespace
