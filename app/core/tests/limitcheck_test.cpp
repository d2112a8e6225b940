// Limit evaluation: search ranges, peak types, pass and fail windows, time
// windows, the numeric hazards, the flags and colours of a test.
#include "acq_testutil.h"
#include "limitcheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{

constexpr std::uint32_t kGreen = 0x00FF00, kRed = 0x0000FF;

class LimitTest : public ::testing::Test
{
  protected:
    LimitTest()
    {
        setupSmallProject(s, 2); // channels 2 and 3 respond
        s.Project.Acq.AnalysisFreq = 20000.0;
        s.FreqResolution = 6.25f; // 20,000 x 2.56 / 8,192
        window(2, 1, 2200, 2800, 2360, 2640);
    }
    // A pass window on the spectrum with amplitude limits 0..1.
    void window(int ch, int k, float lo, float hi, float xl, float xh, float yl = 0, float yh = 1)
    {
        auto &l = s.Project.Limits;
        s.Project.Prefs.LimitEnabled(ch, k) = 1;
        // Type 0 passes a peak inside the limits and type 1 fails it; in a time window type 2
        // searches the whole record.
        s.Project.Prefs.LimitType(ch, k) = 0;
        // 1 searches the spectrum, 0 the time record; the same range and limit fields then hold Hz
        // or seconds.
        l.XAxis(ch, k) = 1;
        // 0 looks for the maximum and 1 for the minimum.
        l.PeakType(ch, k) = 0;
        l.XRange(ch, k, 1) = lo;
        l.XRange(ch, k, 2) = hi;
        l.XLimit(ch, k, 1) = xl;
        l.XLimit(ch, k, 2) = xh;
        l.YLimit(ch, k, 1) = yl;
        l.YLimit(ch, k, 2) = yh;
    }

    AppState s;
    LimitViewFake view;
};

// One row of the table: setup changes only what differs from the fixture's window, and the other
// fields are what CheckLimits must leave behind.
struct Case {
    const char *name;
    std::function<void(AppState &)> setup;
    bool pass;
    float position;
    float amplitude;
    int marker; // spectrum (or time, for time windows) marker point; -1 = not moved
    bool time = false;
};

TEST_F(LimitTest, WindowCases)
{
    // The inner function captures line and value by copy, because it runs long after spike has
    // returned.
    auto spike = [](int line, float v) { return [=](AppState &a) { a.Spectrum(line, 2) = v; }; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"peak inside the pass window", spike(400, 0.5f), true, 2500.0f, 0.5f, 399},
        {"peak left of the pass window", spike(370, 0.5f), false, 2312.5f, 0.5f, 369},
        {"peak above the pass window", spike(400, 1.5f), false, 2500.0f, 1.5f, 399},
        {"peak on the low bound passes",
         [](AppState &a) {
             a.Spectrum(400, 2) = 0.5f;
             // Puts the low limit exactly on the peak, 400 x 6.25 = 2500 Hz: the bounds of a pass
             // window belong to it.
             a.Project.Limits.XLimit(2, 1, 1) = 2500.0f;
         },
         true, 2500.0f, 0.5f, 399},
        {"peak inside a fail window",
         [](AppState &a) {
             a.Spectrum(400, 2) = 0.5f;
             a.Project.Prefs.LimitType(2, 1) = 1;
         },
         false, 2500.0f, 0.5f, 399},
        {"peak on a fail window's bound passes",
         [](AppState &a) {
             a.Spectrum(400, 2) = 0.5f;
             a.Project.Prefs.LimitType(2, 1) = 1;
             // The same coincidence in a fail window: its bounds do not belong to it, so a peak on
             // the edge passes.
             a.Project.Limits.XLimit(2, 1, 1) = 2500.0f;
         },
         true, 2500.0f, 0.5f, 399},
        {"minimum peak: the dip is the point",
         [](AppState &a) {
             for (int i = 352; i <= 448; ++i)
                 a.Spectrum(i, 2) = 0.8f;
             a.Spectrum(410, 2) = 0.1f;
             a.Project.Limits.PeakType(2, 1) = 1;
         },
         true, 2562.5f, 0.1f, 409},
        {"other peak type: passes, stores the maximum, marker at the minimum",
         [](AppState &a) {
             for (int i = 352; i <= 448; ++i)
                 a.Spectrum(i, 2) = 0.8f;
             a.Spectrum(360, 2) = 5.0f;
             a.Spectrum(420, 2) = 0.1f;
             a.Project.Limits.PeakType(2, 1) = 2;
         },
         true, 2250.0f, 5.0f, 419},
        {"equal values: the lowest line keeps the extremum",
         [](AppState &a) {
             a.Spectrum(380, 2) = 0.5f;
             a.Spectrum(400, 2) = 0.5f;
             a.Project.Limits.XLimit(2, 1, 1) = 2300.0f;
         },
         true, 2375.0f, 0.5f, 379},
        {"search edges round halves to even: 352.5 -> 352 is in, 448.5 -> 448 keeps 449 out",
         [](AppState &a) {
             a.Project.Limits.XRange(2, 1, 1) = 2203.125f;
             a.Project.Limits.XRange(2, 1, 2) = 2803.125f;
             a.Project.Limits.XLimit(2, 1, 1) = 0;
             a.Project.Limits.XLimit(2, 1, 2) = 3000;
             a.Spectrum(351, 2) = 0.95f;
             a.Spectrum(352, 2) = 0.9f;
             a.Spectrum(353, 2) = 0.6f;
             a.Spectrum(449, 2) = 0.99f;
         },
         true, 2200.0f, 0.9f, 351},
        {"a search range below line 2 is empty: the maximum stays -1e9",
         [](AppState &a) {
             a.Project.Limits.XRange(2, 1, 1) = 0;
             a.Project.Limits.XRange(2, 1, 2) = 6.0f;
             a.Spectrum(1, 2) = 0.5f;
         },
         false, 0.0f, -1e9f, 0},
        {"an empty range in a fail window passes",
         [](AppState &a) {
             a.Project.Limits.XRange(2, 1, 2) = 6.0f;
             a.Project.Prefs.LimitType(2, 1) = 1;
         },
         true, 0.0f, -1e9f, 0},
        {"the range is cut at the last kept line",
         [](AppState &a) {
             a.Project.Limits.XRange(2, 1, 2) = 30000.0f;
             a.Project.Limits.XLimit(2, 1, 2) = 30000.0f;
             a.Spectrum(3199, 2) = 0.7f;
             a.Spectrum(3200, 2) = 0.9f;
         },
         true, 19993.75f, 0.7f, 3198},
        {"non-finite lines count as 0",
         [=](AppState &a) {
             a.Spectrum(390, 2) = nan;
             a.Spectrum(395, 2) = inf;
             a.Spectrum(400, 2) = 0.5f;
         },
         true, 2500.0f, 0.5f, 399},
        {"a non-number search range is empty",
         [=](AppState &a) {
             a.Project.Limits.XRange(2, 1, 1) = nan;
             a.Spectrum(400, 2) = 0.5f;
         },
         false, 0.0f, -1e9f, 0},
        {"a zero frequency resolution searches nothing",
         [](AppState &a) {
             // Bounds in Hz cannot be turned into line numbers with a resolution of 0, so the
             // outcome is that of an empty range.
             a.FreqResolution = 0;
             a.Spectrum(400, 2) = 0.5f;
         },
         false, 0.0f, -1e9f, 0},
        // Time windows: T = 8192 / 51,200 = 0.16 s; 0.01..0.05 s = samples 512..2560.
        {"time window on a spike",
         [](AppState &a) {
             a.Project.Limits.XAxis(2, 1) = 0;
             a.Project.Limits.XRange(2, 1, 1) = 0.01f;
             a.Project.Limits.XRange(2, 1, 2) = 0.05f;
             a.Project.Limits.XLimit(2, 1, 1) = 0.019f;
             a.Project.Limits.XLimit(2, 1, 2) = 0.02f;
             // Sample 1000 lies at 1000 / 51,200 = 0.01953125 s, within the narrow limits 0.019 to
             // 0.02.
             a.TimeData(1000, 2) = 0.7f;
             a.TimeData(3000, 2) = 0.9f; // outside the range
         },
         true, 0.01953125f, 0.7f, 999, true},
        {"time window, negative spike as minimum",
         [](AppState &a) {
             a.Project.Limits.XAxis(2, 1) = 0;
             a.Project.Limits.PeakType(2, 1) = 1;
             a.Project.Limits.XRange(2, 1, 1) = 0.01f;
             a.Project.Limits.XRange(2, 1, 2) = 0.05f;
             a.Project.Limits.XLimit(2, 1, 1) = 0.0f;
             a.Project.Limits.XLimit(2, 1, 2) = 0.1f;
             // The low amplitude limit must go below zero, or the dip of -0.4 would fail the
             // default range 0 to 1.
             a.Project.Limits.YLimit(2, 1, 1) = -1.0f;
             a.TimeData(2000, 2) = -0.4f;
         },
         true, 0.0390625f, -0.4f, 1999, true},
        {"time window, other limit type: the whole record from sample 2",
         [](AppState &a) {
             a.Project.Limits.XAxis(2, 1) = 0;
             // The fixture's range of 2200 to 2800 is still set and would be far outside a 0.16 s
             // record, but this type does not use it. The last sample, 8192, is found at 0.16 s.
             a.Project.Prefs.LimitType(2, 1) = 2;
             a.Project.Limits.XLimit(2, 1, 1) = 0.0f;
             a.Project.Limits.XLimit(2, 1, 2) = 0.2f;
             a.TimeData(1, 2) = 0.95f; // sample 1 is never searched
             a.TimeData(8192, 2) = 0.6f;
         },
         true, 0.16f, 0.6f, 8191, true},
        {"time window with nothing above the start value: marker stays",
         [](AppState &a) {
             a.Project.Limits.XAxis(2, 1) = 0;
             // No sample exceeds the start value 1, so that value is stored as the amplitude with
             // position 0. The window fails because 0 is outside the limits 2360 to 2640.
             a.Project.Channels.MaxY(2) = -1.0; // start values: max 1, min -1
             a.Project.Limits.XRange(2, 1, 1) = 0.01f;
             a.Project.Limits.XRange(2, 1, 2) = 0.05f;
         },
         false, 0.0f, 1.0f, -1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh state for each case, so that no spectrum line or setting carries over to the
        // next.
        AppState a;
        setupSmallProject(a, 2);
        // The resolution is not part of the project copied below, and it must be set before the
        // case's setup, which may replace it with 0.
        a.FreqResolution = 6.25f;
        // the fixture's window 1 on channel 2
        a.Project = s.Project;
        // Must follow the project copy, which would otherwise wipe out the limits the case has
        // changed.
        c.setup(a);
        LimitViewFake v;
        CheckLimits(a, v);
        // With a single enabled window, the verdicts of window, channel and test must agree.
        EXPECT_EQ(a.TestResult.Limits.LimitPass(2, 1), yesNo(c.pass));
        EXPECT_EQ(a.TestPassed, yesNo(c.pass));
        EXPECT_EQ(a.ChannelPass(2), yesNo(c.pass));
        EXPECT_FLOAT_EQ(a.TestResult.Limits.Position(2, 1), c.position);
        EXPECT_FLOAT_EQ(a.TestResult.Limits.Amplitude(2, 1), c.amplitude);
        EXPECT_EQ(c.time ? v.timeMarker[1] : v.spectrumMarker[1], c.marker);
        // Row 1 belongs to channel 2; column 1 is its window 1 and column 0 its channel label.
        EXPECT_EQ(v.cell(1, 1), c.pass ? kGreen : kRed);
        EXPECT_EQ(v.cell(1, 0), c.pass ? kGreen : kRed);
    }
}

TEST_F(LimitTest, DisabledWindowsPassUntouchedAndUnusedChannelsAreSkipped)
{
    s.Project.Prefs.LimitEnabled(2, 1) = 2; // only exactly 1 enables
    // Stale numbers from an earlier test: a disabled window must reset them to 0, not leave them
    // to be read as a result.
    s.TestResult.Limits.Position(2, 1) = 7;
    s.TestResult.Limits.Amplitude(2, 1) = 7;
    s.Project.Channels.ChanType(3) = QStringLiteral("U");
    s.ChannelPass(3) = BoolNo;
    CheckLimits(s, view);
    EXPECT_EQ(s.TestResult.Limits.Position(2, 1), 0.0f);
    EXPECT_EQ(s.TestResult.Limits.Amplitude(2, 1), 0.0f);
    EXPECT_EQ(s.TestResult.Limits.LimitPass(2, 1), BoolYes);
    EXPECT_EQ(view.cell(1, 1), -1);
    EXPECT_EQ(view.cell(1, 0), kGreen);
    EXPECT_EQ(s.ChannelPass(3), BoolNo); // keeps the previous test's value
    EXPECT_EQ(view.cell(2, 0), -1);
    EXPECT_EQ(view.frame, 0x80000018);
    // The old No on channel 3 does not count, because an unused channel has no say in the verdict.
    EXPECT_EQ(s.TestPassed, BoolYes);
}

TEST_F(LimitTest, FaultsFailTheTestButWindowsKeepTheirOwnVerdicts)
{
    window(3, 1, 2200, 2800, 2360, 2640);
    s.Spectrum(400, 2) = 0.5f;
    s.Spectrum(400, 3) = 0.5f;
    struct Fault {
        const char *name;
        bool overload;
        bool iepe;
        // Expected colours of the two channel labels and the trigger frame. Channel 3 has no fault
        // of its own, so its label turns neutral rather than green.
        std::uint32_t label2, label3, frame;
    };
    const Fault faults[] = {
        {"overload on channel 2", true, false, kOverloadColour, kNeutralColour, kNeutralColour},
        {"IEPE fault on channel 2", false, true, kIepeFaultColour, kNeutralColour, kNeutralColour},
    };
    for (const auto &f : faults) {
        SCOPED_TRACE(f.name);
        s.Overload = yesNo(f.overload);
        // The same state serves both rounds, so all channel flags are cleared before the round's
        // own are set.
        s.ChannelOverload.fill(BoolNo);
        s.ChannelOverload(2) = yesNo(f.overload);
        s.IepeFault = yesNo(f.iepe);
        s.ChannelIepeFault.fill(BoolNo);
        s.ChannelIepeFault(2) = yesNo(f.iepe);
        // The trigger frame shows the trigger channel's own faults.
        s.ChannelOverload(1) = yesNo(f.overload);
        s.ChannelIepeFault(1) = yesNo(f.iepe);
        LimitViewFake v;
        CheckLimits(s, v);
        EXPECT_EQ(s.TestPassed, BoolNo);
        EXPECT_EQ(s.ChannelPass(2), BoolNo);
        // A fault on channel 2 also fails channel 3, since it spoils the whole test; only the
        // window verdicts below still tell what was measured.
        EXPECT_EQ(s.ChannelPass(3), BoolNo);
        EXPECT_EQ(s.TestResult.Limits.LimitPass(2, 1), BoolYes);
        EXPECT_EQ(v.cell(1, 1), kGreen);
        EXPECT_EQ(v.cell(1, 0), f.label2);
        EXPECT_EQ(v.cell(2, 0), f.label3);
        EXPECT_EQ(v.frame, f.overload ? kOverloadColour : kIepeFaultColour);
    }
}

TEST_F(LimitTest, MarkersShowTheHighestResponseChannelWithTheWindow)
{
    window(3, 1, 2200, 2800, 2360, 2640);
    s.Spectrum(400, 2) = 0.5f;
    s.Spectrum(420, 3) = 0.5f;
    CheckLimits(s, view);
    EXPECT_EQ(view.spectrumMarker[1], 419);
    EXPECT_EQ(view.calls.filter("sMarker").size(), 2);
}

TEST(SavePreviousResult, KeepsHeaderResultPassFlagsAndFaults)
{
    AppState s;
    PreviousFaults prev;
    s.ProjectHeader.PassCount = 12;
    s.TestResult.Limits.Amplitude(2, 3) = 0.25f;
    s.ChannelPass(2) = BoolYes;
    s.Overload = BoolYes;
    s.ChannelOverload(2) = BoolYes;
    SavePreviousResult(s, prev);
    EXPECT_EQ(s.PrevProjectHeader.PassCount, 12);
    EXPECT_EQ(s.LastResult.Limits.Amplitude(2, 3), 0.0f); // no test time: not a result
    EXPECT_EQ(s.PrevChannelPass(2), BoolYes);
    EXPECT_EQ(prev.Overload, BoolYes);
    EXPECT_EQ(prev.ChannelOverload(2), BoolYes);

    // Once a test time is set, the result is taken over whole; the header, pass flags and faults
    // above were copied without one.
    s.TestResult.Info.TestTime = 46000.5;
    SavePreviousResult(s, prev);
    EXPECT_EQ(s.LastResult, s.TestResult);
}

TEST(RoundBound, HalvesToEvenClampedAndNotANumber)
{
    EXPECT_EQ(roundBound(352.5).value, 352);
    EXPECT_EQ(roundBound(353.5).value, 354);
    EXPECT_EQ(roundBound(-2.5).value, -2);
    // Bounds beyond 32 bits stop at the ends of the range; converting 1e300 to an integer
    // unclamped would be undefined.
    EXPECT_EQ(roundBound(1e300).value, 2147483647);
    EXPECT_EQ(roundBound(-1e300).value, -2147483648LL);
    // Not-a-number has no sensible clamp, so it is flagged instead, which is how a search range
    // with such a bound can be treated as empty.
    EXPECT_FALSE(roundBound(std::nan("")).valid);
}

} // namespace
