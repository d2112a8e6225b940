// The whole chain on the simulated card: the program's library binding, the
// DSP analyzer library, the card and its DSP program with the struck-part
// model. The default project on the card (hardware kind 0); `dspsim.ini` in the
// program folder makes every part good, then every part bad. One test each:
// arming, the resumable poll, the data fill and the limit evaluation.
//
// Every entry of the library does its work, so a library missing from the code
// folder, or measurement entries answering at once with nothing, fail the test.
#include "../acq_default_project.h"
#include "acquisition.h"
#include "datafill.h"
#include "limitcheck.h"
#include "mainwindow_fake.h"
#include "messages_fake.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include <unistd.h>

namespace
{

QString codeFolderLibrary()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    const QString exe = n > 0 ? QString::fromLocal8Bit(buf, int(n)) : QString();
    return QFileInfo(exe).absolutePath() + QStringLiteral("/libgorlan.so");
}

void writeDspSim(double badShare)
{
    const QString home = qEnvironmentVariable("ORVO_HOME");
    QFile f(QDir(home).filePath(QStringLiteral("dspsim.ini")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QStringLiteral("bad_share = %1\nstrike_interval = 0.3\nseed = 7\n").arg(badShare).toLatin1());
}

TEST(AcqLive, GoodAndBadPartOnTheSimulatedCard)
{
    ASSERT_TRUE(QFileInfo::exists(codeFolderLibrary()))
        << codeFolderLibrary().toStdString() << " is missing: the build must put libgorlan.so in the code folder";

    AppState s;
    setupDefaultProject(s);
    MainWindowFake win;
    FakeMessageService msgs;
    ScopedMessageService scoped(msgs);
    DspLibrary &lib = dspLibrary();
    Acquisition acq(s, lib, win);
    DataFill fill(s, lib, win);

    for (double share : {0.0, 1.0}) {
        SCOPED_TRACE(share);
        writeDspSim(share);
        qint16 ok = BoolNo;
        s.StopRequested = BoolNo;
        acq.InitHardware(ok);
        ASSERT_EQ(ok, BoolYes) << msgs.texts().join(QStringLiteral(" | ")).toStdString();
        PollOutcome o = PollOutcome::Pending;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (o == PollOutcome::Pending && std::chrono::steady_clock::now() < until)
            o = acq.PollDsp();
        ASSERT_FALSE(o == PollOutcome::None && msgs.calls.isEmpty())
            << "libgorlan.so's measurement entries answered with no measurement and no message";
        ASSERT_EQ(o, PollOutcome::Hit) << msgs.texts().join(QStringLiteral(" | ")).toStdString();
        fill.FillDataArrays();
        s.DataReady = BoolNo;
        LimitViewFake view;
        CheckLimits(s, view);
        EXPECT_EQ(s.Overload, BoolNo);
        EXPECT_EQ(s.TestPassed, yesNo(share == 0.0));
        for (int k = 1; k <= 4; ++k)
            std::printf("part %s window %d: %.1f Hz, %.3f\n", share == 0.0 ? "good" : "bad", k,
                        double(s.TestResult.Limits.Position(2, k)),
                        double(s.TestResult.Limits.Amplitude(2, k)));
        EXPECT_TRUE(msgs.calls.isEmpty()) << msgs.texts().join(QStringLiteral(" | ")).toStdString();
    }
}

} // namespace
