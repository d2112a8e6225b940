// One test each of a good and a bad part through arming, the resumable poll,
// the data fill and the limit evaluation, on the default project, with a card
// double that renders the records of the struck-part model as the simulated
// card delivers them (16-bit converter at the reachable full scale, the record
// placed by the pre-trigger word). This pins our scaling against the model's
// defaults without the live library.
#include "acq_default_project.h"
#include "acquisition.h"
#include "datafill.h"
#include "dsplibrary_fake.h"
#include "limitcheck.h"
#include "mainwindow_fake.h"
#include "messages_fake.h"
#include "struckpart.h"

#include <gtest/gtest.h>

namespace
{

class ModelCard : public DspLibraryFake
{
  public:
    explicit ModelCard(double badShare)
    {
        settings.badShare = badShare;
        fullScaleReached = 0.2163; // what the card reaches for 0.2 V
    }
    DspResult StartMAV32C(qint32 &averages) override
    {
        ++k;
        polls = 0;
        return DspLibraryFake::StartMAV32C(averages);
    }
    DspResult GetMAVGStatus(qint32 &blockSize, qint32 &count, float *, float *, float *) override
    {
        calls << QStringLiteral("GetMAVGStatus(%1)").arg(blockSize);
        // Nothing new twice, armed, triggered, then the data.
        static const qint32 sequence[] = {4, 4, 2, 3, 0};
        DspResult r;
        r.value = sequence[std::min(polls++, 4)];
        count = r.value == 0 ? 1 : 0;
        return r;
    }
    DspResult SetChannel(qint16 channel, double &fullScale, double sensitivity, qint16 triggerChannel,
                         double level, qint16 delay, qint32 blockSize) override
    {
        levelFraction = level / 100.0;
        preTrigger = qint32(delay * blockSize / 100);
        return DspLibraryFake::SetChannel(channel, fullScale, sensitivity, triggerChannel, level, delay,
                                          blockSize);
    }
    DspResult GetFloatArr(qint32 channel, float *buffer, qint32 n, qint32 &overloads) override
    {
        calls << QStringLiteral("GetFloatArr(%1, %2)").arg(channel).arg(n);
        const simpart::StruckPart hit(settings, k);
        const double rate = 20000.0 * 2.56;
        const simpart::ChannelSpec trig{rate, fullScaleReached, simpart::ChannelRole::Trigger, 1};
        const simpart::ChannelSpec channelSetup{
            rate, fullScaleReached,
            channel == 1 ? simpart::ChannelRole::Trigger : simpart::ChannelRole::Response, int(channel)};
        const auto at = hit.triggerSample(trig, levelFraction);
        const std::int64_t start = simpart::recordStart(at.value_or(0), preTrigger);
        overloads = hit.recordVolts(channelSetup, start, std::span<float>(buffer, std::size_t(n))) ? 1 : 0;
        lastBad = hit.bad();
        return {};
    }

    simpart::PartSettings settings;
    std::uint64_t k = 0;
    int polls = 0;
    double levelFraction = 0.1;
    qint32 preTrigger = 0;
    bool lastBad = false;
};

// One run: arm, poll until the hit, fill, evaluate.
qint16 runOneTest(AppState &s, ModelCard &card)
{
    MainWindowFake win;
    FakeMessageService msgs;
    ScopedMessageService scoped(msgs);
    Acquisition acq(s, card, win);
    DataFill fill(s, card, win);
    LimitViewFake view;
    qint16 ok = BoolNo;
    acq.InitHardware(ok);
    EXPECT_EQ(ok, BoolYes);
    PollOutcome o;
    int steps = 0;
    while ((o = acq.PollDsp()) == PollOutcome::Pending && ++steps < 100) {
    }
    EXPECT_EQ(o, PollOutcome::Hit);
    fill.FillDataArrays();
    s.DataReady = BoolNo;
    CheckLimits(s, view);
    EXPECT_TRUE(msgs.calls.isEmpty());
    return s.TestPassed;
}

TEST(AcqChain, GoodPartPassesAndBadPartFailsOnTheDefaultProject)
{
    for (double share : {0.0, 1.0}) {
        SCOPED_TRACE(share);
        AppState s;
        setupDefaultProject(s);
        ModelCard card(share);
        for (int test = 0; test < 3; ++test) {
            const qint16 passed = runOneTest(s, card);
            EXPECT_EQ(card.lastBad, share == 1.0);
            EXPECT_EQ(passed, yesNo(share == 0.0)) << "test " << test;
            EXPECT_EQ(s.Overload, BoolNo);
            for (int k = 1; k <= 4; ++k) {
                const float a = s.TestResult.Limits.Amplitude(2, k);
                if (share == 0.0) {
                    EXPECT_GT(a, 0.2f) << k;
                    EXPECT_LT(a, 0.8f) << k;
                }
            }
        }
    }
}

} // namespace
