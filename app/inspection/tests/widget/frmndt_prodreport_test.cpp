// The production report of a history the test cycle wrote, through the report window.
#include "ndt_fixture.h"

#include "frmreport.h"
#include "launcher.h"
#include "setupwindows.h"
#include "tests/quiet_windows.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>

namespace
{

// Records each path it is asked to open and reports success, so no program starts. The arguments
// and the last parameter are dropped. SetupWindows gets its address, so it is declared before
// `windows` and outlives it.
struct KeptLauncher : DocumentLauncher {
    QStringList documents;
    bool launch(const QString &file, const QStringList &, const QString &) override
    {
        documents << file;
        return true;
    }
};

// An unreadable file gives an empty list, which the size check in the test catches before a line
// is indexed. The final CR LF leaves one empty piece after the split, and that piece is removed.
QStringList reportLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList out = QString::fromLatin1(f.readAll()).split(QStringLiteral("\r\n"));
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

} // namespace

TEST_F(NdtTest, TheProductionReportOfAHistoryTheCycleWrote)
{
    writeProject();
    start();
    runHits({Part::Good, Part::Bad, Part::Good});
    ASSERT_EQ(state.ProjectHeader.HistoryIndex, 3);

    NoPicture picture;
    KeptLauncher launcher;
    SetupWindows windows(state, picture);
    windows.setMainWindow(w.get());
    windows.setLauncher(&launcher);

    // Text form, opened through the launcher.
    ASSERT_EQ(windows.show(SetupWindow::frmReport, false), 0);
    ASSERT_NE(windows.reportWindow(), nullptr);
    windows.reportWindow()->cmdOK->click();
    // Runs pending deleteLater calls now, so that a window closed by the click is gone before
    // frmReport is shown again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QString text = stem() + QStringLiteral("_report.txt");
    EXPECT_EQ(launcher.documents, QStringList{text});
    const QStringList lines = reportLines(text);
    ASSERT_GE(lines.size(), 11);
    QStringList results;
    // The second tab-separated column holds the result, padded to seven characters: a trailing
    // blank for a pass, a leading one for a failure.
    for (const QString &l : lines.mid(8, 3))
        results << l.section(QLatin1Char('\t'), 1, 1);
    EXPECT_EQ(results, (QStringList{"PASSED ", " FAILED", "PASSED "}));
    // Parts 1 and 3 passed, so the total is 2. The bad part lowers the first count of Ch 02 to 2
    // as well, while the other three stay at 3.
    EXPECT_TRUE(lines.contains(QStringLiteral("TOTAL PASSED:\t\t2      \tCh 02\t2      \t\t\t3      \t\t\t3      \t\t\t3      \t\t\t")))
        << lines.join('\n').toStdString();

    // Workbook form: the success message once it is in place, and openpyxl reads its rows.
    ASSERT_EQ(windows.show(SetupWindow::frmReport, false), 0);
    frmReport *r = windows.reportWindow();
    ASSERT_NE(r, nullptr);
    r->optFormat[1]->click();
    const int before = msgs.messageCount();
    r->cmdOK->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QString book = stem() + QStringLiteral("_report.xls");
    ASSERT_EQ(msgs.messageCount(), before + 1);
    EXPECT_EQ(msgs.texts().last(), QStringLiteral("ORVO-NDT Report Created.  Filename:\n") + book);
    QProcess py;
    py.start(QStringLiteral(ORVO_PYTHON), {QStringLiteral(ORVO_SOURCE_DIR "/app/setup/tests/peers/read_workbook.py"), book});
    ASSERT_TRUE(py.waitForFinished(120000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    const QJsonObject all = QJsonDocument::fromJson(py.readAllStandardOutput()).object();
    // One heading row and three tests. Test n sits in row n + 1, so the bad second part is in B3,
    // and A2 belongs to the first test; "d" is openpyxl's type for a date cell.
    EXPECT_EQ(all.value("max_row").toInt(), 4);
    const QJsonObject cells = all.value("cells").toObject();
    EXPECT_EQ(cells.value("B3").toObject().value("value").toString(), QStringLiteral(" FAILED"));
    EXPECT_EQ(cells.value("A2").toObject().value("type").toString(), QStringLiteral("d"));
    EXPECT_FALSE(windows.isLoaded(SetupWindow::frmReport));
}
