// The workbook form of the production report, read back by openpyxl and by LibreOffice.
#include "report_fixture.h"

#include "filelayer.h"
#include "reportworkbook.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <unistd.h>

namespace
{

// What openpyxl reads from a workbook (see peers/read_workbook.py).
struct ReadBack {
    // Stays false until the reader's output has been parsed, so a test checks it before it looks
    // at cells.
    bool ok = false;
    QString error;
    QJsonObject all;
    int maxRow() const { return all.value("max_row").toInt(); }
    int maxColumn() const { return all.value("max_column").toInt(); }
    // A cell that is not in the sheet gives an empty object. typed() then returns ":" and not
    // "blank", which keeps a missing cell apart from a formatted empty one.
    QJsonObject cell(const QString &at) const { return all.value("cells").toObject().value(at).toObject(); }
    double width(const QString &column) const { return all.value("widths").toObject().value(column).toDouble(); }
    // "s:text", "n:1500", "d:2007-..." or "blank".
    QString typed(const QString &at) const
    {
        const QJsonObject c = cell(at);
        const QString type = c.value("type").toString();
        if (type == QLatin1String("blank"))
            return type;
        if (type == QLatin1String("n"))
            return QStringLiteral("n:") + QString::number(c.value("value").toDouble(), 'g', 15);
        return type + QLatin1Char(':') + c.value("value").toString();
    }
};

ReadBack readWorkbook(const QString &path)
{
    ReadBack r;
    QProcess py;
    py.start(QStringLiteral(ORVO_PYTHON),
             {QStringLiteral(ORVO_SOURCE_DIR "/app/setup/tests/peers/read_workbook.py"), path});
    // A script that cannot start, takes over two minutes or exits with an error leaves ok false,
    // with whatever it wrote to its error output as the reason.
    if (!py.waitForFinished(120000) || py.exitCode() != 0) {
        r.error = QString::fromUtf8(py.readAllStandardError());
        return r;
    }
    QJsonParseError pe;
    r.all = QJsonDocument::fromJson(py.readAllStandardOutput(), &pe).object();
    r.ok = pe.error == QJsonParseError::NoError;
    return r;
}

QString column(int c) // from 1
{
    QString out;
    // Letters count from 1 with no zero digit, hence the c - 1 in both steps. For 36, 35 % 26 = 9
    // gives J and 35 / 26 = 1 gives A: "AJ". For 26 the result is Z and the loop ends.
    while (c > 0) {
        out.prepend(QChar('A' + (c - 1) % 26));
        c = (c - 1) / 26;
    }
    return out;
}

// A workbook library double over the real one that fails at a chosen call.
class FailingWriter : public WorkbookWriter
{
  public:
    // Cells count from 1, so failAtCell 0 means that no cell fails.
    FailingWriter(int failAtCell, bool failAtClose) : m_failAtCell(failAtCell), m_failAtClose(failAtClose) {}
    OrvoError open(const QString &file, const QString &folder) override { return m_real->open(file, folder); }
    OrvoError columnWidth(int c, double w) override { return m_real->columnWidth(c, w); }
    OrvoError number(int r, int c, double v, CellStyle s) override { return cellCall() ? fail() : m_real->number(r, c, v, s); }
    OrvoError text(int r, int c, const QString &t, CellStyle s) override { return cellCall() ? fail() : m_real->text(r, c, t, s); }
    OrvoError blank(int r, int c, CellStyle s) override { return cellCall() ? fail() : m_real->blank(r, c, s); }
    // When closing is made to fail, the real writer's close() is not called, so the workbook is
    // left unfinished as well.
    OrvoError close() override { return m_failAtClose ? fail() : m_real->close(); }
    int cells = 0;

  private:
    // number, text and blank share this count. Just the one call fails and later ones would
    // succeed again, so the report has to stop at the first error by itself.
    bool cellCall() { return ++cells == m_failAtCell; }
    static OrvoError fail() { return makeError(ErrNo::PathFileAccess, QStringLiteral("cmdOK_Click")); }
    std::unique_ptr<WorkbookWriter> m_real = makeXlsxWorkbookWriter();
    int m_failAtCell;
    bool m_failAtClose;
};

class WorkbookTest : public ReportFixture
{
  protected:
    OrvoError write(const ProductionReportRequest &rq)
    {
        // Each report gets a writer of its own, which lives until the report is done.
        auto writer = makeXlsxWorkbookWriter();
        return WriteWorkbookReport(state, rq, workbook(), *writer);
    }
};

TEST_F(WorkbookTest, TheWorkbookOfP)
{
    storeP();
    ASSERT_FALSE(write(request()));
    EXPECT_EQ(leftovers(), QStringList{"Hub7_report.xls"});
    EXPECT_TRUE(bytes(workbook()).startsWith("PK")) << "an Office Open XML workbook";
    const ReadBack wb = readWorkbook(workbook());
    ASSERT_TRUE(wb.ok) << wb.error.toStdString();
    EXPECT_EQ(wb.all.value("sheets").toInt(), 1);
    // Row 1 is left empty and the three results take rows 2 to 4.
    EXPECT_EQ(wb.maxRow(), 4) << "there is no row 5";
    EXPECT_EQ(wb.maxColumn(), 36) << "formatted blanks up to AJ, nothing beyond";

    for (int c = 1; c <= 36; ++c) {
        SCOPED_TRACE(column(c).toStdString());
        EXPECT_EQ(wb.typed(column(c) + "1"), "blank") << "row 1 stays empty";
        // The empty cells of row 1 carry the same number formats as the row below.
        EXPECT_EQ(wb.cell(column(c) + "1").value("format"), wb.cell(column(c) + "2").value("format"));
    }
    // The cell keeps the seconds although its format shows only hours and minutes.
    EXPECT_EQ(wb.typed("A2"), "d:2007-03-05T14:07:09");
    EXPECT_EQ(wb.cell("A2").value("format").toString(), "dd-mmm-yyyy hh:mm");
    EXPECT_EQ(wb.cell("A2").value("align").toString(), "left");
    EXPECT_EQ(wb.typed("B2"), "s:PASSED ");
    EXPECT_EQ(wb.typed("C2"), "s:Ch 02");
    for (const char *at : {"B2", "C2", "B1", "C4"})
        EXPECT_EQ(wb.cell(at).value("align").toString(), "center") << at;
    // Columns D to K. Positions and amplitudes must be numbers, not text, so that a spreadsheet
    // can calculate with them.
    const QStringList row2 = {"s:P ", "n:1500", "n:0.25", "s:P ", "n:4500", "n:0.5", "s:A1", "s:QA-1"};
    for (int i = 0; i < row2.size(); ++i) {
        const QString at = column(4 + i) + "2";
        EXPECT_EQ(wb.typed(at), row2[i]) << at.toStdString();
        EXPECT_EQ(wb.cell(at).value("align").toString(), "right") << at.toStdString();
        EXPECT_EQ(wb.cell(at).value("format").toString(), "#####0.0####") << at.toStdString();
    }
    // A3 has no marker for window 2: its two zeros move to G and H and the serial number to I,
    // where row 2 has it in J.
    const QStringList row4 = {"s:P ", "n:1480", "n:0.5", "n:0", "n:0", "s:A3"};
    for (int i = 0; i < row4.size(); ++i)
        EXPECT_EQ(wb.typed(column(4 + i) + "4"), row4[i]) << i;
    EXPECT_EQ(wb.typed("AJ2"), "blank");
    EXPECT_EQ(wb.cell("AJ2").value("format").toString(), "#####0.0####");
    EXPECT_EQ(wb.cell("AJ2").value("align").toString(), "right");
    EXPECT_TRUE(wb.cell("AK2").isEmpty());

    EXPECT_DOUBLE_EQ(wb.width("A"), 18.7109375);
    EXPECT_DOUBLE_EQ(wb.width("B"), 9.7109375);
    EXPECT_DOUBLE_EQ(wb.width("C"), 6.7109375);
    // Widths go by the column, not by its content. D, G, J and every third column up to AH are
    // narrow, the width for a marker, even where J holds a serial number.
    for (int c = 4; c <= 34; ++c)
        EXPECT_DOUBLE_EQ(wb.width(column(c)), c % 3 == 1 ? 2.7109375 : 8.7109375) << column(c).toStdString();
    EXPECT_EQ(wb.width("AI"), 0.0) << "no width beyond AH";
}

TEST_F(WorkbookTest, SerialNumbersStayTextAndNothingIsAFormula)
{
    // Each of these would change if a spreadsheet read it as typed: 0012 would lose its zeros, and
    // =1+1 would become a formula.
    const QStringList odd = {"0012", "=1+1", "+A", "-5", "@x"};
    for (const QString &serial : odd)
        store(at(2007, 3, 5, 14, 7, 9), true, serial, "=SUM(A1)", {1500, 0.25f, true}, {4500, 0.5f, true});
    ASSERT_FALSE(write(request()));
    const ReadBack wb = readWorkbook(workbook());
    ASSERT_TRUE(wb.ok) << wb.error.toStdString();
    for (int i = 0; i < odd.size(); ++i) {
        EXPECT_EQ(wb.typed(QStringLiteral("J%1").arg(i + 2)), "s:" + odd[i]);
        EXPECT_EQ(wb.typed(QStringLiteral("K%1").arg(i + 2)), "s:=SUM(A1)");
    }
    // openpyxl marks a formula with the data type f. This covers all cells returned, not just the
    // two columns above.
    for (const QJsonValue &c : wb.all.value("cells").toObject())
        EXPECT_NE(c.toObject().value("data_type").toString(), "f");
}

TEST_F(WorkbookTest, ASecondReportReplacesTheFirstWhole)
{
    storeP();
    ASSERT_FALSE(write(request()));
    // 50 % of three results is slot 2, so the second report has one line. Rows 3 and 4 of the
    // first must be gone.
    ASSERT_FALSE(write(request(50, 50)));
    const ReadBack wb = readWorkbook(workbook());
    ASSERT_TRUE(wb.ok) << wb.error.toStdString();
    EXPECT_EQ(wb.maxRow(), 2) << "no row of the first report, formats end at row 2";
    EXPECT_EQ(wb.typed("J2"), "s:A2");
    EXPECT_EQ(wb.cell("AJ2").value("format").toString(), "#####0.0####");
}

TEST_F(WorkbookTest, TwoResponseChannelsFillColumnsAToR)
{
    state.Project.Channels.ChanType(3) = QStringLiteral("R");
    state.Project.Prefs.LimitEnabled(3, 1) = 1;
    state.Project.Prefs.LimitEnabled(3, 2) = 1;
    TTestResult r;
    r.Info.TestTime = at(2007, 3, 5, 14, 7, 9);
    r.Info.Passed = BoolYes;
    r.Info.SerialNumber = QStringLiteral("Q7");
    r.Info.Inspector = QStringLiteral("QA-2");
    for (int ch : {2, 3})
        for (int k : {1, 2}) {
            // Each window gets a position of its own, such as 3002 for channel 3, window 2.
            r.Limits.Position(ch, k) = float(1000 * ch + k);
            r.Limits.Amplitude(ch, k) = 0.5f;
            r.Limits.LimitPass(ch, k) = BoolYes;
        }
    state.TestResult = r;
    ASSERT_FALSE(AppendHistoryRecord(state));
    ASSERT_FALSE(write(request()));
    const ReadBack wb = readWorkbook(workbook());
    ASSERT_TRUE(wb.ok) << wb.error.toStdString();
    EXPECT_EQ(wb.typed("C2"), "s:Ch 02");
    EXPECT_EQ(wb.typed("J2"), "s:Ch 03");
    EXPECT_EQ(wb.typed("K2"), "s:P ");
    EXPECT_EQ(wb.typed("P2"), "n:0.5");
    EXPECT_EQ(wb.typed("Q2"), "s:Q7");
    EXPECT_EQ(wb.typed("R2"), "s:QA-2");
    EXPECT_EQ(wb.typed("S2"), "blank");
}

TEST_F(WorkbookTest, AFailingLibraryKeepsThePreviousWorkbook)
{
    storeP();
    ASSERT_FALSE(write(request()));
    const QByteArray previous = bytes(workbook());
    struct Case {
        const char *name;
        int failAtCell;
        bool failAtClose;
    };
    // The sheet has 36 columns by 4 rows, 144 cells, so the 100th call comes partway through. The
    // second case writes all cells and fails at the end.
    for (const Case &c : {Case{"at its 100th cell", 100, false}, Case{"at closing", 0, true}}) {
        SCOPED_TRACE(c.name);
        FailingWriter writer(c.failAtCell, c.failAtClose);
        EXPECT_EQ(WriteWorkbookReport(state, request(), workbook(), writer).number, ErrNo::PathFileAccess);
        EXPECT_EQ(bytes(workbook()), previous);
        EXPECT_EQ(leftovers(), QStringList{"Hub7_report.xls"});
        EXPECT_FALSE(state.ProjectFile.isOpen());
    }
    {
        SCOPED_TRACE("the sync of the file layer fails");
        FileFaults faults;
        // Here the sync is call 0 of the file layer, where the text report has it at call 1: the
        // workbook library writes the cells, and the layer only takes over afterwards.
        faults.failAt(0, ENOSPC);
        EXPECT_EQ(write(request()).number, ErrNo::DiskFull);
        EXPECT_EQ(bytes(workbook()), previous);
        EXPECT_EQ(leftovers(), QStringList{"Hub7_report.xls"});
    }
    {
        SCOPED_TRACE("a folder stands at the report's name");
        ASSERT_TRUE(QFile::remove(workbook()));
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Hub7_report.xls")));
        EXPECT_EQ(write(request()).number, ErrNo::PathFileAccess);
        EXPECT_TRUE(QFileInfo(workbook()).isDir());
        // leftovers() lists folders too, so this name is the folder itself and no temporary file
        // is beside it.
        EXPECT_EQ(leftovers(), QStringList{"Hub7_report.xls"});
    }
}

TEST_F(WorkbookTest, ALineBeyondTheSheetsLastRowStopsTheReport)
{
    storeP();
    ASSERT_FALSE(write(request()));
    const QByteArray previous = bytes(workbook());
    auto writer = makeXlsxWorkbookWriter();
    // P's lines land in rows 2 to 4: a sheet of three rows has no room for the last.
    EXPECT_EQ(WriteWorkbookReport(state, request(), workbook(), *writer, {}, 3).number, ErrNo::SubscriptOutOfRange);
    EXPECT_EQ(bytes(workbook()), previous);
    EXPECT_EQ(leftovers(), QStringList{"Hub7_report.xls"});
    auto fits = makeXlsxWorkbookWriter();
    EXPECT_FALSE(WriteWorkbookReport(state, request(), workbook(), *fits, {}, 4));
}

TEST_F(WorkbookTest, LinksAtTheReportOrItsTemporaryNameAreNeverWrittenThrough)
{
    storeP();
    QTemporaryDir other;
    const QString victim = other.path() + QStringLiteral("/victim");
    ASSERT_FALSE(FileLayer::replaceFile(victim, QByteArray("keep"), "test"));
    // The temporary name gets a link as well: a writer that followed it would overwrite the victim
    // before the report was ever renamed.
    for (const QString &at : {workbook(), workbook() + QStringLiteral(".tmp~")})
        ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(at).constData()), 0);
    ASSERT_FALSE(write(request()));
    EXPECT_EQ(bytes(victim), QByteArray("keep"));
    EXPECT_FALSE(QFileInfo(workbook()).isSymLink());
    EXPECT_TRUE(bytes(workbook()).startsWith("PK"));
    EXPECT_EQ(leftovers(), QStringList{"Hub7_report.xls"});
}

TEST(WorkbookCells, DatesDropTheirFractionOfASecond)
{
    // Rounding to the nearest second would give 14:07:10 here; the fraction must be cut off.
    const double t = dateTimeToOle(QDateTime(QDate(2007, 3, 5), QTime(14, 7, 9, 900)));
    const double whole = dateTimeToOle(QDateTime(QDate(2007, 3, 5), QTime(14, 7, 9)));
    EXPECT_NEAR(workbookDateTime(t), whole, 1e-9);
    // 1e-9 of a day is under a tenth of a millisecond, so a result that is a whole second too low
    // would fail.
    EXPECT_NEAR(workbookDateTime(whole), whole, 1e-9) << "a whole second stays, however the double rounds";
    const double justBelowMidnight = dateTimeToOle(QDateTime(QDate(2007, 3, 5), QTime(23, 59, 59, 999)));
    // 39147 is midnight at the start of 6 March 2007. Rounding up would move the result to the
    // next day.
    EXPECT_LT(workbookDateTime(justBelowMidnight), 39147.0);
}

TEST_F(WorkbookTest, LibreOfficeOpensTheWorkbookByItsContent)
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    ASSERT_FALSE(soffice.isEmpty()) << "LibreOffice (libreoffice-calc-nogui) is needed for this test";
    storeP();
    ASSERT_FALSE(write(request()));
    const QString out = dir.path() + QStringLiteral("/csv");
    QProcess lo;
    lo.setProgram(soffice);
    // A profile inside the test's folder keeps the run apart from the user's own settings and from
    // a LibreOffice that is already open.
    lo.setArguments({QStringLiteral("-env:UserInstallation=file://") + dir.path() + QStringLiteral("/lo"),
                     QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--convert-to"),
                     QStringLiteral("csv:Text - txt - csv (StarCalc):9,34,76,1,,1033,false,true,true"),
                     QStringLiteral("--outdir"), out, workbook()});
    lo.start();
    ASSERT_TRUE(lo.waitForFinished(240000)) << "LibreOffice did not finish in time";
    ASSERT_EQ(lo.exitCode(), 0) << lo.readAllStandardError().toStdString();
    const QString csv = out + QStringLiteral("/Hub7_report.csv");
    const QStringList rows = QString::fromUtf8(bytes(csv)).split(QRegularExpression(QStringLiteral("\r?\n")));
    ASSERT_GE(rows.size(), 4) << bytes(csv).toStdString();
    // rows[1] is row 2 of the sheet. The text is as the cell formats show it: no seconds in the
    // date, and 0.25 where the text report writes .25000.
    EXPECT_EQ(rows[1].split(QLatin1Char('\t')).mid(0, 11),
              (QStringList{"05-Mar-2007 14:07", "PASSED ", "Ch 02", "P ", "1500.0", "0.25", "P ", "4500.0", "0.5", "A1",
                           "QA-1"}));
}

} // namespace
