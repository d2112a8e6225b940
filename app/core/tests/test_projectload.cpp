// Which project file a load finds and when it refuses one: the letter case of the
// extension, files that cannot be read, and what a refused load leaves behind.
#include "startup_testutil.h"

#include "filelayer.h"
#include "projectfile.h"
#include "templatefile.h"
#include "password.h"

#include <QDir>

#include <atomic>
#include <cmath>
#include <limits>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

using namespace startuptest;

namespace
{

class ProjectLoad : public StartupFixture
{
  protected:
    // A stored project whose pass count tells which file was read.
    void writeMarked(const QString &file, qint32 passCount)
    {
        TProjectHeader h;
        h.Initialized = 1;
        h.Password(2) = "PW";
        h.LastUserLevel = 2;
        h.PassCount = passCount;
        QByteArray bytes = encodeRecord(h);
        bytes.resize(1024, '\0');
        bytes += encodeRecord(defaultProject());
        putFile(file, bytes);
    }

    // Another program on the same folder: its own state, window and messages.
    struct Program {
        explicit Program(const QString &folder) : ctx(s, w, folder)
        {
            w.onInitTProject = [this](bool n) { initTProjectCore(ctx, n); };
        }
        AppState s;
        MainWindowFake w;
        FakeMessageService m;
        ScopedMessageService scoped{m};
        ProjectStartup ctx;
    };

    QStringList entries() const
    {
        QStringList names = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
        names.removeAll(QStringLiteral("Orvo-NDT.ini"));
        return names;
    }
};

} // namespace

TEST_F(ProjectLoad, TheProjectIsFoundWhateverTheCaseOfItsExtension)
{
    struct Case {
        const char *name;
        QStringList files; // marked 1, 2, ... in this order
        int expected;      // the mark of the file loaded
    };
    const Case cases[] = {
        {"capitals", {"P.NDT"}, 1},
        {"mixed", {"P.Ndt"}, 1},
        {"the exact spelling wins", {"P.NDT", "P.ndt"}, 2},
        {"otherwise the first in byte order", {"P.nDt", "P.Ndt", "P.NDT"}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString &f : QDir(dir.path()).entryList(QDir::Files))
            QFile::remove(path(f));
        for (int i = 0; i < c.files.size(); ++i)
            writeMarked(path(c.files[i]), i + 1);
        putFile(path("P.N01"), QByteArray(400, '\0'));
        const QStringList before = entries();
        writeIni(path("P"));

        Program other(dir.path());
        AppState &s = other.s;
        BootProject(other.ctx);

        EXPECT_EQ(s.ProjectPath, path("P"));
        EXPECT_EQ(other.w.initCalls, std::vector<bool>{false});
        EXPECT_EQ(s.ProjectHeader.PassCount, c.expected);
        EXPECT_EQ(s.UserLevel, 2);
        for (const auto &m : other.m.calls)
            EXPECT_FALSE(m.text.contains("Not Found")) << qPrintable(m.text);
        // Nothing is made beside a file that differs only in case; the fail set was missing.
        QStringList after = before;
        after << QStringLiteral("P.n02");
        after.sort();
        EXPECT_EQ(entries(), after);

        // A save goes into the file that was loaded.
        s.ProjectHeader.PassCount = 99;
        ASSERT_EQ(SaveProject(s, 1), SaveResult::Written);
        EXPECT_EQ(decodeAt<TProjectHeader>(fileBytes(path(c.files[c.expected - 1])), 0).PassCount, 99);
        msgs.calls.clear();
    }
}

TEST_F(ProjectLoad, TheDefaultProjectInCapitalsIsTheDefaultProject)
{
    writeMarked(path("NDT.NDT"), 5); // another stem: not the default project
    writeMarked(path("ndt.NDT"), 7);
    BootProject(startup());
    EXPECT_EQ(window.initCalls, std::vector<bool>{false});
    EXPECT_EQ(state.ProjectHeader.PassCount, 7);
    EXPECT_FALSE(QFile::exists(path("ndt.ndt")));
}

// ---- a project loaded by one program only ---------------------------------------------

namespace
{

// What a second program saw when it booted in the same folder (run in a child process).
enum ChildSaw : int {
    Loaded = 10,     // it loaded a project (ProjectPath in the file below)
    Ended = 11,      // it ended with status 1 after exactly one message naming the project
    Unexpected = 12, // anything else
};

} // namespace

class OneProgram : public ProjectLoad
{
  protected:
    // Boots a second program in a child process; the child writes its project path and
    // its messages to report.txt.
    int bootSecondProgram()
    {
        const QString report = path("report.txt");
        QFile::remove(report);
        const pid_t pid = ::fork();
        if (pid == 0) {
            Program other(dir.path());
            const AppState &s = other.s;
            const MainWindowFake &w = other.w;
            const FakeMessageService &childMsgs = other.m;
            const ProjectStartup &ctx = other.ctx;
            BootProject(other.ctx);
            QFile out(report);
            if (out.open(QIODevice::WriteOnly)) {
                out.write(s.ProjectPath.toUtf8() + '\n');
                for (const auto &m : childMsgs.calls)
                    out.write(m.text.toUtf8() + '\n');
                out.close();
            }
            int code = Unexpected;
            if (ctx.programEnding && w.calls.contains("endProgram(1)") && childMsgs.calls.size() == 1)
                code = Ended;
            else if (!ctx.programEnding && !ctx.loadRefused)
                code = Loaded;
            ::_exit(code);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    QStringList childReport() const
    {
        return QString::fromUtf8(fileBytes(path("report.txt"))).split('\n', Qt::SkipEmptyParts);
    }

    void storeResults(int n)
    {
        for (int i = 1; i <= n; ++i) {
            state.TestResult = TTestResult{};
            state.TestResult.Info.TestTime = 46000.0 + i;
            state.TestResult.Info.SerialNumber = QStringLiteral("S%1").arg(i);
            ASSERT_EQ(SaveProject(state, 3), SaveResult::Written);
        }
    }

    int storedSlots()
    {
        AppState s;
        s.ProjectPath = state.ProjectPath;
        int n = 0;
        for (int i = 1; i <= 100; ++i) {
            TTestResult r;
            if (!ReadHistoryRecord(s, i, r) && r.Info.TestTime > 0)
                ++n;
        }
        return n;
    }
};

TEST_F(OneProgram, ASecondProgramOnTheDefaultProjectEndsAfterOneMessage)
{
    BootProject(startup());
    ASSERT_FALSE(startup().loadRefused);
    storeResults(3);
    const QByteArray before = fileBytes(path("ndt.ndt"));

    EXPECT_EQ(bootSecondProgram(), Ended);
    const QStringList seen = childReport();
    ASSERT_EQ(seen.size(), 3) << qPrintable(seen.join('|'));
    EXPECT_EQ(seen[1] + '\n' + seen[2], QStringLiteral("The project ") + path("ndt.ndt") +
                                           QStringLiteral(" is in use by another program.\nIt was not opened."));
    EXPECT_EQ(fileBytes(path("ndt.ndt")), before);

    // The first program goes on storing every result.
    storeResults(4);
    EXPECT_EQ(storedSlots(), 7);
    EXPECT_EQ(decodeAt<TProjectHeader>(fileBytes(path("ndt.ndt")), 0).HistoryIndex, 7);

    // Once it has let the project go, the next program loads it.
    state.ProjectLock.close();
    EXPECT_EQ(bootSecondProgram(), Loaded);
}

TEST_F(OneProgram, ABootProjectInUseFallsBackToTheDefaultProject)
{
    writeMarked(path("P.ndt"), 4);
    writeIni(path("P"));
    BootProject(startup());
    ASSERT_EQ(state.ProjectPath, path("P"));
    const QByteArray before = fileBytes(path("P.ndt"));

    EXPECT_EQ(bootSecondProgram(), Loaded);
    const QStringList seen = childReport();
    ASSERT_GE(seen.size(), 2);
    EXPECT_EQ(seen[0], path("ndt"));
    EXPECT_TRUE(seen[1].startsWith(QStringLiteral("The project ") + path("P.ndt") +
                                   QStringLiteral(" is in use")));
    EXPECT_EQ(fileBytes(path("P.ndt")), before);

    // With the default project held as well, the second program ends after the one message.
    LayerFile other;
    ASSERT_FALSE(other.open(path("ndt.ndt"), FileOpen::Read, "test"));
    ASSERT_FALSE(other.lockExclusive("test"));
    EXPECT_EQ(bootSecondProgram(), Ended);
}

TEST_F(OneProgram, OpeningAProjectInUseKeepsTheCurrentOne)
{
    writeMarked(path("P.ndt"), 4);
    LayerFile other;
    ASSERT_FALSE(other.open(path("P.ndt"), FileOpen::Read, "test"));
    ASSERT_FALSE(other.lockExclusive("test"));

    BootProject(startup());
    storeResults(2);
    const TProjectHeader header = state.ProjectHeader;
    const quint64 generation = state.projectGeneration;
    msgs.calls.clear();
    window.setOpenDialogFileName(path("P.ndt"));
    EXPECT_FALSE(initTProjectLoad(startup(), false));
    EXPECT_TRUE(startup().loadRefused);
    EXPECT_FALSE(startup().programEnding);
    ASSERT_EQ(msgs.calls.size(), 1);
    EXPECT_TRUE(msgs.calls[0].text.contains(path("P.ndt")));
    EXPECT_EQ(state.ProjectPath, path("ndt"));
    EXPECT_EQ(state.ProjectHeader, header);
    EXPECT_EQ(state.projectGeneration, generation);
    // New onto it likewise.
    EXPECT_FALSE(initTProjectLoad(startup(), true));
    EXPECT_EQ(state.ProjectPath, path("ndt"));
    storeResults(1);
    EXPECT_EQ(storedSlots(), 3);
}

// ---- a project file that cannot be read ---------------------------------------------------

TEST_F(ProjectLoad, AnUnreadableBootProjectIsReportedAndNothingReplaced)
{
    writeMarked(path("P.ndt"), 4);
    writeIni(path("P"));
    const QByteArray before = fileBytes(path("P.ndt"));
    {
        FileFaults faults;
        faults.failOpen(path("P.ndt"), EACCES);
        BootProject(startup());
    }
    ASSERT_GE(msgs.calls.size(), 1);
    EXPECT_EQ(msgs.calls[0].text, QStringLiteral("The project file ") + path("P.ndt") +
                                      QStringLiteral(" cannot be read.\nPermission denied\n"
                                                     "(ClaimProjectFile)   Err No. = 70"));
    EXPECT_EQ(fileBytes(path("P.ndt")), before);
    // The start goes on with the default project, as for a boot project not found.
    EXPECT_EQ(state.ProjectPath, path("ndt"));
    EXPECT_TRUE(QFile::exists(path("ndt.ndt")));
    EXPECT_FALSE(startup().programEnding);
}

TEST_F(ProjectLoad, AnUnreadableDefaultProjectEndsTheProgramWithoutDefaults)
{
    struct Case {
        const char *name;
        int err;
        int number;
    };
    for (const Case &c : {Case{"no permission", EACCES, 70}, Case{"input/output error", EIO, 57}}) {
        SCOPED_TRACE(c.name);
        writeMarked(path("ndt.ndt"), 4);
        const QByteArray before = fileBytes(path("ndt.ndt"));
        Program other(dir.path());
        AppState &s = other.s;
        MainWindowFake &w = other.w;
        FakeMessageService &m = other.m;
        ProjectStartup &ctx = other.ctx;
        {
            FileFaults faults;
            faults.failOpen(path("ndt.ndt"), c.err);
            BootProject(ctx);
        }
        ASSERT_EQ(m.calls.size(), 1);
        EXPECT_TRUE(m.calls[0].text.endsWith(QStringLiteral("Err No. = %1").arg(c.number)))
            << qPrintable(m.calls[0].text);
        EXPECT_TRUE(ctx.programEnding);
        EXPECT_TRUE(w.calls.contains("endProgram(1)"));
        EXPECT_EQ(w.passwordChangeShows, 0); // not taken for a new project
        EXPECT_EQ(s.ProjectHeader, TProjectHeader{});
        EXPECT_EQ(fileBytes(path("ndt.ndt")), before);
        EXPECT_FALSE(QFile::exists(path("ndt.n01")));
    }
}

// ---- files that are not plain files -----------------------------------------------------

namespace
{

// Runs work on a thread; when it has not returned after a while (blocked on a pipe), a
// writer opened on the pipe lets it go on, and the test fails.
bool returnsWithoutBlocking(const std::function<void()> &work, const QString &pipe)
{
    std::atomic<bool> done{false};
    std::thread t([&] {
        work();
        done = true;
    });
    for (int i = 0; i < 500 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool ok = done;
    int fd = -1;
    if (!ok)
        fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
    t.join();
    if (fd >= 0)
        ::close(fd);
    return ok;
}

} // namespace

TEST_F(ProjectLoad, ANamedPipeInPlaceOfTheProjectIsRefusedWithoutBlocking)
{
    const QString pipe = path("ndt.ndt");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
    EXPECT_TRUE(returnsWithoutBlocking([&] { BootProject(startup()); }, pipe));
    ASSERT_EQ(msgs.calls.size(), 1);
    EXPECT_EQ(msgs.calls[0].text, QStringLiteral("The project file ") + pipe +
                                      QStringLiteral(" cannot be read.\nPath/File access error\n"
                                                     "(ClaimProjectFile)   Err No. = 75"));
    EXPECT_TRUE(startup().programEnding);
    EXPECT_TRUE(window.calls.contains("endProgram(1)"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::System), QStringList{"ndt.ndt"});
}

TEST_F(ProjectLoad, ANamedPipeInPlaceOfTheFallbackPasswordsIsNoPassword)
{
    const QString pipe = FallbackManagerPasswords::filePath(dir.path());
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
    FallbackManagerPasswords loaded;
    EXPECT_TRUE(returnsWithoutBlocking([&] { loaded = FallbackManagerPasswords::load(dir.path()); }, pipe));
    EXPECT_FALSE(loaded.matches(QStringLiteral("anything")));
}

// ---- records the load checks must make storable and usable ---------------------------------

TEST_F(ProjectLoad, ADamagedTextLengthNeverLeavesARecordThatCannotBeSaved)
{
    struct Case {
        const char *name;
        qint64 lengthField; // file offset of the length of the text that is damaged
    };
    // The unused first password entry of the header, and the setup's company name.
    for (const Case &c : {Case{"header", 8}, Case{"setup", 1024 + 18}}) {
        SCOPED_TRACE(c.name);
        writeMarked(path("ndt.ndt"), 4);
        QByteArray bytes = fileBytes(path("ndt.ndt"));
        bytes.resize(9216, '\xA5'); // the rest of both regions as an older writer left it
        bytes[c.lengthField] = '\xFF';
        bytes[c.lengthField + 1] = '\xFF';
        putFile(path("ndt.ndt"), bytes);

        Program other(dir.path());
        AppState &s = other.s;
        FakeMessageService &m = other.m;
        ProjectStartup &ctx = other.ctx;
        BootProject(ctx);
        ASSERT_FALSE(ctx.programEnding);
        EXPECT_LE(encodedSize(s.ProjectHeader), 1024);
        EXPECT_LE(encodedSize(s.Project), 8192);

        for (int i = 1; i <= 3; ++i) {
            s.TestResult = TTestResult{};
            s.TestResult.Info.TestTime = 46000.0 + i;
            EXPECT_EQ(SaveProject(s, 3), SaveResult::Written) << i;
        }
        EXPECT_EQ(SaveProject(s, 0), SaveResult::Written);
        for (const auto &msg : m.calls)
            EXPECT_FALSE(msg.text.contains("was not saved")) << qPrintable(msg.text);
        const QByteArray stored = fileBytes(path("ndt.ndt"));
        EXPECT_EQ(decodeAt<TProjectHeader>(stored, 0).HistoryIndex, 3);
        for (int i = 1; i <= 3; ++i)
            EXPECT_EQ(decodeAt<TTestResult>(stored, 9216 + 1024 * (i - 1)).Info.TestTime, 46000.0 + i);
        QFile::remove(path("ndt.ndt"));
        s.ProjectLock.close();
    }
}

TEST_F(ProjectLoad, NonFiniteNumbersOfTheSetupGetTheirDefaults)
{
    const TProject defaults = defaultProject();
    TProject p = defaults;
    const float nanF = std::numeric_limits<float>::quiet_NaN();
    const double infD = std::numeric_limits<double>::infinity();
    p.Channels.FullScale(2) = -infD;
    p.Channels.TriggerLevel(1) = std::numeric_limits<double>::quiet_NaN();
    p.Channels.MaxY(2) = infD;
    p.Channels.MinY(3) = -infD;
    p.Limits.YLimit(2, 1, 2) = nanF;
    p.Limits.XLimit(2, 3, 1) = std::numeric_limits<float>::infinity();
    p.Acq.AnalysisFreq = std::numeric_limits<double>::quiet_NaN();
    // Finite values, however odd, stay as they are.
    p.Channels.FullScale(3) = 1.234;
    p.Limits.YLimit(2, 2, 2) = 7.5e30f;
    TProjectHeader h;
    h.Initialized = 1;
    h.Password(2) = "PW";
    writeProject(path("ndt"), h, p);

    BootProject(startup());
    const TChannelSetup &ch = state.Project.Channels;
    EXPECT_EQ(ch.FullScale(2), defaults.Channels.FullScale(2));
    EXPECT_EQ(ch.TriggerLevel(1), defaults.Channels.TriggerLevel(1));
    EXPECT_EQ(ch.MaxY(2), defaults.Channels.MaxY(2));
    EXPECT_EQ(ch.MinY(3), defaults.Channels.MinY(3));
    EXPECT_EQ(state.Project.Limits.YLimit(2, 1, 2), defaults.Limits.YLimit(2, 1, 2));
    EXPECT_EQ(state.Project.Limits.XLimit(2, 3, 1), defaults.Limits.XLimit(2, 3, 1));
    EXPECT_TRUE(std::isfinite(state.Project.Acq.AnalysisFreq));
    EXPECT_EQ(ch.FullScale(3), 1.234);
    EXPECT_EQ(state.Project.Limits.YLimit(2, 2, 2), 7.5e30f);
    for (const float *v : fieldsOfType<float>(state.Project))
        EXPECT_TRUE(std::isfinite(*v));
    for (const double *v : fieldsOfType<double>(state.Project))
        EXPECT_TRUE(std::isfinite(*v));
}
