// The main window's cycle on a simulated portable instrument: the unit chosen in the
// device dialog at the first start, good and bad parts judged and counted as on the card,
// the configuration saved at the end and used at the next start.
#include "ndt_fixture.h"

#include <QFile>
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
