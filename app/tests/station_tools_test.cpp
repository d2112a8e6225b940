// The station program's command line and the default-project tool, run as processes.
#include "mainwindow_fake.h"
#include "password.h"
#include "programfolder.h"
#include "projectfile.h"
#include "startup.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace
{

QString tool(const char *name)
{
    return codeFolder() + QLatin1Char('/') + QString::fromLatin1(name);
}

// Runs a program to its end and returns its exit code, or a negative number when there is none to
// trust: -1 if it did not start within 10 s, -2 if it was killed after 30 s, -3 if it crashed.
int run(const QString &program, const QStringList &args, const QString &home, const QByteArray &input = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // ORVO_HOME points the child at the test's temporary folder, and the offscreen platform lets a
    // Qt program start without a display.
    env.insert(QStringLiteral("ORVO_HOME"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return -1;
    p.write(input);
    // Closing the channel gives the child an end of input, so a program that reads on does not
    // wait until the 30 s limit.
    p.closeWriteChannel();
    if (!p.waitForFinished(30000)) {
        p.kill();
        return -2;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
}

} // namespace

TEST(StationTools, DefaultProjectToolWritesTheDefaultsOnTheSimulatedCard)
{
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/ndt.ndt");
    ASSERT_EQ(run(tool("orvo-make-default-project"), {file}, dir.path()), 0);
    EXPECT_EQ(QFileInfo(file).size(), 1024 + 5648 + 71);
    EXPECT_NE(run(tool("orvo-make-default-project"), {file}, dir.path()), 0); // never overwrites

    AppState stored;
    // The project path carries no extension: this one stands for the ndt.ndt file that the tool
    // has just written.
    stored.ProjectPath = dir.path() + QStringLiteral("/ndt");
    ASSERT_FALSE(ReadProjectHeader(stored).isError());
    ASSERT_FALSE(ReadProjectSetup(stored).isError());
    EXPECT_EQ(stored.ProjectHeader.Initialized, 1);
    EXPECT_TRUE(stored.ProjectHeader.Password(2).isEmpty()); // the first start asks for one
    EXPECT_EQ(stored.Project.Prefs.HardwareKind, 0);

    // The expected project is built in this process by the same defaults routine, with the
    // hardware kind set to 0 as in the file, so the comparison covers the whole Project record and
    // not just chosen fields.
    AppState defaults;
    MainWindowFake fake;
    SetAllDefaults(defaults, fake);
    defaults.Project.Prefs.HardwareKind = 0;
    EXPECT_TRUE(stored.Project == defaults.Project);
}

TEST(StationTools, TheBuildMakesTheDefaultProjectWithTheDateItWasMade)
{
    // Nothing dated is kept in the source tree; the code folder's project is made by the build.
    EXPECT_FALSE(QFile::exists(QStringLiteral(ORVO_SOURCE_DIR "/resources/ndt.ndt")));
    const QString file = codeFolder() + QStringLiteral("/ndt.ndt");
    ASSERT_TRUE(QFile::exists(file));
    AppState stored;
    stored.ProjectPath = codeFolder() + QStringLiteral("/ndt");
    ASSERT_FALSE(ReadProjectHeader(stored).isError());
    ASSERT_FALSE(ReadProjectSetup(stored).isError());
    EXPECT_EQ(stored.Project.Prefs.HardwareKind, 0);
    // The counters start when the file was made, not at some earlier date.
    // An OLE date: days since 30 December 1899, local time.
    const QDateTime since = QDateTime(QDate(1899, 12, 30), QTime(0, 0))
                                .addMSecs(qint64(stored.ProjectHeader.CountsSince * 86400000.0));
    // The difference is taken as an absolute value, so the stored date may lie up to an hour
    // before or after the file's time. A stored 45000.5 would mean noon on 15 March 2023.
    const QDateTime made = QFileInfo(file).lastModified();
    EXPECT_LE(std::abs(since.secsTo(made)), 3600) << qPrintable(since.toString(Qt::ISODate));
}

TEST(StationTools, FallbackPasswordComesFromTheTerminalNeverFromAnArgument)
{
    QTemporaryDir dir;
    const QString pwd = dir.path() + QStringLiteral("/orvondt.pwd");
    EXPECT_NE(run(tool("orvo-ndt"), {QStringLiteral("--add-fallback-password"), QStringLiteral("secret")},
                  dir.path()),
              0);
    EXPECT_FALSE(QFile::exists(pwd));

    ASSERT_EQ(run(tool("orvo-ndt"), {QStringLiteral("--add-fallback-password")}, dir.path(), "Shift2\n"), 0);
    struct stat st {
    };
    ASSERT_EQ(::stat(QFile::encodeName(pwd).constData(), &st), 0);
    // The mask drops the file type bits from st_mode; what remains must be read and write for the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const FallbackManagerPasswords fallback = FallbackManagerPasswords::load(dir.path());
    ASSERT_EQ(fallback.hashes().size(), 1);
    // The input was "Shift2" with a newline, so this match shows that the line end is not part of
    // the password and that letter case does not matter here.
    EXPECT_TRUE(fallback.matches(QStringLiteral("SHIFT2")));
    QFile f(pwd);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Upper-casing the file's content first lets one search find the plain password in whatever
    // case it might have been stored.
    EXPECT_FALSE(f.readAll().toUpper().contains("SHIFT2"));
}
