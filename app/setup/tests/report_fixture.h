/*
 * Gives each test a project in a temporary folder of its own, with helpers that add results, build
 * a report request and read back what was written. SetUp fills state and saves the project but
 * stores no result. A test then calls store, storeP or storeMany, and request() after that, since
 * it takes the range of the history as it stands at that moment. The helpers share state: store
 * places a result there to be appended, and the reports are named after its ProjectPath.
 */
#pragma once
// Project P of the production report's tests: <tmp>/Hub7 with one response channel, two
// enabled windows and three stored results, written through the project store.
#include "appstate.h"
#include "convert.h"
#include "messages_fake.h"
#include "productionreport.h"
#include "projectfile.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// GoogleTest finds this by argument lookup, so it has to stand in the namespace of QString. Failed
// comparisons then show readable text.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

// Callers fill this with braces, so the order of the fields matters. Position 0 means a window
// without a position.
struct StoredWindow {
    float position;
    float amplitude;
    bool pass;
};

class ReportFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        scope = std::make_unique<ScopedMessageService>(msgs);
        state.ProjectPath = dir.path() + QStringLiteral("/Hub7");
        state.ProjectHeader.Initialized = 1;
        TAcqSetup &acq = state.Project.Acq;
        acq.CompanyName = QStringLiteral("Plant 7");
        acq.PartNumber = QStringLiteral("P-100");
        // The ring has 100 slots, which storeMany(100) fills exactly.
        acq.FifoRecords = 100;
        acq.BlockSize = 8192;
        acq.AnalysisFreq = 20000;
        acq.Averages = 1;
        TChannelSetup &ch = state.Project.Channels;
        // Only channels of type R get columns in a report, so of these eight just channel 2
        // appears.
        for (int c = 1; c <= 8; ++c)
            ch.ChanType(c) = QStringLiteral("U");
        ch.ChanType(1) = QStringLiteral("T");
        ch.ChanName(1) = QStringLiteral("Trigger 1");
        ch.ChanType(2) = QStringLiteral("R");
        ch.ChanName(2) = QStringLiteral("Response 2");
        state.Project.Prefs.LimitEnabled(2, 1) = 1;
        state.Project.Prefs.LimitEnabled(2, 2) = 1;
        ASSERT_EQ(SaveProject(state, 0), SaveResult::Written);
    }

    void TearDown() override { scope.reset(); }

    static double at(int y, int mo, int d, int h, int mi, int s)
    {
        return dateTimeToOle(QDateTime(QDate(y, mo, d), QTime(h, mi, s)));
    }

    // Appends one result of channel 2's windows 1 and 2.
    void store(double time, bool passed, const QString &serial, const QString &inspector, StoredWindow w1,
               StoredWindow w2)
    {
        TTestResult r;
        r.Info.TestTime = time;
        r.Info.Passed = passed ? BoolYes : BoolNo;
        r.Info.SerialNumber = serial;
        r.Info.Inspector = inspector;
        const StoredWindow ws[2] = {w1, w2};
        for (int k = 1; k <= 2; ++k) {
            r.Limits.Position(2, k) = ws[k - 1].position;
            r.Limits.Amplitude(2, k) = ws[k - 1].amplitude;
            r.Limits.LimitPass(2, k) = ws[k - 1].pass ? BoolYes : BoolNo;
        }
        // AppendHistoryRecord takes the result from state, not as an argument.
        state.TestResult = r;
        // A failing ASSERT leaves only this helper; the test itself goes on.
        ASSERT_FALSE(AppendHistoryRecord(state));
    }

    // The three results of P.
    void storeP()
    {
        store(at(2007, 3, 5, 14, 7, 9), true, "A1", "QA-1", {1500, 0.25f, true}, {4500, 0.5f, true});
        store(at(2007, 3, 5, 14, 8, 10), false, "A2", "QA-1", {1520, 0.75f, false}, {4400, 0.5f, true});
        // A3 fails although window 1 passed, and its window 2 has no position, so the counts of
        // tests and windows differ.
        store(at(2007, 3, 5, 14, 9, 11), false, "A3", "QA-1", {1480, 0.5f, true}, {0, 0, false});
    }

    // n results with serial numbers "S1".."Sn", a minute apart.
    void storeMany(int n)
    {
        // Until the ring wraps, Si lies in slot i, which lets tests read slots from serial
        // numbers.
        for (int i = 1; i <= n; ++i)
            store(at(2008, 1, 1, 0, 0, 0) + i / 1440.0, i % 2 == 1, QStringLiteral("S%1").arg(i), "QA",
                  {1000.0f + i, 0.5f, true}, {2000.0f + i, 0.25f, i % 3 != 0});
    }

    // The request for the slide at start and end percent, as the window maps it.
    ProductionReportRequest request(double startPercent = 0, double endPercent = 100, bool summary = false)
    {
        ProductionReportRequest rq;
        // EXPECT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_FALSE(TakeHistoryRange(state, rq.range));
        rq.StartSlot = MapSlideValue(rq.range, startPercent).slot;
        rq.EndSlot = MapSlideValue(rq.range, endPercent).slot;
        rq.summaryOnly = summary;
        rq.startLabel = QStringLiteral("start");
        rq.endLabel = QStringLiteral("end");
        rq.now = at(2026, 1, 2, 3, 4, 5);
        return rq;
    }

    QString textReport() const { return state.ProjectPath + QStringLiteral("_report.txt"); }
    QString workbook() const { return state.ProjectPath + QStringLiteral("_report.xls"); }

    static QByteArray bytes(const QString &path)
    {
        QFile f(path);
        // A missing file reads as empty, so lines() then gives an empty list.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The file's lines without their CR LF; a last line without one is kept as it is.
    static QStringList lines(const QString &path)
    {
        QString text = QString::fromLatin1(bytes(path));
        QStringList out = text.split(QStringLiteral("\r\n"));
        if (!out.isEmpty() && out.last().isEmpty())
            out.removeLast();
        return out;
    }
    // Names in the project folder other than the project's own files.
    QStringList leftovers() const
    {
        // System and Hidden are needed to list pipes, broken links and dot files too.
        QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::Dirs |
                                                           QDir::NoDotAndDotDot);
        names.removeAll(QStringLiteral("Hub7.ndt"));
        return names;
    }

    // Members are destroyed in reverse order, so the folder is removed after state is gone.
    QTemporaryDir dir;
    AppState state;
    FakeMessageService msgs;
    std::unique_ptr<ScopedMessageService> scope;
};
