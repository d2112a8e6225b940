// Which project file a load finds and when it refuses one: the letter case of the
// extension, files that cannot be read, and what a refused load leaves behind.
#include "startup_testutil.h"

#include "filelayer.h"
#include "projectfile.h"
#include "templatefile.h"

#include <QDir>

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

        AppState s;
        MainWindowFake w;
        ProjectStartup ctx(s, w, dir.path());
        w.onInitTProject = [&](bool n) { initTProjectCore(ctx, n); };
        BootProject(ctx);

        EXPECT_EQ(s.ProjectPath, path("P"));
        EXPECT_EQ(w.initCalls, std::vector<bool>{false});
        EXPECT_EQ(s.ProjectHeader.PassCount, c.expected);
        EXPECT_EQ(s.UserLevel, 2);
        for (const auto &m : msgs.calls)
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
