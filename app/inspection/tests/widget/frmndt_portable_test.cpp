// The main window's cycle on a simulated portable instrument: the unit chosen in the
// device dialog at the first start, good and bad parts judged and counted as on the card,
// the configuration saved at the end and used at the next start.
#include "ndt_fixture.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>

#include "testsupport.h"
#include "tirosim.h"
#include "ui/frmdevsel.h"

namespace
{

struct AcceptFirst : DeviceDialogRunner {
    int shown = 0;
    void run(frmDevSel &dialog) override
    {
        ++shown;
        dialog.show();
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    }
};

void writePart(const char *badShare)
{
    QFile f(QString::fromStdString(orvoTestHome()) + QStringLiteral("/dspsim.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray("bad_share = ") + badShare + "\n");
}

} // namespace

TEST_F(NdtTest, APortableInstrumentChosenOnceJudgesGoodAndBadPartsAsTheCardDoes)
{
    tirosim::reset();
    tirosim::useSteppedClock();
    tirosim::setStrikes(tirosim::Strikes::OnDemand);
    AcceptFirst runner;
    adjustDeps = [&](frmNDT::Deps &d) { d.deviceDialogs = &runner; };
    writeProject(1, [](AppState &s) {
        s.Project.Prefs.HardwareKind = 2;
        defaultLimits(s);
    });
    start();
    // One part per run: the struck part's settings are read at every arming.
    for (const char *badShare : {"0", "1"}) {
        SCOPED_TRACE(badShare);
        writePart(badShare);
        const qint32 counted = state.ProjectHeader.PassCount + state.ProjectHeader.FailCount;
        const qint32 passes = state.ProjectHeader.PassCount;
        w->cwbACQ_Click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->phase() == frmNDT::Phase::Waiting; }, 5000))
            << msgs.texts().join('|').toStdString();
        ASSERT_EQ(tirosim::strikeNow(), 1);
        tirosim::stepClock(1.0);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return state.ProjectHeader.PassCount + state.ProjectHeader.FailCount == counted + 1; }, 10000));
        EXPECT_EQ(state.ProjectHeader.PassCount, passes + (badShare[0] == '0' ? 1 : 0)); // good passes, bad fails
        w->cwbACQ_Click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->phase() == frmNDT::Phase::Off; }, 5000));
    }
    EXPECT_EQ(runner.shown, 1); // the device stays held between runs
    EXPECT_EQ(state.ProjectHeader.PassCount, 1);
    EXPECT_EQ(state.ProjectHeader.FailCount, 1);
    EXPECT_EQ(storedHeader().HistoryIndex, 2);

    // Closing saves the configuration; the next start needs no dialog.
    w->close();
    EXPECT_TRUE(QFile::exists(folder() + QStringLiteral("/orvondt.xml")));
    w.reset();
    AcceptFirst second;
    adjustDeps = [&](frmNDT::Deps &d) { d.deviceDialogs = &second; };
    start();
    writePart("0");
    w->cwbACQ_Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->phase() == frmNDT::Phase::Waiting; }, 5000));
    EXPECT_EQ(second.shown, 0);
    w->cwbACQ_Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->phase() == frmNDT::Phase::Off; }, 5000));
    tirosim::reset();
}

namespace
{

// A portable-instrument project on the simulated units, with the unit chosen at the first start.
class PortableNdtTest : public NdtTest
{
  protected:
    void SetUp() override
    {
        NdtTest::SetUp();
        tirosim::reset();
        tirosim::useSteppedClock();
        tirosim::setStrikes(tirosim::Strikes::OnDemand);
        adjustDeps = [this](frmNDT::Deps &d) { d.deviceDialogs = &runner; };
    }
    void TearDown() override
    {
        NdtTest::TearDown();
        tirosim::reset();
    }
    void switchOnAndWait()
    {
        w->cwbACQ_Click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->phase() == frmNDT::Phase::Waiting; }, 5000))
            << msgs.texts().join('|').toStdString();
    }
    void hit()
    {
        ASSERT_EQ(tirosim::strikeNow(), 1);
        tirosim::stepClock(1.0);
    }
    AcceptFirst runner;
};

} // namespace

TEST_F(PortableNdtTest, ALibraryFailureInTheCycleEndsTheRunNamingItsStep)
{
    const struct {
        const char *operation;
        bool struck; // the failing call comes after a hit
        const char *procedure;
    } cases[] = {{"TriggerState", false, "PollDataReady"}, {"ReadScans", true, "FillDataArrays"},
                 {"Rearm", true, "Rearm"}};
    writeProject(1, [](AppState &s) { s.Project.Prefs.HardwareKind = 2; });
    start();
    for (const auto &k : cases) {
        SCOPED_TRACE(k.operation);
        switchOnAndWait();
        msgs.calls.clear();
        tirosim::failOn(QString::fromLatin1(k.operation), 1);
        if (k.struck)
            hit();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->phase() == frmNDT::Phase::Off; }, 10000));
        EXPECT_EQ(state.Acquiring, BoolNo);
        ASSERT_EQ(msgs.messageCount(), 1) << msgs.texts().join('|').toStdString();
        EXPECT_EQ(msgs.texts()[0], QStringLiteral("An error occurred.  Attempting to run the test cycle.\n"
                                                  "Simulated failure.\n(%1)   Err No. = -2147220985")
                                       .arg(QLatin1String(k.procedure)));
        EXPECT_EQ(msgs.calls[0].icon, MessageService::Icon::Critical);
    }
    EXPECT_EQ(runner.shown, 1);
}

TEST_F(PortableNdtTest, AnIcpFaultShowsIepeFaultAndTheTestIsNeitherCountedNorStored)
{
    tirosim::setUnits({{QStringLiteral("Sim1054-1"), 1054, {false, true}}});
    writeProject(1, [](AppState &s) {
        s.Project.Prefs.HardwareKind = 3;
        for (int ch = 1; ch <= 8; ++ch)
            s.Project.Prefs.IepeOn(ch) = ch == 2 ? 1 : 0;
        defaultLimits(s);
    });
    start();
    ASSERT_NE(state.Project.Channels.ChanType(2), QStringLiteral("U"));
    const qint32 counted = state.ProjectHeader.PassCount + state.ProjectHeader.FailCount;
    const qint32 stored = storedHeader().HistoryIndex;
    writePart("0"); // a good part: only the fault keeps it from passing
    switchOnAndWait();
    hit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->lblUser1->text().endsWith(QStringLiteral("IEPE FAULT")); }, 10000))
        << w->lblUser1->text().toStdString();
    EXPECT_TRUE(w->lblUser1->text().contains(QStringLiteral("\nStatus:        IEPE FAULT")));
    EXPECT_EQ(state.ChannelIepeFault(2), BoolYes);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->phase() == frmNDT::Phase::Waiting; }, 5000));
    w->cwbACQ_Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->phase() == frmNDT::Phase::Off; }, 5000));
    EXPECT_EQ(state.ProjectHeader.PassCount + state.ProjectHeader.FailCount, counted);
    EXPECT_EQ(storedHeader().HistoryIndex, stored);
    EXPECT_EQ(msgs.messageCount(), 0) << msgs.texts().join('|').toStdString();
}
