// The whole chain on the simulated card: the station window, the core, the binder,
// libgorlan.so, the card utility layer, the driver and the simulated card with its
// struck part. Switching acquisition on must give counted PASS and FAIL results that
// are appended to the history ring.
#include "dsplibrary.h"
#include "frmndt.h"
#include "mainwindow_fake.h"
#include "messages_fake.h"
#include "password.h"
#include "programfolder.h"
#include "projectfile.h"
#include "sounds.h"
#include "startup.h"

#include <QApplication>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace
{

// Passes every call to the program's library and notes how the card answers its polls.
class WatchedLibrary final : public DspLibrary
{
  public:
    explicit WatchedLibrary(DspLibrary &lib) : m(lib) {}
    DspResult Init32_8ch() override { return m.Init32_8ch(); }
    DspResult Init32() override { return m.Init32(); }
    DspResult SetAvgMode(qint32 mode) override { return m.SetAvgMode(mode); }
    DspResult SetFrange(double &r, double &q) override { return m.SetFrange(r, q); }
    DspResult SetBSize(qint32 &n) override { return m.SetBSize(n); }
    DspResult SetChannel(qint16 c, double &fs, double s, qint16 t, double l, qint16 d, qint32 n) override
    {
        return m.SetChannel(c, fs, s, t, l, d, n);
    }
    DspResult SetTrig(qint16 t, double l, qint16 d, qint32 n) override { return m.SetTrig(t, l, d, n); }
    DspResult StartMAV32C(qint32 &a) override { return m.StartMAV32C(a); }
    DspResult GetMAVGStatus(qint32 &n, qint32 &count, float *a, float *b, float *c) override
    {
        const DspResult r = m.GetMAVGStatus(n, count, a, b, c);
        if (!r.failed() && r.value == 0)
            ++(count > 0 ? hits : emptyAnswers);
        return r;
    }
    DspResult GetFloatArr(qint32 c, float *b, qint32 n, qint32 &o) override
    {
        return m.GetFloatArr(c, b, n, o);
    }

    int hits = 0;
    int emptyAnswers = 0; // "done" with no averages: what stub entries answer at once

  private:
    DspLibrary &m;
};

} // namespace

TEST(StationEndToEnd, SimulatedCardGivesCountedPassAndFailResults)
{
    // Every entry of the library does its work: a missing library or stub answers are faults.
    ASSERT_TRUE(QFile::exists(codeFolder() + QStringLiteral("/libgorlan.so")))
        << "libgorlan.so is missing from the code folder " << codeFolder().toStdString()
        << ": the build must put it beside the program";

    FakeMessageService msgs;
    ScopedMessageService scoped(msgs);
    const QString home = programFolder();
    {
        // Half of the parts bad, struck every 0.3 s, reproducibly.
        QFile sim(home + QStringLiteral("/dspsim.ini"));
        ASSERT_TRUE(sim.open(QIODevice::WriteOnly | QIODevice::Truncate));
        sim.write("bad_share = 0.5\nstrike_interval = 0.3\nseed = 7\n");
    }
    {
        AppState s;
        MainWindowFake fake;
        s.ProjectPath = home + QStringLiteral("/ndt");
        s.ProjectHeader.Initialized = 1;
        SetAllDefaults(s, fake);
        s.Project.Prefs.HardwareKind = 0;
        s.ProjectHeader.LastUserLevel = 3;
        s.ProjectHeader.Password(2) =
            ManagerPassword::hashWithSalt(QStringLiteral("E"), QByteArray(16, '\x02'), 1000);
        ASSERT_EQ(SaveProject(s, 0), SaveResult::Written);
    }
    AppState state;
    RecordingSoundPlayer pass, fail;
    frmNDT::Deps d;
    d.state = &state;
    WatchedLibrary lib(dspLibrary());
    d.dsp = &lib;
    d.programFolder = home;
    d.passPlayer = &pass;
    d.failPlayer = &fail;
    frmNDT w(std::move(d));
    w.Form_Load();
    w.cwbACQ_Click();
    ASSERT_NE(w.phase(), frmNDT::Phase::Off) << msgs.texts().join(QStringLiteral(" | ")).toStdString();

    const TProjectHeader &h = state.ProjectHeader;
    (void)QTest::qWaitFor(
        [&] {
            return (h.PassCount >= 1 && h.FailCount >= 1) || h.PassCount + h.FailCount >= 40 ||
                   (lib.hits == 0 && lib.emptyAnswers >= 20);
        },
        180000);
    w.cwbACQ_Click();
    // A stop pressed inside a pass takes effect when the pass (and its store) has ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.phase() == frmNDT::Phase::Off; }, 30000));
    if (lib.hits == 0 && lib.emptyAnswers >= 20) {
        w.close();
        FAIL() << "libgorlan.so's measurement entries answered " << lib.emptyAnswers
               << " times at once with no averages and never with a hit; messages: "
               << msgs.texts().join(QStringLiteral(" | ")).toStdString();
    }
    EXPECT_GE(h.PassCount, 1);
    EXPECT_GE(h.FailCount, 1);
    EXPECT_EQ(h.HistoryIndex, h.PassCount + h.FailCount);
    AppState stored;
    stored.ProjectPath = state.ProjectPath;
    ASSERT_FALSE(ReadProjectHeader(stored).isError());
    EXPECT_EQ(stored.ProjectHeader.HistoryIndex, h.HistoryIndex);
    w.close();
}
