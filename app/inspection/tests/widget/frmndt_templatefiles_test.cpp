// The template files as the main window leaves them: a capture after a project load, a
// set switch by the grid or an erase must never write one set's slot records into the
// other set's file.
#include "ndt_fixture.h"

#include "frmndt_graphs.h"
#include "recordcodec.h"
#include "templatefile.h"

#include <QDir>

namespace
{

// Follows what the main window writes into the pass file (.n01) and the fail file (.n02) during
// captures, overlay reloads and erasing, and how it starts when the folder or the files cannot be
// used. writeTemplates prepares both files through an AppState of its own; the tests then drive
// the window and read the files back, byte for byte or decoded into slot records. The trace
// colours differ by set, so they reveal whose records a file holds.
QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TTemplateSet recordsOf(const QByteArray &file)
{
    TTemplateSet set;
    // The five slot records stand at the head of the file; the rest is not needed here. Slots are
    // numbered from 1.
    decodeRecord(set, file.left(TTemplateInfoSize * 5));
    return set;
}

} // namespace

class TemplateFilesTest : public NdtTest
{
  protected:
    // Both template files as a load creates them, then a template captured into pass slot 3.
    void writeTemplates()
    {
        AppState s;
        s.ProjectPath = stem();
        s.Project.Acq.BlockSize = kSamples;
        s.Project.Acq.AnalysisFreq = 20000.0;
        for (int c = 1; c <= 4; ++c)
            s.Project.Channels.ChanType(c) = c == 1 ? QStringLiteral("T") : QStringLiteral("R");
        ASSERT_FALSE(InitTemplateFiles(s).isError());
        s.TemplateSet = 0;
        // Set 0 is the pass set. Its records are read into the state before slot 3 is changed, so
        // the capture starts from what the file holds.
        ASSERT_FALSE(ReadTemplateData(s, 0).isError());
        s.TemplateSlot = 3;
        s.TemplateInfo(3).Visible = 1;
        // A ramp, line i holding the value i, gives the captured spectrum content that is not
        // zero.
        for (int i = 1; i <= 3200; ++i)
            s.Spectrum(i, 2) = float(i);
        s.TestResult.Info.SerialNumber = QStringLiteral("SLOT-3");
        s.CaptureTemplate = BoolYes;
        ASSERT_EQ(SaveProject(s, 5), SaveResult::Written);
    }

    NdtGraphs &graphs() { return *w->findChild<NdtGraphs *>(); }
    QString passFile() const { return stem() + QStringLiteral(".n01"); }
    QString failFile() const { return stem() + QStringLiteral(".n02"); }

    void expectPassRecordsIntact(const TTemplateSet &before)
    {
        // Read from the disk on each call, because the state could look right while the file is
        // wrong.
        const TTemplateSet now = recordsOf(bytesOf(passFile()));
        for (int t = 1; t <= 5; ++t)
            EXPECT_EQ(now(t).TraceColor, RecordDefaults::PassTemplateColor[t]) << "slot " << t;
        EXPECT_EQ(now(3).SavedAt, before(3).SavedAt);
        EXPECT_EQ(now(3).BlockSize, kSamples);
        EXPECT_EQ(now(3).SerialNo.text().trimmed(), QStringLiteral("SLOT-3"));
    }
};

TEST_F(TemplateFilesTest, ACaptureAfterTheLoadKeepsTheOtherSlotsAndTheFailFile)
{
    writeProject(1);
    writeTemplates();
    const QByteArray failBefore = bytesOf(failFile());
    const TTemplateSet passBefore = recordsOf(bytesOf(passFile()));
    // Without a real capture time, the later comparison of slot 3 would be satisfied by zero equal
    // to zero.
    ASSERT_GT(passBefore(3).SavedAt, 0);

    start();
    w->optMODE_Click(1);
    // The window starts on pass slot 1, so the capture below goes there and slot 3 has to come
    // through untouched.
    ASSERT_EQ(state.TemplateSet, 0);
    ASSERT_EQ(state.TemplateSlot, 1);
    w->cwbACQ_Click();
    deliver({Part::Good});
    ASSERT_TRUE(settle());
    w->cwbACQ_Click();

    const TTemplateSet passNow = recordsOf(bytesOf(passFile()));
    EXPECT_GT(passNow(1).SavedAt, 0);
    EXPECT_EQ(passNow(1).Visible, 1);
    expectPassRecordsIntact(passBefore);
    // The whole file is compared, so spectrum data written to the wrong set would be noticed as
    // well as changed records.
    EXPECT_EQ(bytesOf(failFile()), failBefore);
}

TEST_F(TemplateFilesTest, ReloadingTheOverlaysAndErasingWriteEachSetIntoItsOwnFile)
{
    writeProject(1);
    writeTemplates();
    const TTemplateSet passBefore = recordsOf(bytesOf(passFile()));
    start();

    // The grid walks both sets; the slot chosen before is the pass set's.
    graphs().ReloadTemplateOverlays();
    ASSERT_EQ(state.TemplateSet, 0);
    EXPECT_EQ(state.TemplateInfo(1).TraceColor, RecordDefaults::PassTemplateColor[1]);
    // This writes the records now held in the state. Had the walk left the fail set's records
    // there, they would land in the pass file, and the colour check would show it.
    ASSERT_FALSE(WriteTemplateInfo(state).isError());
    expectPassRecordsIntact(passBefore);

    // Erasing empties both sets, each keeping its own colours.
    bool ask = false;
    graphs().EraseTemplates(ask);
    ASSERT_FALSE(WriteTemplateInfo(state).isError());
    const TTemplateSet pass = recordsOf(bytesOf(passFile()));
    const TTemplateSet fail = recordsOf(bytesOf(failFile()));
    // Once emptied, the two sets can still be told apart by their colours, so a mix-up remains
    // visible.
    for (int t = 1; t <= 5; ++t) {
        EXPECT_EQ(pass(t).SavedAt, 0) << t;
        EXPECT_EQ(pass(t).TraceColor, RecordDefaults::PassTemplateColor[t]) << t;
        EXPECT_EQ(fail(t).TraceColor, RecordDefaults::FailTemplateColor[t]) << t;
    }
}

TEST_F(TemplateFilesTest, AMissingOrUnusableProgramFolderGivesOneMessageAndEnds)
{
    QFile plain(folder() + QStringLiteral("/a-file"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString readOnly = folder() + QStringLiteral("/read-only");
    ASSERT_TRUE(QDir().mkpath(readOnly));
    // Write permission is taken away, but execute stays, so the folder can still be entered and
    // listed by the last check.
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    struct Case {
        QString folder;
        const char *says;
    };
    const Case cases[] = {
        {folder() + QStringLiteral("/no-such-folder"), "does not exist"},
        {plain.fileName(), "is not a folder"},
        {readOnly, "is read-only"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        // Cleared for each case, so the count below covers this start alone.
        msgs.calls.clear();
        adjustDeps = [&](frmNDT::Deps &d) { d.programFolder = c.folder; };
        start();
        ASSERT_EQ(msgs.calls.size(), 1);
        EXPECT_TRUE(msgs.calls[0].text.contains(c.folder));
        EXPECT_TRUE(msgs.calls[0].text.contains(QLatin1String(c.says))) << qPrintable(msgs.calls[0].text);
        EXPECT_TRUE(w->programEnding());
        EXPECT_EQ(w->exitStatus(), 1);
        w.reset();
    }
    // The failed starts must neither create the missing folder nor leave a file in the read-only
    // one.
    EXPECT_FALSE(QFile::exists(folder() + QStringLiteral("/no-such-folder")));
    EXPECT_TRUE(QDir(readOnly).entryList(QDir::Files).isEmpty());
}

TEST_F(TemplateFilesTest, ATemplateFileThatCannotBeMadeIsReportedOncePerLoad)
{
    writeProject(1);
    // A read-only project makes no template files, so the grid finds none for any slot.
    ASSERT_TRUE(QFile::setPermissions(stem() + QStringLiteral(".ndt"), QFileDevice::ReadOwner));
    start();
    // The two sets have five slots each, so a message for each slot without a file could come up
    // to ten times in one load.
    int missing = 0;
    for (const auto &m : msgs.calls)
        missing += m.text == QStringLiteral("The NDT Template Data File does not exist.");
    EXPECT_EQ(missing, 1);
    EXPECT_FALSE(QFile::exists(passFile()));

    const QString shots = QStringLiteral(ORVO_TEST_ARTIFACTS);
    ASSERT_TRUE(QDir().mkpath(shots));
    w->showNormal();
    w->resize(1280, 800);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->grab().toImage().save(shots + QStringLiteral("/frmndt_readonly_project.png")));
}
