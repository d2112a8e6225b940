// The whole chain on the simulated card: the station window, the core, the binder,
// libgorlan.so, the card utility layer, the driver and the simulated card with its
// struck part. Switching acquisition on must give counted PASS and FAIL results that
// are appended to the history ring.
#include "frmndt.h"
#include "mainwindow_fake.h"
#include "messages_fake.h"
#include "password.h"
#include "programdsp.h"
#include "programfolder.h"
#include "projectfile.h"
#include "sounds.h"
#include "startup.h"

#include <QApplication>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

TEST(StationEndToEnd, SimulatedCardGivesCountedPassAndFailResults)
{
#if !__has_include("dspbinder.h")
    GTEST_SKIP() << "this build has no binder of the DSP analyzer library (app/core/dspbinder.h); "
                    "the live measurement path is not in the tree yet";
#else
    if (!QFile::exists(codeFolder() + QStringLiteral("/libgorlan.so")))
        GTEST_SKIP() << "libgorlan.so is not built into the code folder";

    FakeMessageService msgs;
    ScopedMessageService scoped(msgs);
    const QString home = programFolder();
    {
        AppState s;
        MainWindowFake fake;
        s.ProjectPath = home + QStringLiteral("/ndt");
        s.ProjectHeader.Initialized = 1;
        SetAllDefaults(s, fake);
        s.Project.Prefs.HardwareKind = 0;
        s.ProjectHeader.LastUserLevel = 3;
        s.ProjectHeader.Password(2) = ManagerPassword::hashWithSalt(QStringLiteral("E"), QByteArray(16, '\x02'), 1000);
        ASSERT_EQ(SaveProject(s, 0), SaveResult::Written);
    }
    AppState state;
    RecordingSoundPlayer pass, fail;
    frmNDT::Deps d;
    d.state = &state;
    d.dsp = &programDspLibrary();
    d.programFolder = home;
    d.passPlayer = &pass;
    d.failPlayer = &fail;
    frmNDT w(std::move(d));
    w.Form_Load();
    w.cwbACQ_Click();
    ASSERT_NE(w.phase(), frmNDT::Phase::Off) << msgs.texts().join(QStringLiteral(" | ")).toStdString();

    const TProjectHeader &h = state.ProjectHeader;
    QTest::qWaitFor([&] { return (h.PassCount >= 1 && h.FailCount >= 1) || h.PassCount + h.FailCount >= 40; },
                    240000);
    w.cwbACQ_Click();
    EXPECT_GE(h.PassCount, 1);
    EXPECT_GE(h.FailCount, 1);
    EXPECT_EQ(h.HistoryIndex, h.PassCount + h.FailCount);
    AppState stored;
    stored.ProjectPath = state.ProjectPath;
    ASSERT_FALSE(ReadProjectHeader(stored).isError());
    EXPECT_EQ(stored.ProjectHeader.HistoryIndex, h.HistoryIndex);
    w.close();
#endif
}
