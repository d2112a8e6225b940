// Every load check as stored value -> value after loading.
#include "startup_testutil.h"

#include "projectfile.h"

#include <cmath>
#include <functional>
#include <limits>

using namespace startuptest;

namespace
{

// Comparisons with NaN are false, so a check written as "below the minimum or above the maximum"
// would let it through. The NaN rows catch that.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const float NaNf = std::numeric_limits<float>::quiet_NaN();

// One row: what to store, which check, and what must come out.
struct Row {
    // Printed when the row fails, to tell it from the others.
    const char *what;
    // Puts the value under test into a state that already holds the defaults.
    std::function<void(AppState &)> store;
    std::function<void(AppState &)> check;
    // Returns true when the repaired state is as it should be.
    std::function<bool(const AppState &)> expect;
};

class LoadChecks : public StartupFixture
{
  protected:
    // Gives the fixture's own state a valid, initialised project. The rows and most tests below
    // build their own AppState instead.
    void SetUp() override
    {
        SetAllDefaults(state, window);
        state.ProjectHeader.Initialized = 1;
    }
    // Each row starts from fresh defaults, so the stored value is the one thing that differs and
    // no row affects the next. A failed row is reported by name and the remaining ones still run.
    void run(const std::vector<Row> &rows)
    {
        for (const Row &r : rows) {
            AppState s;
            SetAllDefaults(s, window);
            r.store(s);
            r.check(s);
            EXPECT_TRUE(r.expect(s)) << r.what;
        }
    }
};

// These wrappers give the checks the one signature that Row::check takes, so the tables can name
// them directly.
auto general = [](AppState &s) { CheckGeneralSettings(s); };
auto acquisition = [](AppState &s) { CheckAcquisitionRanges(s); };
auto automation = [](AppState &s) { CheckAutomationSettings(s); };

} // namespace

TEST_F(LoadChecks, ChannelTypes)
{
    struct Case {
        int channel;
        const char *type;
        qint16 fft;
        const char *typeAfter;
        qint16 fftAfter;
    };
    // The window number falls back to 4 for T and to 3 for R and U. On channel 1, F becomes T and
    // its window 9 then becomes 4. R is kept on channel 4 but turns into U on channel 6, as do T
    // on channel 5 and F on channel 8. An unknown type such as X, an empty one or a small r
    // becomes U; for X the window 9 stays as it was, so that case does not go through the window
    // check.
    const Case cases[] = {
        {1, "F", 9, "T", 4}, {1, "T", 2, "T", 2}, {1, "T", -1, "T", 4}, {2, "R", 5, "R", 3},
        {3, "U", 7, "U", 3}, {2, "X", 9, "U", 9}, {2, "", 1, "U", 1},   {2, "r", 1, "U", 1},
        {6, "R", 1, "U", 1}, {5, "T", 9, "U", 3}, {8, "F", 2, "U", 2},  {4, "R", 4, "R", 4},
    };
    for (const Case &c : cases) {
        // No defaults are set here: the other channels have empty types, and just the channel of
        // the case is examined.
        AppState s;
        s.Project.Channels.ChanType(c.channel) = c.type;
        s.Project.Channels.FftWindow(c.channel) = c.fft;
        CheckChannelTypes(s);
        EXPECT_EQ(s.Project.Channels.ChanType(c.channel), c.typeAfter) << c.channel << " " << c.type;
        EXPECT_EQ(s.Project.Channels.FftWindow(c.channel), c.fftAfter) << c.channel << " " << c.type;
    }
}

TEST_F(LoadChecks, AutomationSettings)
{
    // Ports 1 to 9 are accepted, and 0 and 10 both give 1. DoType has no single fallback: -3 on
    // output 2 gives 1, while 7 on output 3 gives 0. For DoActive and DoNormal, 0 and 1 are the
    // valid values and others become 1. The second index of DoMatrix is checked up to channel 4,
    // so the 7 on channel 5 must stay. Extending the check to more channels would break the last
    // row.
    run({
        {"ComPort 0", [](AppState &s) { s.Project.Automation.ComPort = 0; }, automation,
         [](const AppState &s) { return s.Project.Automation.ComPort == 1; }},
        {"ComPort 10", [](AppState &s) { s.Project.Automation.ComPort = 10; }, automation,
         [](const AppState &s) { return s.Project.Automation.ComPort == 1; }},
        {"ComPort 9", [](AppState &s) { s.Project.Automation.ComPort = 9; }, automation,
         [](const AppState &s) { return s.Project.Automation.ComPort == 9; }},
        {"SpareText", [](AppState &s) { s.Project.Automation.SpareText = "junk"; }, automation,
         [](const AppState &s) { return s.Project.Automation.SpareText.isEmpty(); }},
        {"DoType -3", [](AppState &s) { s.Project.Automation.DoType(2) = -3; }, automation,
         [](const AppState &s) { return s.Project.Automation.DoType(2) == 1; }},
        {"DoType 7", [](AppState &s) { s.Project.Automation.DoType(3) = 7; }, automation,
         [](const AppState &s) { return s.Project.Automation.DoType(3) == 0; }},
        {"DoType 2", [](AppState &s) { s.Project.Automation.DoType(4) = 2; }, automation,
         [](const AppState &s) { return s.Project.Automation.DoType(4) == 2; }},
        {"DoActive -1", [](AppState &s) { s.Project.Automation.DoActive(1) = -1; }, automation,
         [](const AppState &s) { return s.Project.Automation.DoActive(1) == 1; }},
        {"DoNormal 0", [](AppState &s) { s.Project.Automation.DoNormal(1) = 0; }, automation,
         [](const AppState &s) { return s.Project.Automation.DoNormal(1) == 0; }},
        {"DoNormal 5", [](AppState &s) { s.Project.Automation.DoNormal(4) = 5; }, automation,
         [](const AppState &s) { return s.Project.Automation.DoNormal(4) == 1; }},
        {"DoMatrix channel 4", [](AppState &s) { s.Project.Automation.DoMatrix(2, 4) = 7; }, automation,
         [](const AppState &s) { return s.Project.Automation.DoMatrix(2, 4) == 1; }},
        {"DoMatrix channel 5 untouched", [](AppState &s) { s.Project.Automation.DoMatrix(2, 5) = 7; },
         automation, [](const AppState &s) { return s.Project.Automation.DoMatrix(2, 5) == 7; }},
    });
}

TEST_F(LoadChecks, GeneralSettings)
{
    // Turns a function on the preferences into one on the whole state, as Row::store needs.
    auto prefs = [](std::function<void(TPreferences &)> f) {
        // f is captured by value because the returned function is called after prefs has ended.
        return [f](AppState &s) { f(s.Project.Prefs); };
    };
    // Where a range matters, rows stand on both sides of its bound. HpfFreq is valid from 0 to
    // 1000 with both ends included, else 20. DbReference keeps 2e-7 and 1e6, while 1e-7 and 2e6
    // give 2e-5. OverloadLevel keeps 50, but 49.9 and 100.5 give 90. The yes/no fields differ in
    // how they treat -1: IepeOn turns it into 1, OverloadDetect and StoreTimeData into 0. A shared
    // helper for all of them would have to keep that difference.
    run({
        {"Calculation 2", prefs([](TPreferences &p) { p.Calculation = 2; }), general,
         [](const AppState &s) { return s.Project.Prefs.Calculation == 0; }},
        {"Calculation 1", prefs([](TPreferences &p) { p.Calculation = 1; }), general,
         [](const AppState &s) { return s.Project.Prefs.Calculation == 1; }},
        {"HardwareKind 5", prefs([](TPreferences &p) { p.HardwareKind = 5; }), general,
         [](const AppState &s) { return s.Project.Prefs.HardwareKind == 2; }},
        {"HardwareKind -1", prefs([](TPreferences &p) { p.HardwareKind = -1; }), general,
         [](const AppState &s) { return s.Project.Prefs.HardwareKind == 2; }},
        {"HardwareKind 0", prefs([](TPreferences &p) { p.HardwareKind = 0; }), general,
         [](const AppState &s) { return s.Project.Prefs.HardwareKind == 0; }},
        {"Samples 0", prefs([](TPreferences &p) { p.Samples = 0; }), general,
         [](const AppState &s) { return s.Project.Prefs.Samples == 5; }},
        {"Samples 6", prefs([](TPreferences &p) { p.Samples = 6; }), general,
         [](const AppState &s) { return s.Project.Prefs.Samples == 5; }},
        {"Samples 1", prefs([](TPreferences &p) { p.Samples = 1; }), general,
         [](const AppState &s) { return s.Project.Prefs.Samples == 1; }},
        {"HpfFreq 1000", prefs([](TPreferences &p) { p.HpfFreq = 1000.0f; }), general,
         [](const AppState &s) { return s.Project.Prefs.HpfFreq == 1000.0f; }},
        {"HpfFreq 1000.1", prefs([](TPreferences &p) { p.HpfFreq = 1000.1f; }), general,
         [](const AppState &s) { return s.Project.Prefs.HpfFreq == 20.0f; }},
        {"HpfFreq 0", prefs([](TPreferences &p) { p.HpfFreq = 0.0f; }), general,
         [](const AppState &s) { return s.Project.Prefs.HpfFreq == 0.0f; }},
        {"HpfFreq -1", prefs([](TPreferences &p) { p.HpfFreq = -1.0f; }), general,
         [](const AppState &s) { return s.Project.Prefs.HpfFreq == 20.0f; }},
        {"HpfFreq NaN", prefs([](TPreferences &p) { p.HpfFreq = NaNf; }), general,
         [](const AppState &s) { return s.Project.Prefs.HpfFreq == 20.0f; }},
        {"DbReference 1e-7", prefs([](TPreferences &p) { p.DbReference = 1e-7f; }), general,
         [](const AppState &s) { return s.Project.Prefs.DbReference == 2e-5f; }},
        {"DbReference 2e-7", prefs([](TPreferences &p) { p.DbReference = 2e-7f; }), general,
         [](const AppState &s) { return s.Project.Prefs.DbReference == 2e-7f; }},
        {"DbReference 1e6", prefs([](TPreferences &p) { p.DbReference = 1e6f; }), general,
         [](const AppState &s) { return s.Project.Prefs.DbReference == 1e6f; }},
        {"DbReference 2e6", prefs([](TPreferences &p) { p.DbReference = 2e6f; }), general,
         [](const AppState &s) { return s.Project.Prefs.DbReference == 2e-5f; }},
        {"DbReference NaN", prefs([](TPreferences &p) { p.DbReference = NaNf; }), general,
         [](const AppState &s) { return s.Project.Prefs.DbReference == 2e-5f; }},
        {"SpareMode 4", prefs([](TPreferences &p) { p.SpareMode = 4; }), general,
         [](const AppState &s) { return s.Project.Prefs.SpareMode == 1; }},
        {"SpareMode 3", prefs([](TPreferences &p) { p.SpareMode = 3; }), general,
         [](const AppState &s) { return s.Project.Prefs.SpareMode == 3; }},
        {"Coupling 0", prefs([](TPreferences &p) { p.Coupling(3) = 0; }), general,
         [](const AppState &s) { return s.Project.Prefs.Coupling(3) == 1; }},
        {"Coupling 2", prefs([](TPreferences &p) { p.Coupling(8) = 2; }), general,
         [](const AppState &s) { return s.Project.Prefs.Coupling(8) == 2; }},
        {"IepeOn 2", prefs([](TPreferences &p) { p.IepeOn(2) = 2; }), general,
         [](const AppState &s) { return s.Project.Prefs.IepeOn(2) == 1; }},
        {"IepeOn -1", prefs([](TPreferences &p) { p.IepeOn(2) = -1; }), general,
         [](const AppState &s) { return s.Project.Prefs.IepeOn(2) == 1; }},
        {"IepeOn 0", prefs([](TPreferences &p) { p.IepeOn(2) = 0; }), general,
         [](const AppState &s) { return s.Project.Prefs.IepeOn(2) == 0; }},
        {"LimitType 2", prefs([](TPreferences &p) { p.LimitType(8, 10) = 2; }), general,
         [](const AppState &s) { return s.Project.Prefs.LimitType(8, 10) == 0; }},
        {"LimitType 1", prefs([](TPreferences &p) { p.LimitType(2, 3) = 1; }), general,
         [](const AppState &s) { return s.Project.Prefs.LimitType(2, 3) == 1; }},
        {"DioMode 3", prefs([](TPreferences &p) { p.DioMode = 3; }), general,
         [](const AppState &s) { return s.Project.Prefs.DioMode == 0; }},
        {"DioMode 2", prefs([](TPreferences &p) { p.DioMode = 2; }), general,
         [](const AppState &s) { return s.Project.Prefs.DioMode == 2; }},
        {"OverloadDetect -1", prefs([](TPreferences &p) { p.OverloadDetect = -1; }), general,
         [](const AppState &s) { return s.Project.Prefs.OverloadDetect == 0; }},
        {"OverloadLevel 50", prefs([](TPreferences &p) { p.OverloadLevel = 50.0f; }), general,
         [](const AppState &s) { return s.Project.Prefs.OverloadLevel == 50.0f; }},
        {"OverloadLevel 49.9", prefs([](TPreferences &p) { p.OverloadLevel = 49.9f; }), general,
         [](const AppState &s) { return s.Project.Prefs.OverloadLevel == 90.0f; }},
        {"OverloadLevel 100.5", prefs([](TPreferences &p) { p.OverloadLevel = 100.5f; }), general,
         [](const AppState &s) { return s.Project.Prefs.OverloadLevel == 90.0f; }},
        {"StoreSpectra 2", prefs([](TPreferences &p) { p.StoreSpectra = 2; }), general,
         [](const AppState &s) { return s.Project.Prefs.StoreSpectra == 0; }},
        {"StoreTimeData 1", prefs([](TPreferences &p) { p.StoreTimeData = 1; }), general,
         [](const AppState &s) { return s.Project.Prefs.StoreTimeData == 1; }},
        {"StoreTimeData -1", prefs([](TPreferences &p) { p.StoreTimeData = -1; }), general,
         [](const AppState &s) { return s.Project.Prefs.StoreTimeData == 0; }},
    });
}

TEST_F(LoadChecks, AcquisitionRangesThatSizeLaterLoops)
{
    // The hardware kind is stored together with the setup because the largest block size depends
    // on it: 16384 for kind 0 and 65536 for kinds 1, 3 and 4 in the rows below.
    auto acq = [](qint16 kind, std::function<void(TAcqSetup &)> f) {
        return [kind, f](AppState &s) {
            s.Project.Prefs.HardwareKind = kind;
            f(s.Project.Acq);
        };
    };
    // block and freq build the expect function for one value. Comparing doubles with == is right
    // here, since the value is either kept or replaced by a constant, not computed.
    auto block = [](qint32 v) { return [v](const AppState &s) { return s.Project.Acq.BlockSize == v; }; };
    auto freq = [](double v) { return [v](const AppState &s) { return s.Project.Acq.AnalysisFreq == v; }; };
    // Some fields are clamped and others fall back to a default. BlockSize goes to the nearer
    // bound, so 16385 for kind 0 gives 16384, and TriggerDelay is held within -100 to 200.
    // Averages outside 1 to 50 become 1, so 51 does not give 50. FifoRecords does both: below 1 it
    // becomes 100, above 2050772 it is cut to that. Values between list entries, such as a
    // BlockSize of 1000 or a frequency of 12345, stay, because this check does not fit them to the
    // lists. A bad sensitivity becomes 1000 on the T channel and 40 on R and U.
    run({
        {"BlockSize 100", acq(2, [](TAcqSetup &a) { a.BlockSize = 100; }), acquisition, block(512)},
        {"BlockSize 0", acq(2, [](TAcqSetup &a) { a.BlockSize = 0; }), acquisition, block(512)},
        {"BlockSize -8192", acq(2, [](TAcqSetup &a) { a.BlockSize = -8192; }), acquisition, block(512)},
        {"BlockSize 511", acq(0, [](TAcqSetup &a) { a.BlockSize = 511; }), acquisition, block(512)},
        {"BlockSize 512", acq(0, [](TAcqSetup &a) { a.BlockSize = 512; }), acquisition, block(512)},
        {"BlockSize 1000 stays", acq(0, [](TAcqSetup &a) { a.BlockSize = 1000; }), acquisition, block(1000)},
        {"BlockSize 16384 kind 0", acq(0, [](TAcqSetup &a) { a.BlockSize = 16384; }), acquisition,
         block(16384)},
        {"BlockSize 16385 kind 0", acq(0, [](TAcqSetup &a) { a.BlockSize = 16385; }), acquisition,
         block(16384)},
        {"BlockSize 65536 kind 0", acq(0, [](TAcqSetup &a) { a.BlockSize = 65536; }), acquisition,
         block(16384)},
        {"BlockSize 65536 kind 1", acq(1, [](TAcqSetup &a) { a.BlockSize = 65536; }), acquisition,
         block(65536)},
        {"BlockSize 65537 kind 4", acq(4, [](TAcqSetup &a) { a.BlockSize = 65537; }), acquisition,
         block(65536)},
        {"BlockSize max kind 3", acq(3, [](TAcqSetup &a) { a.BlockSize = 0x7fffffff; }), acquisition,
         block(65536)},
        {"AnalysisFreq 0", acq(0, [](TAcqSetup &a) { a.AnalysisFreq = 0; }), acquisition, freq(100)},
        {"AnalysisFreq -5", acq(3, [](TAcqSetup &a) { a.AnalysisFreq = -5; }), acquisition, freq(100)},
        {"AnalysisFreq NaN", acq(1, [](TAcqSetup &a) { a.AnalysisFreq = NaN; }), acquisition, freq(100)},
        {"AnalysisFreq inf", acq(1, [](TAcqSetup &a) { a.AnalysisFreq = HUGE_VAL; }), acquisition, freq(100)},
        {"AnalysisFreq 12345 stays", acq(1, [](TAcqSetup &a) { a.AnalysisFreq = 12345; }), acquisition,
         freq(12345)},
        {"Averages 0", acq(2, [](TAcqSetup &a) { a.Averages = 0; }), acquisition,
         [](const AppState &s) { return s.Project.Acq.Averages == 1; }},
        {"Averages 51", acq(2, [](TAcqSetup &a) { a.Averages = 51; }), acquisition,
         [](const AppState &s) { return s.Project.Acq.Averages == 1; }},
        {"Averages 50", acq(2, [](TAcqSetup &a) { a.Averages = 50; }), acquisition,
         [](const AppState &s) { return s.Project.Acq.Averages == 50; }},
        {"FifoRecords 0", acq(2, [](TAcqSetup &a) { a.FifoRecords = 0; }), acquisition,
         [](const AppState &s) { return s.Project.Acq.FifoRecords == 100; }},
        {"FifoRecords -7", acq(2, [](TAcqSetup &a) { a.FifoRecords = -7; }), acquisition,
         [](const AppState &s) { return s.Project.Acq.FifoRecords == 100; }},
        {"FifoRecords 1", acq(2, [](TAcqSetup &a) { a.FifoRecords = 1; }), acquisition,
         [](const AppState &s) { return s.Project.Acq.FifoRecords == 1; }},
        {"FifoRecords 2050772", acq(2, [](TAcqSetup &a) { a.FifoRecords = 2050772; }), acquisition,
         [](const AppState &s) { return s.Project.Acq.FifoRecords == 2050772; }},
        {"FifoRecords 2050773", acq(2, [](TAcqSetup &a) { a.FifoRecords = 2050773; }), acquisition,
         [](const AppState &s) { return s.Project.Acq.FifoRecords == 2050772; }},
        {"Sensitivity 0 on R", [](AppState &s) { s.Project.Channels.Sensitivity(2) = 0; }, acquisition,
         [](const AppState &s) { return s.Project.Channels.Sensitivity(2) == 40.0; }},
        {"Sensitivity -3 on T", [](AppState &s) { s.Project.Channels.Sensitivity(1) = -3; }, acquisition,
         [](const AppState &s) { return s.Project.Channels.Sensitivity(1) == 1000.0; }},
        {"Sensitivity NaN on U", [](AppState &s) { s.Project.Channels.Sensitivity(8) = NaN; }, acquisition,
         [](const AppState &s) { return s.Project.Channels.Sensitivity(8) == 40.0; }},
        {"Sensitivity 0.5 stays", [](AppState &s) { s.Project.Channels.Sensitivity(3) = 0.5; }, acquisition,
         [](const AppState &s) { return s.Project.Channels.Sensitivity(3) == 0.5; }},
        {"TriggerDelay -101", [](AppState &s) { s.Project.Channels.TriggerDelay(1) = -101; }, acquisition,
         [](const AppState &s) { return s.Project.Channels.TriggerDelay(1) == -100; }},
        {"TriggerDelay 201", [](AppState &s) { s.Project.Channels.TriggerDelay(7) = 201; }, acquisition,
         [](const AppState &s) { return s.Project.Channels.TriggerDelay(7) == 200; }},
        {"TriggerDelay -100 stays", [](AppState &s) { s.Project.Channels.TriggerDelay(1) = -100; },
         acquisition, [](const AppState &s) { return s.Project.Channels.TriggerDelay(1) == -100; }},
        {"HistoryIndex -4", [](AppState &s) { s.ProjectHeader.HistoryIndex = -4; }, acquisition,
         [](const AppState &s) { return s.ProjectHeader.HistoryIndex == 0; }},
        {"HistoryIndex 5 stays", [](AppState &s) { s.ProjectHeader.HistoryIndex = 5; }, acquisition,
         [](const AppState &s) { return s.ProjectHeader.HistoryIndex == 5; }},
    });
}

TEST_F(LoadChecks, ColoursResetOnlyWhenNeverStored)
{
    // Never stored: every colour gets its default.
    {
        // Without SetAllDefaults all colours are 0, and that is how a project that never stored
        // any is recognised.
        AppState s;
        CheckColours(s);
        // The high bit marks a system colour and makes the number negative as qint32, hence the
        // cast from an unsigned literal.
        EXPECT_EQ(s.Project.Colors.PanelColor, qint32(0x80000018u));
        EXPECT_EQ(s.Project.Colors.PassColor, 0x00FF00);
        EXPECT_EQ(s.Project.Colors.FailColor, 0x0000FF);
        EXPECT_EQ(s.Project.Colors.GraphColor(2), 0xFFFF00);
        EXPECT_EQ(s.Project.Colors.RangeColor(2), 0xFF80FF);
        EXPECT_EQ(s.Project.Colors.TraceColor, 0);
    }
    // The default system panel colour with a black trace keeps the operator's colours.
    {
        AppState s;
        SetAllDefaults(s, window);
        // A black trace, value 0, is also a valid choice. It must not by itself count as "never
        // stored", or these colours would be lost.
        s.Project.Colors.PassColor = 0x123456;
        s.Project.Colors.FailColor = 0x654321;
        s.Project.Colors.RangeColor(1) = 0x00AA00;
        // The whole group is copied, so the comparison also covers the colours not changed here.
        const TColors before = s.Project.Colors;
        CheckColours(s);
        EXPECT_EQ(s.Project.Colors, before);
    }
    // An explicit panel colour with a black trace keeps the custom pass and fail colours.
    {
        AppState s;
        SetAllDefaults(s, window);
        // The same rule with a plain panel colour: neither the panel colour nor the pass colour
        // may be reset.
        s.Project.Colors.PanelColor = 0x00C0C0C0;
        s.Project.Colors.PassColor = 0x00AA00;
        CheckColours(s);
        EXPECT_EQ(s.Project.Colors.PanelColor, 0x00C0C0C0);
        EXPECT_EQ(s.Project.Colors.PassColor, 0x00AA00);
    }
    // Negative (system) colours where only plain ones belong get their defaults.
    {
        AppState s;
        SetAllDefaults(s, window);
        // A system colour other than the default one is replaced even for the panel, by
        // 0x80000018, which is itself a system colour.
        s.Project.Colors.PanelColor = qint32(0x8000000Fu);
        s.Project.Colors.PassColor = qint32(0x80000005u);
        s.Project.Colors.GraphColor(1) = -1;
        s.Project.Colors.RangeColor(2) = qint32(0x80000001u);
        s.Project.Colors.TraceColor = qint32(0x80000008u);
        // A valid colour among the bad ones must stay, so the repair works field by field and not
        // on the whole group.
        s.Project.Colors.FailColor = 0x000080;
        CheckColours(s);
        EXPECT_EQ(s.Project.Colors.PanelColor, qint32(0x80000018u));
        EXPECT_EQ(s.Project.Colors.PassColor, 0x00FF00);
        EXPECT_EQ(s.Project.Colors.GraphColor(1), 0xFFFFFF);
        EXPECT_EQ(s.Project.Colors.RangeColor(2), 0xFF80FF);
        EXPECT_EQ(s.Project.Colors.TraceColor, 0);
        EXPECT_EQ(s.Project.Colors.FailColor, 0x000080);
    }
}

TEST_F(LoadChecks, WindowPositionsInsideTheMainWindow)
{
    // The fake's window is 15360 x 11520 twips; mode frame (120,120,2400,1800), graph (120,2640).
    struct Case {
        // The first and fourth fields are limited by the window's height, 11520, and the second
        // and third by its width, 15360. The fifth is not checked.
        TWindowPos cursorIn, pictureIn, cursorOut, pictureOut;
    };
    // Zeros, the state of a project that never stored positions, give the defaults. The second
    // case is one twip too large in each checked field and gives them too, but keeps its -1. The
    // third sits exactly on the limits, or at 1, and stays. The fourth shows that fields are
    // replaced singly: a width of 15361 becomes 1200 while its neighbours keep their values. The
    // picture's default place is the lower right corner of the mode frame: 120 + 1800 = 1920 and
    // 120 + 2400 = 2520.
    const Case cases[] = {
        {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {620, 3390, 1200, 1200, 0}, {1920, 2520, 2000, 1750, 0}},
        {{11521, 15361, 15361, 11521, -1},
         {11521, 15361, 15361, 11521, -1},
         {620, 3390, 1200, 1200, -1},
         {1920, 2520, 2000, 1750, -1}},
        {{11520, 15360, 15360, 11520, 0},
         {1, 1, 1, 1, -1},
         {11520, 15360, 15360, 11520, 0},
         {1, 1, 1, 1, -1}},
        {{300, 400, 15361, 500, 0},
         {300, 400, 500, -2, 0},
         {300, 400, 1200, 500, 0},
         {300, 400, 500, 1750, 0}},
    };
    for (const Case &c : cases) {
        AppState s;
        s.Project.Prefs.CursorWindow = c.cursorIn;
        s.Project.Prefs.PictureWindow = c.pictureIn;
        CheckWindowPositions(s, window);
        EXPECT_EQ(s.Project.Prefs.CursorWindow, c.cursorOut);
        EXPECT_EQ(s.Project.Prefs.PictureWindow, c.pictureOut);
    }
}

TEST_F(LoadChecks, LimitEnablesOutsideZeroAndOne)
{
    struct Case {
        qint16 enabled;
        float lo, hi, ampHigh;
        qint16 after;
    };
    // An enable of 0 or 1 is kept whatever the limits are, as the fourth and fifth cases show.
    // Another value is rebuilt from the limits: 5 with a range of 1000 to 4000 and an upper level
    // of 1 gives 1. If the low end, the high end or the upper level is 0, the result is 0.
    const Case cases[] = {
        {5, 1000, 4000, 1.0f, 1}, {5, 1000, 4000, 0.0f, 0}, {-1, 0, 4000, 1.0f, 0},
        {1, 0, 0, 0, 1},          {0, 1000, 4000, 1.0f, 0}, {2, 1000, 0, 1.0f, 0},
    };
    for (const Case &c : cases) {
        AppState s;
        // One inner cell stands for the whole table. The other cells are 0 and play no part in the
        // result.
        s.Project.Prefs.LimitEnabled(3, 7) = c.enabled;
        s.Project.Limits.XRange(3, 7, 1) = c.lo;
        s.Project.Limits.XRange(3, 7, 2) = c.hi;
        s.Project.Limits.YLimit(3, 7, 2) = c.ampHigh;
        CheckLimitEnables(s);
        EXPECT_EQ(s.Project.Prefs.LimitEnabled(3, 7), c.after)
            << c.enabled << " " << c.lo << " " << c.ampHigh;
    }
}

TEST_F(LoadChecks, HeaderSettingsAndTheStartingUserLevel)
{
    struct Case {
        qint16 startupLevel, lastLevel;
        const char *password;
        qint16 startupAfter, lastAfter, userLevel;
    };
    // A startup level from 1 to 3 becomes the user level; one outside 0 to 3 is set to 0. With 0
    // the last user level is used, after its own repair: an invalid one becomes 3 when no password
    // is set and 1 when there is one. So {0, 7, ""} starts at level 3 and {0, 7, "SECRET"} at
    // level 1. In {3, -5, "X"} the last level is repaired to 1, but the startup level 3 still
    // decides.
    const Case cases[] = {
        {2, 3, "", 2, 3, 2}, {0, 7, "", 0, 3, 3},   {0, 7, "SECRET", 0, 1, 1}, {0, 0, "SECRET", 0, 1, 1},
        {4, 2, "", 0, 2, 2}, {-1, 1, "X", 0, 1, 1}, {3, -5, "X", 3, 1, 3},
    };
    for (const Case &c : cases) {
        TProjectHeader h;
        h.Initialized = 1;
        h.StartupLevel = c.startupLevel;
        h.LastUserLevel = c.lastLevel;
        h.Password(2) = c.password;
        // 2 and -1 are invalid for these two switches and become 0, while the valid 1 in SpareFlag
        // must come through.
        h.StartupAcq = 2;
        h.StartupDio = -1;
        h.SpareFlag = 1;
        AppState s;
        s.ProjectPath = path("hdr");
        // The header goes through a real file, so storing and loading are part of what is tested.
        // Each case overwrites the file of the one before.
        writeProject(s.ProjectPath, h, defaultProject());
        InitProject(s, window);
        EXPECT_EQ(s.ProjectHeader.StartupLevel, c.startupAfter) << c.startupLevel << "/" << c.lastLevel;
        EXPECT_EQ(s.ProjectHeader.LastUserLevel, c.lastAfter) << c.startupLevel << "/" << c.lastLevel;
        EXPECT_EQ(s.UserLevel, c.userLevel) << c.startupLevel << "/" << c.lastLevel;
        EXPECT_EQ(s.ProjectHeader.StartupAcq, 0);
        EXPECT_EQ(s.ProjectHeader.StartupDio, 0);
        EXPECT_EQ(s.ProjectHeader.SpareFlag, 1);
    }
}

TEST_F(LoadChecks, InitProjectRunsEveryCheckOnAStoredProject)
{
    TProjectHeader h;
    h.Initialized = 1;
    h.Password(2) = "X";
    h.LastUserLevel = 3;
    h.HistoryIndex = -3;
    TProject p = defaultProject();
    p.Channels.ChanType(1) = "F";
    // The type T is valid in itself, so the type check alone does not settle this one. The search
    // for the trigger channel keeps the first and turns later ones into U.
    p.Channels.ChanType(3) = "T"; // a second trigger channel
    p.Channels.ChanType(6) = "R";
    // A size of 0 would make the frequency resolution a division by zero, so the repair has to
    // come before that calculation.
    p.Acq.BlockSize = 0;
    p.Prefs.HardwareKind = 9;
    p.Automation.SpareText = "x";
    p.Prefs.LimitEnabled(2, 5) = 3;
    const QString stem = path("checked");
    writeProject(stem, h, p);
    // Kept to compare with the file after loading. The comparison covers this many bytes from the
    // start.
    const QByteArray before = fileBytes(stem + ".ndt");

    AppState s;
    s.ProjectPath = stem;
    InitProject(s, window);
    const TProject &q = s.Project;
    EXPECT_EQ(q.Channels.ChanType(1), "T");
    EXPECT_EQ(q.Channels.ChanType(3), "U");
    // An R on channel 6 becomes U, since response channels are not kept that high.
    EXPECT_EQ(q.Channels.ChanType(6), "U");
    EXPECT_EQ(s.TriggerChannel, 1);
    EXPECT_EQ(s.DisplayChannel, 2);
    EXPECT_EQ(q.Prefs.HardwareKind, 2);
    EXPECT_EQ(q.Acq.BlockSize, 512);
    // The resolution comes from the repaired block size: 20000 x 2.56 / 512 = 100.
    EXPECT_FLOAT_EQ(s.FreqResolution, float(20000 * 2.56 / 512));
    EXPECT_TRUE(q.Automation.SpareText.isEmpty());
    // The stored 3 is not a valid enable, so it is rebuilt from the limits of that window, which
    // gives 0.
    EXPECT_EQ(q.Prefs.LimitEnabled(2, 5), 0);
    EXPECT_EQ(s.ProjectHeader.HistoryIndex, 0);
    // Loading a project also makes it the one to open at the next start.
    EXPECT_EQ(s.IniSettings.BootProject, stem);
    // The repairs stay in memory until the next save.
    EXPECT_EQ(fileBytes(stem + ".ndt").left(before.size()), before);
}

TEST_F(LoadChecks, ProjectNeverInitialisedGetsDefaultsAndIsStored)
{
    TProjectHeader h; // Initialized 0
    h.Password(2) = "X";
    TProject junk;
    // The stored project is readable but must not be used, because the header says it was never
    // initialised. This text would show if it were.
    junk.Acq.PartNumber = "ignored";
    const QString stem = path("blank");
    writeProject(stem, h, junk);
    AppState s;
    s.ProjectPath = stem;
    InitProject(s, window);
    EXPECT_EQ(s.ProjectHeader.Initialized, 1);
    EXPECT_EQ(s.Project.Acq.PartNumber, "Your P/N...");
    // Read back from disk: unlike the repairs of an initialised project, these defaults are
    // written at once. Otherwise the next load would find Initialized at 0 again.
    const QByteArray bytes = fileBytes(stem + ".ndt");
    EXPECT_EQ(decodeAt<TProjectHeader>(bytes, 0).Initialized, 1);
    EXPECT_EQ(decodeAt<TProject>(bytes, 1024).Acq.PartNumber, "Your P/N...");
}

TEST_F(LoadChecks, TriggerAndResponseChannels)
{
    struct Case {
        const char *types; // channels 1..8
        qint32 trigger, display;
        const char *after;
    };
    // The first T or F from the left is the trigger, and later ones become U: in RTTUUUUU channel
    // 2 wins and channel 3 changes. An F that wins stays F here. The first R is the display
    // channel and further ones are kept, as in FRRTUUUU. With neither, both numbers are 0, which
    // is no channel. A trigger on channel 8 is found as well, so this search is not limited to the
    // first four.
    const Case cases[] = {
        {"TRUUUUUU", 1, 2, "TRUUUUUU"}, {"RTTUUUUU", 2, 1, "RTUUUUUU"}, {"FRRTUUUU", 1, 2, "FRRUUUUU"},
        {"UUUUUUUU", 0, 0, "UUUUUUUU"}, {"UUURUUUT", 8, 4, "UUURUUUT"},
    };
    for (const Case &c : cases) {
        AppState s;
        for (int ch = 1; ch <= 8; ++ch)
            s.Project.Channels.ChanType(ch) = QString(QChar(c.types[ch - 1]));
        // The expected result is checked after both searches, so it also shows that looking for
        // the response channel changes no types.
        FindTriggerChannel(s);
        FindResponseChannel(s);
        EXPECT_EQ(s.TriggerChannel, c.trigger) << c.types;
        EXPECT_EQ(s.DisplayChannel, c.display) << c.types;
        QString after;
        for (int ch = 1; ch <= 8; ++ch)
            after += s.Project.Channels.ChanType(ch);
        EXPECT_EQ(after, c.after);
    }
}

TEST_F(LoadChecks, WindowFactorsAndFrequencyResolution)
{
    AppState s;
    const qint16 windows[] = {0, 1, 2, 3, 4};
    // The factor for the window number at the same place in windows. Numbers 0 and 4 both give 1.
    const float factors[] = {1.0f, 2.0f, 3.55f, 3.15f, 1.0f};
    for (int i = 0; i < 5; ++i) {
        s.Project.Channels.FftWindow(1) = windows[i];
        CalcChannelFactors(s);
        EXPECT_EQ(s.WindowFactor(1), factors[i]) << windows[i];
    }
    // Window 1 would give a factor of 2, so the 0 checked below shows that channel 5 was passed
    // over and not that it had no window.
    s.Project.Channels.FftWindow(5) = 1;
    s.Project.Acq.AnalysisFreq = 5000;
    s.Project.Acq.BlockSize = 4096;
    CalcChannelFactors(s);
    EXPECT_EQ(s.WindowFactor(5), 0.0f); // only channels 1 to 4 get a factor
    // 5000 x 2.56 / 4096 = 3.125, which a float holds exactly, so EXPECT_EQ is enough.
    EXPECT_EQ(s.FreqResolution, 3.125f);
}

TEST_F(LoadChecks, SetDefaultsGroupsApplyOnlyTheirOwnFields)
{
    AppState s;
    s.Project.Acq.PartNumber = "kept";
    s.ProjectHeader.PassCount = 9;
    s.ProjectHeader.FailCount = 4;
    s.ProjectHeader.CurrentRun = -2;
    // The eight flags each choose a group of defaults, and their order is all that tells them
    // apart. The fifth resets the counters, the third sets the limits and the eighth the window
    // positions.
    SetDefaults(s, window, 0, 0, 0, 0, BoolYes, 0, 0, 0);
    EXPECT_EQ(s.ProjectHeader.PassCount, 0);
    EXPECT_EQ(s.ProjectHeader.FailCount, 0);
    EXPECT_EQ(s.ProjectHeader.CurrentRun, 0);
    EXPECT_GT(s.ProjectHeader.CountsSince, 40000.0);
    EXPECT_EQ(s.Project.Acq.PartNumber, "kept");
    // The state started without defaults, so an empty type shows that the channel group was not
    // applied.
    EXPECT_EQ(s.Project.Channels.ChanType(1), "");

    // Limits follow the types in memory and leave window 5's enable and other channels alone.
    AppState l;
    // Channel 3 is the one channel with a type. The others are empty, so the limit defaults must
    // pass them by.
    l.Project.Channels.ChanType(3) = "R";
    l.Project.Channels.MinY(3) = -2;
    l.Project.Channels.MaxY(3) = 5;
    // 7 and 9 are not valid enables. They serve as marks: if one survives, SetDefaults did not
    // write to that cell.
    l.Project.Prefs.LimitEnabled(3, 5) = 7;
    l.Project.Prefs.LimitEnabled(1, 1) = 9;
    l.Project.Limits.XRange(3, 5, 1) = 42;
    SetDefaults(l, window, 0, 0, BoolYes, 0, 0, 0, 0, 0);
    EXPECT_EQ(l.Project.Limits.XRange(3, 2, 1), 4000.0f);
    // The level limits are taken from the channel's own axis, MinY to element 1 and MaxY to
    // element 2.
    EXPECT_EQ(l.Project.Limits.YLimit(3, 2, 1), -2.0f);
    EXPECT_EQ(l.Project.Limits.YLimit(3, 2, 2), 5.0f);
    EXPECT_EQ(l.Project.Prefs.LimitEnabled(3, 5), 7);
    EXPECT_EQ(l.Project.Limits.XRange(3, 5, 1), 42.0f);
    EXPECT_EQ(l.Project.Limits.XAxis(3, 10), 1);
    EXPECT_EQ(l.Project.Prefs.LimitEnabled(1, 1), 9);
    EXPECT_EQ(l.Project.Limits.XAxis(1, 1), 0);

    // Windows come from the main window's layout.
    AppState w;
    // The positions are worked out from the layout of the window passed in, so the expected
    // numbers hold for the fake's sizes.
    SetDefaults(w, window, 0, 0, 0, 0, 0, 0, 0, BoolYes);
    EXPECT_EQ(w.Project.Prefs.PictureWindow, (TWindowPos{1920, 2520, 1750, 2000, 0}));
    EXPECT_EQ(w.Project.Prefs.CursorWindow, (TWindowPos{620, 3390, 1200, 1200, 0}));
}

TEST_F(LoadChecks, PasswordRequestedOnlyWhenNoneIsSet)
{
    AppState s;
    s.ProjectHeader.Password(1) = "old";
    s.PasswordEntryMode = BoolYes;
    // Password(2) is still empty, and that is what counts; the text in Password(1) does not. The
    // old entry is cleared, password entry mode is switched off and the change window is shown.
    CheckPasswordSet(s, window);
    EXPECT_EQ(window.passwordChangeShows, 1);
    EXPECT_TRUE(s.ProjectHeader.Password(1).isEmpty());
    EXPECT_EQ(s.PasswordEntryMode, BoolNo);
    s.ProjectHeader.Password(2) = "SET";
    CheckPasswordSet(s, window);
    // The count stays at 1: with Password(2) set, the second call asks for nothing.
    EXPECT_EQ(window.passwordChangeShows, 1);
}
