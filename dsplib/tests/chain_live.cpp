// Live measurements through the whole chain (library -> utility library ->
// kernel layer -> vexa1 -> simulated card -> DSP program model with the struck
// part), in the order the main program makes its calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "cardlink.h"
#include "dspmap/dspmap.h"
#include "dspprog.h"
#include "dspsimini.h"
#include "gorlan.h"
#include "kernel/testhook.h"
#include "struckpart.h"
#include "testsupport.h"

namespace
{

using namespace dspmap;

constexpr int32_t kN = 8192;
// The range times the ratio of setUpDefault, 20000 * 2.56. With kN samples a spectrum line is
// 51200 / 8192 = 6.25 Hz wide.
constexpr double kRate = 51200.0;

// The card, its program model and the strike counter belong to the process, not to a test, so the
// fixture puts the switches back around each test but leaves the strike number running on.
class ChainLive : public ::testing::Test
{
  protected:
    // The machine instance has to exist before its switches can be fetched, and Init32_8ch then
    // runs once for the whole suite. A failed ASSERT here leaves only this function, which is why
    // SetUp checks the pointer again.
    static void SetUpTestSuite()
    {
        kern::testhook::instance();
        model() = static_cast<dspprog::Switches *>(kern::testhook::dspMemoryClientSwitches(0));
        ASSERT_NE(model(), nullptr);
        ASSERT_EQ(Init32_8ch(), 0);
    }
    // Returns a reference to the function's static pointer, so that SetUpTestSuite can assign it
    // and the tests share the result.
    static dspprog::Switches *&model()
    {
        static dspprog::Switches *m = nullptr;
        return m;
    }
    void SetUp() override
    {
        ASSERT_NE(model(), nullptr);
        model()->strikeMode = dspprog::StrikePaced;
        model()->strikeRequests = 0;
        model()->ignoreMailbox = false;
    }
    // Runs even when an ASSERT has left the test body early, so a silenced or never-striking model
    // does not reach the next user of the card.
    void TearDown() override
    {
        model()->strikeMode = dspprog::StrikePaced;
        model()->ignoreMailbox = false;
    }

    static void writeIni(const std::string &text)
    {
        std::ofstream(orvoTestHome() + "/dspsim.ini") << text;
    }
    // Reads back the same file the model is given, so the parts the tests rebuild for comparison
    // have the settings of the simulated ones.
    static simpart::PartSettings iniSettings()
    {
        return simpart::readDspSimIni(orvoTestHome() + "/dspsim.ini").settings;
    }

    // The main program's set-up of the default project (the range restarts the
    // program, which reads dspsim.ini again).
    void setUpDefault(int16_t delay)
    {
        _SetAvgMode_VB_4(1);
        double range = 20000.0, ratio = 2.56;
        _SetFrange_VB_8(&range, &ratio);
        EXPECT_DOUBLE_EQ(range, 20000.0);
        int32_t n = kN;
        _SetBSize_VB_4(&n);
        EXPECT_EQ(n, kN);
        for (int16_t ch : {int16_t(1), int16_t(2)}) {
            // In and out: the request of 0.2 V is replaced by the full scale the gain steps reach,
            // 0.2163 V.
            double fs = 0.2;
            _SetChannel_VB_36(ch, &fs, 1.0, 1, 10.0, delay, n);
            EXPECT_NEAR(fs, 0.2163, 1e-4);
        }
        EXPECT_EQ(_SetTrig_VB_20(1, 10.0, delay, n), 0);
    }

    // StartMAV32C, then polls until a result at or below 0, as the main program.
    std::vector<int32_t> pollHit(int32_t &count)
    {
        int32_t one = 1;
        _StartMAV32C_VB_4(&one);
        // The empty-poll count must start again from 0 with each start; the tests later compare it
        // with the 4s they saw.
        EXPECT_EQ(_GetMAVGStub_VB_4(0), 0);
        std::vector<int32_t> codes;
        std::vector<float> a(kN), b(kN), c(2 * kN);
        int32_t r;
        int32_t n = kN;
        do {
            // Cleared before each poll, so the count handed back is what the last poll wrote and
            // not a leftover.
            count = 0;
            r = _GetMAVGStatus_VB_20(&n, &count, a.data(), b.data(), c.data());
            // The ending code is stored too, so the list is never empty and back() is the outcome.
            // After 400 polls without an end back() is still positive, which the callers' check
            // for 0 catches.
            codes.push_back(r);
        } while (r > 0 && codes.size() < 400);
        return codes;
    }

    std::vector<float> record(int32_t channel, int32_t &overloads)
    {
        std::vector<float> v(65536, -1.0f);
        overloads = -1;
        // EXPECT_EQ takes its arguments by reference, so overloads is compared after the call has
        // written it: the return value and the output word must agree. The -1 set before shows up
        // if the call leaves the word alone.
        EXPECT_EQ(_GetFloatArr_VB_16(channel, v.data(), kN, &overloads), overloads);
        v.resize(kN);
        return v;
    }
};

TEST_F(ChainLive, OneHitInTheMainProgramsOrderGivesTheTriggerAndResponseOfTheSameStrike)
{
    writeIni("bad_share = 0\nseed = 3\n");
    setUpDefault(-10);
    int32_t count = 0;
    const std::vector<int32_t> codes = pollHit(count);
    ASSERT_EQ(codes.back(), 0);
    EXPECT_EQ(count, 1);
    // Any number of "nothing new" around armed, then triggered, then the data.
    std::vector<int32_t> news;
    int32_t empty = 0;
    // The comma expression gives both arms an integer type; its 0 is thrown away.
    for (int32_t c : codes)
        c == 4 ? ++empty : (news.push_back(c), 0);
    EXPECT_EQ(news, (std::vector<int32_t>{2, 3, 0}));
    EXPECT_EQ(_GetMAVGStub_VB_4(0), empty) << "every empty poll is counted";

    int32_t ovT = 0, ovR = 0;
    const std::vector<float> trig = record(1, ovT);
    const std::vector<float> resp = record(2, ovR);
    EXPECT_EQ(ovT, 0);
    EXPECT_EQ(ovR, 0);
    const float full = 0.21627f;
    EXPECT_GE(trig[819], 0.1f * full * 0.999f) << "the trigger at sample 819";
    EXPECT_LT(trig[818], 0.1f * full);

    // A part is fully determined by the settings and its strike number, so the number is enough to
    // rebuild the expected records without looking at the card.
    const uint64_t k = model()->lastStrike.load();
    EXPECT_GE(k, 1u);
    const simpart::StruckPart part(iniSettings(), k);
    const simpart::ChannelSpec t{kRate, full, simpart::ChannelRole::Trigger, 1};
    // Where the rebuilt trigger signal reaches 10 % of full scale, counted in the part's own time.
    // Starting the response record 819 samples earlier lines it up with the measured one, in which
    // the trigger sits at 819.
    const auto at = part.triggerSample(t, 0.1);
    ASSERT_TRUE(at);
    std::vector<int16_t> counts(kN);
    part.recordCounts({kRate, full, simpart::ChannelRole::Response, 2}, *at - 819, counts);
    // Both ends, the two samples around the trigger and two later ones; a shift by one sample or a
    // wrong scale would show. 32767 counts stand for full scale.
    for (int s : {0, 818, 819, 900, 5000, kN - 1})
        EXPECT_NEAR(resp[size_t(s)], counts[size_t(s)] * full / 32767.0f, 1e-5f * full) << s;
}

TEST_F(ChainLive, EachArmingStrikesTheNextPartsNotTheSameOnesAgain)
{
    writeIni("seed = 11\n");
    const float full = 0.21627f;
    std::vector<std::vector<float>> responses;
    for (int arming = 1; arming <= 2; ++arming) {
        SCOPED_TRACE(arming);
        setUpDefault(-10); // restarts the program, as switching acquisition on does
        for (int hit = 1; hit <= 2; ++hit) {
            int32_t count = 0;
            ASSERT_EQ(pollHit(count).back(), 0);
            // k counts on from the start of the process, whatever the armings.
            const uint64_t k = uint64_t(2 * (arming - 1) + hit);
            // Arming 1 gives k = 1 and 2, arming 2 gives 3 and 4. This holds only if no earlier
            // test of the same process has struck a part.
            ASSERT_EQ(model()->lastStrike.load(), k);
            int32_t ov = 0;
            responses.push_back(record(2, ov));
            const simpart::StruckPart part(iniSettings(), k);
            const auto at = part.triggerSample({kRate, full, simpart::ChannelRole::Trigger, 1}, 0.1);
            ASSERT_TRUE(at);
            std::vector<int16_t> counts(kN);
            // Integer arithmetic: 10 * 8192 / 100 = 819 samples before the trigger.
            part.recordCounts({kRate, full, simpart::ChannelRole::Response, 2}, *at - 10 * kN / 100, counts);
            // Within a count or two: the full scale here is the rounded one.
            for (int i : {0, 1000, 5000})
                EXPECT_NEAR(responses.back()[size_t(i)], counts[size_t(i)] * full / 32767.0f, 3 * full / 32767) << i;
        }
    }
    // Entries 0 and 1 are the hits of the first arming, 2 and 3 those of the second, so the same
    // hit of each arming is compared.
    EXPECT_NE(responses[2], responses[0]) << "the second arming replayed the first one's part";
    EXPECT_NE(responses[3], responses[1]);
}

TEST_F(ChainLive, ModesOfThePartAreRecoveredFromGetAutoWithinALine)
{
    writeIni("bad_share = 0\nseed = 5\n");
    setUpDefault(10);
    std::vector<float> autoSpectrum(kN / 2);
    // No start and no poll come first: GetAuto has to bring about its own measurement. The strike
    // number is read after it, to name the part behind the spectrum.
    _GetAuto_VB_8(2, autoSpectrum.data());
    const simpart::StruckPart part(iniSettings(), model()->lastStrike.load());
    const double df = kRate / kN;
    for (const simpart::Mode &m : part.modes()) {
        // 500 Hz is 80 lines of 6.25 Hz on each side. The indices are not clamped, so a mode must
        // lie at least 500 Hz inside the 0 to 25600 Hz the spectrum covers.
        const int lo = int((m.frequency - 500) / df), hi = int((m.frequency + 500) / df);
        int best = lo;
        for (int i = lo; i <= hi; ++i)
            if (autoSpectrum[size_t(i)] > autoSpectrum[size_t(best)])
                best = i;
        EXPECT_LE(std::abs(best * df - m.frequency), df) << m.frequency;
        EXPECT_GT(autoSpectrum[size_t(best)], 0.0f);
    }
}

TEST_F(ChainLive, WithoutStrikesThePollSaysNothingNewAndASilentProgramGivesZerosNeverData)
{
    writeIni("bad_share = 0\n");
    setUpDefault(10);
    // Set after the set-up and before the start, so that no strike can complete the measurement
    // polled below.
    model()->strikeMode = dspprog::StrikeNever;
    int32_t one = 1;
    _StartMAV32C_VB_4(&one);
    int32_t n = kN, count = -1;
    std::vector<float> a(kN), b(kN), c(2 * kN);
    int armed = 0, nothing = 0;
    for (int i = 0; i < 30; ++i) {
        const int32_t r = _GetMAVGStatus_VB_20(&n, &count, a.data(), b.data(), c.data());
        ASSERT_TRUE(r == 4 || r == 2) << r;
        (r == 2 ? armed : nothing)++;
    }
    // Armed is news once; the other 29 of the 30 polls answer 4, and the stub's counter must have
    // counted just those.
    EXPECT_EQ(armed, 1);
    EXPECT_EQ(_GetMAVGStub_VB_4(0), nothing);

    // A program that no longer answers: the time block gives up after its bound.
    model()->ignoreMailbox = true;
    // Filled with 7 so that the zeros checked below can only come from the call.
    std::vector<float> v(kN, 7.0f);
    int32_t ov = -1;
    const int64_t t0 = gorlan::steadyMs();
    _GetFloatArr_VB_16(2, v.data(), kN, &ov);
    EXPECT_LT(gorlan::steadyMs() - t0, 3000);
    for (float x : v)
        ASSERT_EQ(x, 0.0f);
}

// The default project's limits, recomputed by an independent reader of the
// records: each search range's peak against its position window and 0..1.0.
TEST_F(ChainLive, DefaultProjectsSetUpGivesFourPassesForAGoodPartAndOneFailForABadPart)
{
    // A seed whose first strike is good and whose second is bad.
    simpart::PartSettings s;
    uint64_t seed = 1;
    for (; seed < 1000; ++seed) {
        s.seed = seed;
        if (!simpart::StruckPart(s, 1).bad() && simpart::StruckPart(s, 2).bad())
            break;
    }
    // Names only the seed, so the strikes match the search above as long as the other settings
    // come to the defaults of PartSettings.
    writeIni("seed = " + std::to_string(seed) + "\n");
    setUpDefault(10); // the default project's trigger delay
    const std::string dir = orvoTestHome();
    for (int hit = 1; hit <= 2; ++hit) {
        int32_t count = 0;
        ASSERT_EQ(pollHit(count).back(), 0);
        // The search chose strikes 1 and 2, so the count must start from nothing: an earlier
        // strike in this process would shift good and bad.
        ASSERT_EQ(model()->lastStrike.load(), uint64_t(hit));
        int32_t ovT = 0, ovR = 0;
        const std::vector<float> trig = record(1, ovT);
        const std::vector<float> resp = record(2, ovR);
        const std::string file = dir + "/hit" + std::to_string(hit) + ".f32";
        std::ofstream out(file, std::ios::binary);
        // Raw floats in the machine's byte order without a header: 32768 bytes of trigger, then
        // 32768 of response.
        out.write(reinterpret_cast<const char *>(trig.data()), std::streamsize(trig.size() * 4));
        out.write(reinterpret_cast<const char *>(resp.data()), std::streamsize(resp.size() * 4));
        // Closed before the script starts, or it could read a file whose tail is still in the
        // stream's buffer.
        out.close();

        const std::string cmd = std::string(ORVO_PYTHON) + " " + LIVE_CHECK_SCRIPT + " " + file + " " +
                                std::to_string(kN) + " " + std::to_string(kRate) + " " + std::to_string(ovR) +
                                " " + (hit == 1 ? "good" : "bad");
        FILE *p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string text;
        char buf[256];
        // Reads to the end of the output before pclose, so the script cannot block on a full pipe
        // while the test waits for it.
        while (fgets(buf, sizeof buf, p))
            text += buf;
        const int rc = pclose(p);
        std::printf("%s", text.c_str());
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << text;
    }
}

} // namespace

namespace
{

TEST_F(ChainLive, ArmThenSingleSamplesTheHammerTestAndTheCrossSpectrum)
{
    writeIni("bad_share = 0\nseed = 11\n");
    setUpDefault(-10);
    SetCurrentChannel(1, 2, 0);
    EXPECT_EQ(Arm(), 0);
    const float level = 0.1f * 0.21627f;
    EXPECT_GE(GetFloatExcel(1, 819), level * 0.999f);
    EXPECT_LT(GetFloatExcel(1, 818), level);
    EXPECT_EQ(Getoverloads(), 0);

    // The current pair's first channel is the trigger: the force pulse lies
    // just after sample 819, the rest is noise.
    std::vector<float> data(kN);
    // The window 810..900 holds the pulse at 819, so nothing is left to count as a second impact.
    // The next call's window 0..5 does not, and the same pulse is found outside it.
    EXPECT_EQ(IsDoubleHammerFound(900, 810, 0.02f, -0.02f, kN, 1, data.data()), 0) << "only the main impact";
    EXPECT_EQ(IsDoubleHammerFound(5, 0, 0.02f, -0.02f, kN, 2, data.data()), 1) << "an impact outside the window";

    // Cross-spectrum of pair 0 of the table ({1, 2}): its largest line in the
    // first search range is the part's first mode.
    std::vector<float> cross(kN);
    GetSyx(0, cross.data());
    const simpart::StruckPart part(iniSettings(), model()->lastStrike.load());
    const double df = kRate / kN;
    int best = int(1000 / df);
    for (int i = best; i <= int(4000 / df); ++i)
        if (std::hypot(cross[size_t(2 * i)], cross[size_t(2 * i + 1)]) >
            std::hypot(cross[size_t(2 * best)], cross[size_t(2 * best + 1)]))
            best = i;
    EXPECT_LE(std::abs(best * df - part.modes()[0].frequency), df);
}

} // namespace
