/*
 * Checks how a document is handed to the system and how a child program is run to its end. The
 * document tests pass a recording launcher to OpenDocument, so nothing is really opened and the
 * file, argument list and folder can be compared. The RunAndWait tests start real system programs
 * and collect errors and repaints through callbacks. Files are created in the test home folder.
 */
#include "launcher.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <vector>

namespace {

struct FakeLauncher : DocumentLauncher {
    struct Call {
        QString file;
        QStringList arguments;
        QString folder;
    };
    // What launch reports back: with false, OpenDocument turns the refusal into
    // kShellNoAssociation.
    bool answer = true;
    std::vector<Call> calls;
    bool launch(const QString &file, const QStringList &arguments, const QString &folder) override
    {
        calls.push_back({file, arguments, folder});
        return answer;
    }
};

// Leaves a one-byte file on disk, because OpenDocument returns kShellFileNotFound for a path that
// does not exist and never reaches the launcher.
QString makeFile(const QString &name)
{
    const QString path = QDir(QString::fromStdString(orvoTestHome())).filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("x");
    return path;
}

TEST(OpenDocument, OpensAnExistingFileInItsOwnFolder)
{
    FakeLauncher launcher;
    const QString doc = makeFile(QStringLiteral("orvo-ndt_ri.pdf"));
    EXPECT_EQ(OpenDocument(launcher, doc, QString(), QString(), 1), 0);
    ASSERT_EQ(launcher.calls.size(), 1u);
    EXPECT_EQ(launcher.calls[0].file, doc);
    EXPECT_TRUE(launcher.calls[0].arguments.isEmpty());
    EXPECT_EQ(launcher.calls[0].folder, QFileInfo(doc).absolutePath() + QLatin1Char('/'));
}

TEST(OpenDocument, GivenFolderAndParametersPassAsAList)
{
    FakeLauncher launcher;
    const QString doc = makeFile(QStringLiteral("report one.txt"));
    EXPECT_EQ(OpenDocument(launcher, doc, QStringLiteral("-p \"two words\"; rm -rf x"), QStringLiteral("/tmp"), 1), 0);
    ASSERT_EQ(launcher.calls.size(), 1u);
    EXPECT_EQ(launcher.calls[0].folder, QStringLiteral("/tmp"));
    // The semicolon touches the closing quote, so it joins that argument as "two words;" and
    // separates nothing.
    EXPECT_EQ(launcher.calls[0].arguments,
              (QStringList{QStringLiteral("-p"), QStringLiteral("two words;"), QStringLiteral("rm"),
                           QStringLiteral("-rf"), QStringLiteral("x")}));
}

TEST(OpenDocument, ClassicCodesForMissingFileAndNoProgram)
{
    FakeLauncher launcher;
    EXPECT_EQ(OpenDocument(launcher, QStringLiteral("/no/such/file.pdf"), QString(), QString(), 1),
              kShellFileNotFound);
    // An empty name counts as a missing file, not as a request to open the folder.
    EXPECT_EQ(OpenDocument(launcher, QString(), QString(), QString(), 1), kShellFileNotFound);
    EXPECT_TRUE(launcher.calls.empty());
    launcher.answer = false;
    EXPECT_EQ(OpenDocument(launcher, makeFile(QStringLiteral("a.unknownext")), QString(), QString(), 1),
              kShellNoAssociation);
}

struct RunRecorder {
    std::vector<RunError> errors;
    int paints = 0;
    // The callbacks hold a pointer to this recorder, so it must outlive the options and any run
    // that uses them.
    RunAndWaitOptions options()
    {
        RunAndWaitOptions o;
        o.onError = [this](RunError e, const QString &) { errors.push_back(e); };
        o.keepPainted = [this] { ++paints; };
        return o;
    }
};

TEST(RunAndWait, ReturnsTheExitCode)
{
    RunRecorder rec;
    EXPECT_EQ(RunAndWait(QStringLiteral("/bin/sh -c \"exit 7\""), rec.options()), 7);
    EXPECT_EQ(RunAndWait(QStringLiteral("/bin/true"), rec.options()), 0);
    EXPECT_TRUE(rec.errors.empty());
}

TEST(RunAndWait, NoShellInterpretsTheCommandLine)
{
    const QString dir = QString::fromStdString(orvoTestHome());
    const QString quoted = QDir(dir).filePath(QStringLiteral("a b"));
    const QString evil = QDir(dir).filePath(QStringLiteral("evil"));
    EXPECT_EQ(RunAndWait(QStringLiteral("/usr/bin/touch \"%1\"").arg(quoted)), 0);
    EXPECT_TRUE(QFileInfo::exists(quoted));
    // echo receives "x;", the touch path and the file name as plain arguments, so the second file
    // must not appear.
    EXPECT_EQ(RunAndWait(QStringLiteral("/bin/echo x; /usr/bin/touch %1").arg(evil)), 0);
    EXPECT_FALSE(QFileInfo::exists(evil));
}

TEST(RunAndWait, MissingProgramFailsAtOnce)
{
    RunRecorder rec;
    EXPECT_EQ(RunAndWait(QStringLiteral("/no/such/program --x"), rec.options()), -1);
    // A command line of blanks names no program and reports NotStarted just like a wrong path.
    EXPECT_EQ(RunAndWait(QStringLiteral("   "), rec.options()), -1);
    EXPECT_EQ(rec.errors, (std::vector<RunError>{RunError::NotStarted, RunError::NotStarted}));
}

TEST(RunAndWait, KeepsPaintingAndGivesUpAfterTheBound)
{
    RunRecorder rec;
    RunAndWaitOptions o = rec.options();
    o.paintIntervalMs = 10;
    o.timeoutMs = 200;
    EXPECT_EQ(RunAndWait(QStringLiteral("/bin/sleep 30"), o), -1);
    EXPECT_EQ(rec.errors, std::vector<RunError>{RunError::TimedOut});
    // About twenty repaints would fit into 200 ms at 10 ms each, but a loaded machine may manage
    // fewer, so one is enough.
    EXPECT_GT(rec.paints, 0);
}

} // namespace
