// tiro-config run as a process, as the device dialog runs it.
#include "tirotest.h"

#include <QProcess>
#include <QProcessEnvironment>

#include "tiroinventory.h"

using namespace tiro;
using namespace tirotest;

namespace
{

struct Outcome {
    // Stays -1 for a run that timed out or crashed, which matches none of the statuses the tests
    // expect.
    int status = -1;
    QString out, err;
};

// Each run starts tiro-config as a process of its own on the home() folder. The tests judge it by
// its status and output, by the units a new system lists afterwards, or by the bytes of the file.
class TiroApplet : public TiroTest
{
  protected:
    static Outcome run(const QStringList &args, const QString &script = {})
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVO_HOME"), home());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The environment is copied from the test's own, so an inherited variable has to go, or a
        // run without arguments would execute a script the test did not name.
        if (script.isEmpty())
            env.remove(QStringLiteral("ORVO_TIRO_SCRIPT"));
        else
            env.insert(QStringLiteral("ORVO_TIRO_SCRIPT"), script);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TIRO_CONFIG_EXE), args);
        Outcome r;
        // A window opened by mistake would wait for a user; the limit of 30 seconds turns that
        // into a failure.
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "tiro-config did not end";
            return r;
        }
        // exitCode has no meaning after a crash, so a crash is mapped to -1.
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // The units a new system's device lists now.
    static QStringList unitsNow()
    {
        AcqSystem sys = createAcqSystem();
        auto units = GET(GET(sys.AddDevice()).Units());
        QStringList out;
        // Items count from 1, so the loop includes Count itself.
        for (int u = 1; u <= GET(units.Count()); ++u) {
            auto info = GET(units.Item(u));
            out << GET(GET(Object(info).as<AcqNamedItem>()).Name()) + QLatin1Char(' ') +
                       QString::number(GET(info.TypeCode()));
        }
        return out;
    }

    static QByteArray fileBytes()
    {
        QFile f(home() + QStringLiteral("/tirosim.ini"));
        // The marker lets a comparison tell a missing file from an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<no file>");
    }
};

TEST_F(TiroApplet, AnEmptyProgramFolderListsTheDefaultsAndARenameShowsInTheNextList)
{
    Outcome listing = run({QStringLiteral("--list")});
    EXPECT_EQ(listing.status, 0) << listing.err.toStdString();
    EXPECT_EQ(listing.out, QStringLiteral("Sim1038-1\t1038\nSim1054-1\t1054\nSim1055-1\t1055\n"));
    EXPECT_FALSE(QFile::exists(home() + QStringLiteral("/tirosim.ini"))); // a listing writes nothing

    // The first edit writes the whole list, not just the renamed unit, and the listing after it
    // shows that the unit kept its place.
    EXPECT_EQ(run({QStringLiteral("--rename"), QStringLiteral("Sim1054-1"), QStringLiteral("Bench 2")}).status, 0);
    EXPECT_EQ(run({QStringLiteral("--list")}).out, QStringLiteral("Sim1038-1\t1038\nBench 2\t1054\nSim1055-1\t1055\n"));
}

TEST_F(TiroApplet, EachScriptedEditShowsInTheNextSystemsUnits)
{
    // The script mixes a comment, a quoted name and edits with and without "--", so one run covers
    // these forms.
    writeHomeFile(QStringLiteral("edits.txt"), "# one edit a line\n"
                                               "add \"Line 4\" 1055\n"
                                               "--remove Sim1038-1\n"
                                               "type Sim1054-1 1038\n");
    struct Case {
        const char *what;
        QStringList args;
        QStringList units;
    } cases[] = {
        {"add", {"--add", "Extra", "1054"}, {"Sim1038-1 1038", "Sim1054-1 1054", "Sim1055-1 1055", "Extra 1054"}},
        {"remove", {"--remove", "Sim1054-1"}, {"Sim1038-1 1038", "Sim1055-1 1055", "Extra 1054"}},
        {"rename", {"--rename", "Extra", "Prüfplatz"}, {"Sim1038-1 1038", "Sim1055-1 1055", "Prüfplatz 1054"}},
        {"type", {"--type", "Prüfplatz", "4711"}, {"Sim1038-1 1038", "Sim1055-1 1055", "Prüfplatz 4711"}},
        {"default", {"--default"}, {"Sim1038-1 1038", "Sim1054-1 1054", "Sim1055-1 1055"}},
        {"script", {"--script", home() + "/edits.txt"}, {"Sim1054-1 1038", "Sim1055-1 1055", "Line 4 1055"}},
        {"several at once", {"--remove", "Line 4", "--add", "Z", "1038", "--list"}, {"Sim1054-1 1038", "Sim1055-1 1055", "Z 1038"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const Outcome r = run(k.args);
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(unitsNow(), k.units);
    }
}

TEST_F(TiroApplet, ABadEditExitsWithTwoAndLeavesTheFileByteForByte)
{
    // Gives the folder a file with a unit of its own, so that the comparisons below have content
    // to compare and a return to the defaults would show.
    ASSERT_EQ(run({QStringLiteral("--add"), QStringLiteral("Spare"), QStringLiteral("1054")}).status, 0);
    const QByteArray before = fileBytes();
    // The first line is valid, so its unit would appear in the file if edits were written one at a
    // time.
    writeHomeFile(QStringLiteral("half.txt"), "add Good 1038\nremove Nobody\n");
    // half.txt exists, so a failure here comes from the ban on nesting and not from a missing
    // file.
    writeHomeFile(QStringLiteral("nested.txt"), "script half.txt\n");
    struct Case {
        const char *what;
        QStringList args;
    } cases[] = {
        {"unknown name", {"--remove", "Nobody"}},
        {"duplicate name", {"--add", "Spare", "1038"}},
        {"rename onto another", {"--rename", "Spare", "Sim1038-1"}},
        {"bad code", {"--add", "New", "10x38"}},
        {"code beyond 32 bits", {"--type", "Spare", "4294967296"}},
        {"empty name", {"--add", "", "1038"}},
        {"overlong name", {"--add", QString(64, QLatin1Char('n')), "1038"}},
        {"an earlier edit stays undone", {"--add", "Fine", "1038", "--remove", "Nobody"}},
        {"a script line fails", {"--script", home() + "/half.txt"}},
        {"a script within a script", {"--script", home() + "/nested.txt"}},
        {"a missing script", {"--script", home() + "/none.txt"}},
        {"unknown option", {"--frobnicate"}},
        {"missing argument", {"--rename", "Spare"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const Outcome r = run(k.args);
        EXPECT_EQ(r.status, 2);
        // Problems in the units file would go to stderr as well, so a single line also shows that
        // the file was read without any.
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(QLatin1String("tiro-config: "))) << r.err.toStdString();
        EXPECT_EQ(fileBytes(), before);
    }
    // 64 units at most.
    QStringList fill;
    // The file holds the three defaults and Spare, so 60 more make exactly 64. That run has to
    // succeed, and the next unit is the first one refused.
    for (int i = 0; i < 60; ++i)
        fill << QStringLiteral("--add") << QStringLiteral("U%1").arg(i) << QStringLiteral("1054");
    ASSERT_EQ(run(fill).status, 0);
    const QByteArray full = fileBytes();
    EXPECT_EQ(run({QStringLiteral("--add"), QStringLiteral("One too many"), QStringLiteral("1054")}).status, 2);
    EXPECT_EQ(fileBytes(), full);
}

TEST_F(TiroApplet, StartedWithoutArgumentsItRunsTheScriptTheEnvironmentNames)
{
    writeHomeFile(QStringLiteral("dialog.txt"), "rename Sim1055-1 \"From the dialog\"\n");
    // With no arguments, main takes the script path from the variable and opens no window.
    const Outcome r = run({}, home() + QStringLiteral("/dialog.txt"));
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(unitsNow(), (QStringList{"Sim1038-1 1038", "Sim1054-1 1054", "From the dialog 1055"}));
    // A bad scripted start still reports with status 2.
    writeHomeFile(QStringLiteral("dialog.txt"), "remove Nobody\n");
    EXPECT_EQ(run({}, home() + QStringLiteral("/dialog.txt")).status, 2);
}

TEST_F(TiroApplet, ANameIsOnlyEverAName)
{
    // The name combines a step up the folders, a shell command and a separator. It has to come
    // back unchanged in the unit list, and no file may appear because of it.
    const QString odd = QStringLiteral("../$(touch pwned);x");
    QStringList before = QDir(home()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // The file may or may not exist at this point, so its name is taken out here and put back
    // below; it is then expected exactly once.
    before.removeAll(QStringLiteral("tirosim.ini"));
    EXPECT_EQ(run({QStringLiteral("--add"), odd, QStringLiteral("1054")}).status, 0);
    EXPECT_EQ(unitsNow().last(), odd + QStringLiteral(" 1054"));
    EXPECT_FALSE(QFile::exists(home() + QStringLiteral("/pwned")));
    // A relative path would be resolved in the folder the test runs in, which the process
    // inherits, so that folder is checked too.
    EXPECT_FALSE(QFile::exists(QStringLiteral("pwned")));
    before << QStringLiteral("tirosim.ini");
    // Lists compare in order, so the name just appended has to be sorted into its place.
    before.sort();
    EXPECT_EQ(QDir(home()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name), before);
}

} // namespace
