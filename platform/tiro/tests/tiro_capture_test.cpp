// Capture: arming, the strike schedule, the trigger types, and where a record
// lies, checked against the struck-part model itself.
#include "tirotest.h"

#include <QProcess>
#include <QTemporaryFile>
#include <cmath>

#include "dspsimini.h"
#include "struckpart.h"

using namespace tiro;
using namespace tirotest;

namespace
{

constexpr double kRate = 51200.0;
constexpr int kB = 8192;
// 0.2f widened to double is about 0.200000003, not 0.2. The records are compared with the model by
// EXPECT_EQ, so a full scale that differs in its last digits could already break the match.
constexpr double kFs = double(0.2f); // the 0.2 V range as the library gives it, a single

class TiroCapture : public TiroTest
{
  protected:
    void SetUp() override
    {
        TiroTest::SetUp();
        // With bad_share at 0 a test starts from good parts. setPart replaces the whole file, so a
        // test that sets another key has to repeat this line in its own text.
        setPart("bad_share = 0\n");
    }
    static void setPart(const QByteArray &text) { writeHomeFile(QStringLiteral("dspsim.ini"), text); }
    static simpart::PartSettings part()
    {
        // Read from the file at each call rather than kept, so the model follows whatever setPart
        // wrote last.
        return simpart::readDspSimIni((home() + QStringLiteral("/dspsim.ini")).toStdString()).settings;
    }

    // Arms, strikes and lets the block complete.
    static void strikeAndWait(const Rig &r)
    {
        EXPECT_DONE(r.device.Arm());
        EXPECT_EQ(tirosim::strikeNow(), 1);
        // One second is longer than the longest block used with this helper: 12,288 scans at
        // 51,200 a second take 0.24 s. A larger block would need a longer step, or the state below
        // would still be 1.
        tirosim::stepClock(1.0);
        EXPECT_EQ(GET(r.device.TriggerState()), 0);
    }

    // What the model gives for the channel at place `place` from strike-relative sample `start`.
    static std::vector<float> model(std::uint64_t k, simpart::ChannelRole role, int place, double fullScale,
                                    std::int64_t start, int n)
    {
        std::vector<float> v(static_cast<size_t>(n));
        // A new part is built from the settings and the strike number k alone. The same k
        // therefore has to give the same record that the device captured, without any state passed
        // between the two.
        simpart::StruckPart(part(), k).recordVolts({kRate, fullScale, role, place}, start, v);
        return v;
    }

    // The trigger sample of strike k for a level of `level` volts on the 0.2 V range.
    static std::int64_t triggerOf(std::uint64_t k, double level)
    {
        // The search window covers samples -2 to 37 around the strike. Index 0 stands for sample
        // -2, so a level first reached at index 5 gives trigger sample 3.
        const auto v = model(k, simpart::ChannelRole::Trigger, 1, kFs, -2, 40);
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i] >= level)
                return -2 + std::int64_t(i);
        ADD_FAILURE() << "the pulse never reaches the level";
        return 0;
    }

    static std::vector<float> column(const std::vector<float> &scans, int entries, int entry)
    {
        std::vector<float> out;
        // Takes one value from each scan, with entry counted from 0: for two entries and entry 1
        // the indices are 1, 3, 5 and so on. A spare value at the end would be taken for one more
        // scan of entry 0, so callers cut it off first.
        for (size_t i = size_t(entry); i < scans.size(); i += size_t(entries))
            out.push_back(scans[i]);
        return out;
    }
};

TEST_F(TiroCapture, TriggerStateRunsFromArmThroughTheStrikeToACompleteBlock)
{
    Rig r = makeCardLikeRig(0, 9011);
    EXPECT_EQ(GET(r.device.TriggerState()), 2);
    EXPECT_EQ(GET(r.device.IsActive()), 0);
    EXPECT_DONE(r.device.Arm());
    EXPECT_EQ(GET(r.device.TriggerState()), 1);
    EXPECT_NE(GET(r.device.IsActive()), 0);
    EXPECT_EQ(tirosim::strikeNow(), 1);
    // 9,011 scans at 51,200 a second take about 176 ms from the trigger.
    tirosim::stepClock(0.150);
    // 150 ms after the strike the block is still being recorded, yet the state is 1, the same as
    // while waiting, and no partial scans are offered. The next 30 ms bring the time to 180 ms,
    // past the end of the block.
    EXPECT_EQ(GET(r.device.TriggerState()), 1);
    EXPECT_NE(GET(r.device.IsActive()), 0);
    EXPECT_EQ(GET(r.buffer.ScansAvailable()), 0);
    tirosim::stepClock(0.030);
    EXPECT_EQ(GET(r.device.TriggerState()), 0);
    EXPECT_EQ(GET(r.device.IsActive()), 0);
    EXPECT_EQ(GET(r.buffer.ScansAvailable()), 9011);

    // Disarm keeps the block; Rearm empties the buffer and waits again.
    EXPECT_DONE(r.device.Disarm());
    EXPECT_EQ(GET(r.device.TriggerState()), 0);
    EXPECT_EQ(GET(r.buffer.ScansAvailable()), 9011);
    EXPECT_DONE(r.device.Rearm());
    EXPECT_EQ(GET(r.device.TriggerState()), 1);
    EXPECT_EQ(GET(r.buffer.ScansAvailable()), 0);
    // Disarmed while waiting: idle.
    EXPECT_DONE(r.device.Disarm());
    // Disarm gives 2 here because no block was completed since the Rearm. After a complete block,
    // as above, it leaves the state at 0.
    EXPECT_EQ(GET(r.device.TriggerState()), 2);
}

TEST_F(TiroCapture, TheDelaySetsWhereTheLastBlockOfScansStarts)
{
    struct Case {
        // The delay is a percentage of the 8,192 scans read, and startAfterTrigger equals post
        // minus 8,192. For 10 that is 819 scans, so post is 9,011 and the read starts 819 scans
        // after the trigger. For -10 the 819 scans go before the trigger and post is 7,373.
        int delay, pre, post, available, startAfterTrigger;
    } cases[] = {
        {-25, 2048, 6144, 8192, -2048}, {-10, 819, 7373, 8192, -819}, {0, 0, 8192, 8192, 0},
        {10, 0, 9011, 9011, 819},       {50, 0, 12288, 12288, 4096},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.delay);
        Rig r = makeCardLikeRig(k.pre, k.post);
        strikeAndWait(r);
        EXPECT_EQ(GET(r.buffer.ScansAvailable()), k.available);
        // One value more than the read needs, which shows that a larger destination is accepted.
        // The spare is dropped with end() - 1 before the split.
        std::vector<float> scans(2 * kB + 1);
        EXPECT_EQ(GET(r.buffer.ReadScans(scans, kB)), kB);
        const std::uint64_t hit = tirosim::strikesSoFar();
        // The model counts samples from the strike and the table counts from the trigger, so the
        // trigger sample of this very strike has to be added.
        const std::int64_t start = triggerOf(hit, 0.02) + k.startAfterTrigger;
        EXPECT_EQ(column(std::vector<float>(scans.begin(), scans.end() - 1), 2, 0),
                  model(hit, simpart::ChannelRole::Trigger, 1, kFs, start, kB));
        EXPECT_EQ(column(std::vector<float>(scans.begin(), scans.end() - 1), 2, 1),
                  model(hit, simpart::ChannelRole::Response, 2, kFs, start, kB));
        if (k.startAfterTrigger < 0) {
            const int at = -k.startAfterTrigger; // the trigger scan inside the record
            EXPECT_GE(scans[size_t(2 * at)], 0.02f);
            // The scan before the trigger must lie below the level. Together with the line above
            // this pins the trigger to one exact scan: for a start of -2048 these are the values
            // at indices 4096 and 4094.
            EXPECT_LT(scans[size_t(2 * (at - 1))], 0.02f);
        }
        // The read consumes the block.
        EXPECT_EQ(GET(r.buffer.ScansAvailable()), 0);
        // With 9,011 or 12,288 scans available only the last 8,192 are handed out, and the earlier
        // ones are gone as well: a second read gets nothing.
        EXPECT_EQ(GET(r.buffer.ReadScans(scans, kB)), 0);
    }
}

TEST_F(TiroCapture, ABufferSmallerThanTheBlockKeepsTheScansThatEndIt)
{
    Rig r = makeCardLikeRig(2048, 6144, 4096);
    EXPECT_EQ(GET(r.config.PreTriggerScans()), 2048);
    strikeAndWait(r);
    EXPECT_EQ(GET(r.buffer.ScansAvailable()), 4096);
    std::vector<float> scans(2 * kB);
    // Asking for more scans than are held is no error. The read returns 4,096, and only the first
    // 2 * 4,096 values are then compared.
    EXPECT_EQ(GET(r.buffer.ReadScans(scans, kB)), 4096);
    const std::uint64_t hit = tirosim::strikesSoFar();
    scans.resize(2 * 4096);
    // The block runs from 2,048 scans before the trigger to 6,144 after it. Its last 4,096 scans
    // therefore start at 6,144 - 4,096 = 2,048 after the trigger.
    EXPECT_EQ(column(scans, 2, 1), model(hit, simpart::ChannelRole::Response, 2, kFs, triggerOf(hit, 0.02) + 2048, 4096));
}

TEST_F(TiroCapture, TheScanListOrderDecidesTheInterleavingAndAnEntryNeverEnabledReadsZeros)
{
    Rig r = makeRig(1);
    auto c1 = r.channel(1, 1), c2 = r.channel(1, 2), c3 = r.channel(1, 3);
    // The order of these calls fixes the columns: channel 3 becomes entry 0, channel 1 entry 1 and
    // channel 2 entry 2, whatever their channel numbers are.
    list(r, c3);
    list(r, c1);
    EXPECT_EQ(GET(r.scanList.Add(c2)), 0); // listed, never enabled
    for (const auto &c : {c1, c2, c3})
        setRange(c, 7);
    EXPECT_DONE(c1.SetScaleFactor(40.0));
    EXPECT_DONE(c1.SetScaleOffset(0.25));
    EXPECT_DONE(r.config.SetScanRate(float(kRate)));
    // Type 10 fires at the strike itself, so without pre-trigger scans the record starts at sample
    // 0 and the model needs no trigger search.
    selectTrigger(c1, 10, 0);
    EXPECT_DONE(r.config.SetPostTriggerScans(1000));
    strikeAndWait(r);
    std::vector<float> scans(3 * 1000);
    EXPECT_EQ(GET(r.buffer.ReadScans(scans, 1000)), 1000);
    const std::uint64_t hit = tirosim::strikesSoFar();
    EXPECT_EQ(column(scans, 3, 0), model(hit, simpart::ChannelRole::Response, 3, kFs, 0, 1000));
    auto force = model(hit, simpart::ChannelRole::Trigger, 1, kFs, 0, 1000);
    // Scaled in double and rounded to single once at the end. The comparison is exact, so rounding
    // in between could give other last digits. Channel 3 has no scale set and is compared in plain
    // volts.
    for (float &v : force)
        v = float(double(v) * 40.0 + 0.25);
    EXPECT_EQ(column(scans, 3, 1), force);
    EXPECT_EQ(column(scans, 3, 2), std::vector<float>(1000, 0.0f));
}

TEST_F(TiroCapture, ADestinationOneValueShortFailsAndIsLeftUntouched)
{
    Rig r = makeCardLikeRig(0, kB);
    strikeAndWait(r);
    // 16,383 values for a read that needs 16,384. The fill of 7.0 would show even a partly written
    // destination.
    std::vector<float> scans(2 * kB - 1, 7.0f);
    EXPECT_EQ(errorOf(r.buffer.ReadScans(scans, kB)), err::InvalidArgument);
    EXPECT_EQ(scans, std::vector<float>(2 * kB - 1, 7.0f));
    EXPECT_EQ(errorOf(r.buffer.ReadScans(scans, -1)), err::InvalidArgument);
    // The block is still there for a read that fits.
    EXPECT_EQ(GET(r.buffer.ScansAvailable()), kB);
}

TEST_F(TiroCapture, AResponseBetweenTheTwoRangesClipsOnTheSmallerOnly)
{
    setPart("bad_share = 0\nnoise = 0\nmode = 2500, 0.05, 0.15\n");
    for (int range : {8, 7}) { // 0.1 V, then 0.2 V
        SCOPED_TRACE(range);
        Rig r = makeCardLikeRig(819, 7373);
        // Only the response channel changes its range; the trigger channel stays as the rig set
        // it, so both passes trigger alike.
        setRange(r.channel(1, 2), range);
        strikeAndWait(r);
        std::vector<float> scans(2 * kB);
        EXPECT_EQ(GET(r.buffer.ReadScans(scans, kB)), kB);
        float peak = 0;
        for (float v : column(scans, 2, 1))
            peak = std::max(peak, std::fabs(v));
        const float full = range == 8 ? 0.1f : 0.2f;
        if (range == 8) {
            EXPECT_FLOAT_EQ(peak, 0.1f); // held at the converter's end
        } else {
            EXPECT_GT(peak, 0.14f);
            // On the 0.2 V range the peak has to stay below the last converter step, 0.2 * 32767 /
            // 32768 or about 0.199994 V, which shows that nothing was held at the end.
            EXPECT_LT(peak, full * 32767 / 32768);
        }
    }
}

TEST_F(TiroCapture, TypeNineFiresAtTheFirstScanAtOrAboveTheLevelInScaledUnits)
{
    for (double factor : {1.0, 10.0}) {
        SCOPED_TRACE(factor);
        Rig r = makeCardLikeRig(100, 100);
        auto trig = r.channel(1, 1);
        EXPECT_DONE(trig.SetScaleFactor(factor));
        // With a factor of 10 the level is 0.2 in scaled units. Compared with unscaled volts it
        // would lie above the 0.08 V pulse and the trigger would not fire, so the second pass
        // proves that scaling comes first.
        selectTrigger(trig, 9, float(0.02 * factor));
        strikeAndWait(r);
        std::vector<float> scans(2 * 200);
        EXPECT_EQ(GET(r.buffer.ReadScans(scans, 200)), 200);
        // With 100 pre-trigger scans the trigger scan has index 100 counted from 0. Two values a
        // scan put its trigger channel at index 200 and that of the scan before at 198.
        EXPECT_GE(scans[2 * 100], float(0.02 * factor));
        EXPECT_LT(scans[2 * 99], float(0.02 * factor));
    }
    // A level above the pulse (0.08 V on the 0.2 V range) never fires.
    Rig r = makeCardLikeRig(0, kB);
    selectTrigger(r.channel(1, 1), 9, 0.1f);
    EXPECT_DONE(r.device.Arm());
    // The strike is delivered and answers 1 although the trigger does not fire. Being struck and
    // being triggered are separate things.
    EXPECT_EQ(tirosim::strikeNow(), 1);
    tirosim::stepClock(5.0);
    EXPECT_EQ(GET(r.device.TriggerState()), 1);
    EXPECT_EQ(GET(r.buffer.ScansAvailable()), 0);
}

TEST_F(TiroCapture, TypeTenFiresAtTheStrikeAndOtherTypesNever)
{
    Rig r = makeCardLikeRig(10, 100);
    selectTrigger(r.channel(1, 1), 10, 0);
    strikeAndWait(r);
    std::vector<float> scans(2 * 110);
    EXPECT_EQ(GET(r.buffer.ReadScans(scans, 110)), 110);
    const std::uint64_t hit = tirosim::strikesSoFar();
    EXPECT_EQ(column(scans, 2, 0), model(hit, simpart::ChannelRole::Trigger, 1, kFs, -10, 110));
    EXPECT_EQ(column(scans, 2, 1), model(hit, simpart::ChannelRole::Response, 2, kFs, -10, 110));

    for (int type : {1, 8}) {
        SCOPED_TRACE(type);
        Rig o = makeCardLikeRig(0, 100);
        selectTrigger(o.channel(1, 1), type, 0);
        EXPECT_DONE(o.device.Arm());
        tirosim::strikeNow();
        tirosim::stepClock(5.0);
        EXPECT_EQ(GET(o.device.TriggerState()), 1);
    }
    // No trigger type selected on any channel: never.
    Rig none = makeRig(1);
    list(none, none.channel(1, 1));
    EXPECT_DONE(none.device.Arm());
    tirosim::strikeNow();
    tirosim::stepClock(5.0);
    EXPECT_EQ(GET(none.device.TriggerState()), 1);
}

TEST_F(TiroCapture, StrikesKeepTheirPaceFromArmAndADueOneFollowsTheNextRearm)
{
    setPart("bad_share = 0\nstrike_interval = 1.0\n");
    tirosim::setStrikes(tirosim::Strikes::Paced);
    Rig r = makeCardLikeRig(0, kB); // 160 ms from the trigger
    std::vector<float> scans(2 * kB);
    // The strike counter runs on from earlier captures, so the test counts from its present value
    // instead of assuming zero.
    const std::uint64_t k0 = tirosim::strikesSoFar();
    EXPECT_DONE(r.device.Arm()); // t = 0
    tirosim::stepClock(0.29);
    EXPECT_EQ(GET(r.device.TriggerState()), 1);
    EXPECT_EQ(tirosim::strikesSoFar(), k0);
    tirosim::stepClock(0.02); // the first strike at 0.3 s
    EXPECT_EQ(GET(r.device.TriggerState()), 1);
    EXPECT_EQ(tirosim::strikesSoFar(), k0 + 1);
    tirosim::stepClock(0.29); // 0.6 s: complete
    EXPECT_EQ(GET(r.device.TriggerState()), 0);
    EXPECT_EQ(GET(r.buffer.ReadScans(scans, kB)), kB);
    EXPECT_DONE(r.device.Rearm()); // before the next is due: the pace holds, next at 1.3 s
    tirosim::stepClock(0.69);
    EXPECT_EQ(tirosim::strikesSoFar(), k0 + 1);
    tirosim::stepClock(0.02);
    EXPECT_EQ(tirosim::strikesSoFar(), k0 + 2);
    tirosim::stepClock(0.5); // 1.81 s, complete; the strike due at 2.3 s finds the device not waiting
    EXPECT_EQ(GET(r.device.TriggerState()), 0);
    tirosim::stepClock(1.0); // 2.81 s
    EXPECT_EQ(tirosim::strikesSoFar(), k0 + 2);
    // Re-armed at 2.81 s, so the strike falls at 3.11 s, between the two steps below that end at
    // 3.10 s and 3.12 s.
    EXPECT_DONE(r.device.Rearm()); // it comes 0.3 s after this re-arm
    tirosim::stepClock(0.29);
    EXPECT_EQ(tirosim::strikesSoFar(), k0 + 2);
    EXPECT_EQ(GET(r.device.TriggerState()), 1);
    tirosim::stepClock(0.02);
    EXPECT_EQ(GET(r.device.TriggerState()), 1);
    EXPECT_EQ(tirosim::strikesSoFar(), k0 + 3);
}

TEST_F(TiroCapture, StrikesOffNeverStrikeAndARequestWithNobodyWaitingFollowsTheNextArm)
{
    Rig r = makeCardLikeRig(0, kB);
    tirosim::setStrikes(tirosim::Strikes::Off);
    EXPECT_DONE(r.device.Arm());
    // With strikes off the request answers 0 even though a device is armed and waiting.
    EXPECT_EQ(tirosim::strikeNow(), 0);
    tirosim::stepClock(10.0);
    EXPECT_EQ(GET(r.device.TriggerState()), 1);

    tirosim::setStrikes(tirosim::Strikes::OnDemand);
    EXPECT_DONE(r.device.Disarm());
    EXPECT_EQ(tirosim::strikeNow(), 0); // nobody waits: kept for the next arming
    const std::uint64_t k0 = tirosim::strikesSoFar();
    EXPECT_DONE(r.device.Arm());
    // The kept request is carried out within Arm: the counter has moved before the clock is
    // stepped.
    EXPECT_EQ(tirosim::strikesSoFar(), k0 + 1);
    tirosim::stepClock(1.0);
    EXPECT_EQ(GET(r.device.TriggerState()), 0);
}

TEST_F(TiroCapture, ThePartNumberCountsOnAcrossArmingsSoNoPartIsReplayed)
{
    Rig r = makeCardLikeRig(0, kB);
    std::vector<float> first(2 * kB), second(2 * kB);
    strikeAndWait(r);
    const std::uint64_t k1 = tirosim::strikesSoFar();
    EXPECT_EQ(GET(r.buffer.ReadScans(first, kB)), kB);
    EXPECT_DONE(r.device.Disarm());
    Rig again = makeCardLikeRig(0, kB); // a new system, as after a release
    strikeAndWait(again);
    EXPECT_EQ(tirosim::strikesSoFar(), k1 + 1);
    EXPECT_EQ(GET(again.buffer.ReadScans(second, kB)), kB);
    // The strike number feeds the model, so two strikes of parts with the same settings still
    // differ. Equal records would mean that the count had started again with the new system.
    EXPECT_NE(first, second);
}

TEST_F(TiroCapture, ArmingNeedsAScanListOfActiveModules)
{
    Rig r = makeRig(1);
    const Status empty = r.device.Arm();
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().description, QStringLiteral("The scan list is empty."));
    list(r, r.channel(1, 1));
    // Reset makes the module inactive but leaves its channel listed, so the refusal below is about
    // the module and not about an empty list.
    EXPECT_DONE(r.module.Reset());
    const Status inactive = r.device.Rearm();
    ASSERT_FALSE(inactive.ok());
    EXPECT_EQ(inactive.error().number, err::ModuleInactive);
    EXPECT_EQ(inactive.error().description, QStringLiteral("The module is not active."));
    EXPECT_EQ(GET(r.device.TriggerState()), 2);
}

// The 1038 unit set up as the program does for the default project gives
// records that the independent check of the card's records judges alike.
TEST_F(TiroCapture, LikeTheCardAGoodPartPassesAndABadPartFailsOneWindow)
{
    for (const char *kind : {"good", "bad"}) {
        SCOPED_TRACE(kind);
        setPart(QByteArray("bad_share = ") + (kind[0] == 'g' ? "0" : "1") + "\n");
        Rig r = makeCardLikeRig(0, 9011);
        strikeAndWait(r);
        std::vector<float> scans(2 * kB + 1);
        ASSERT_EQ(GET(r.buffer.ReadScans(scans, kB)), kB);
        std::vector<float> records = column(std::vector<float>(scans.begin(), scans.end() - 1), 2, 0);
        const auto response = column(std::vector<float>(scans.begin(), scans.end() - 1), 2, 1);
        // The script gets all 8,192 values of the trigger channel followed by all 8,192 of the
        // response, not interleaved scans.
        records.insert(records.end(), response.begin(), response.end());
        int overloads = 0;
        for (int e = 0; e < 2; ++e)
            for (size_t i = 0; i < size_t(kB); ++i)
                if (std::fabs(records[size_t(e) * kB + i]) >= 0.2f * 32767 / 32768)
                    overloads |= 1 << e;
        QTemporaryFile f(home() + QStringLiteral("/recordsXXXXXX.f32"));
        ASSERT_TRUE(f.open());
        f.write(reinterpret_cast<const char *>(records.data()), qint64(records.size() * sizeof(float)));
        // The script opens the file by its name while this object still holds it, so the data must
        // have left the buffer before the process starts. The file is removed when f goes out of
        // scope, after the script has ended.
        f.flush();
        QProcess py;
        py.start(QStringLiteral(ORVO_PYTHON), {QStringLiteral(LIVE_CHECK_SCRIPT), f.fileName(), QString::number(kB),
                                               QString::number(kRate), QString::number(overloads),
                                               QLatin1String(kind)});
        ASSERT_TRUE(py.waitForFinished(60000));
        EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardOutput().toStdString()
                                    << py.readAllStandardError().toStdString();
    }
}

} // namespace
