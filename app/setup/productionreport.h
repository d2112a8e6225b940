#pragma once
// The production report over the project's history ring: the stretch of the ring it can
// cover, the mapping of the report window's slide onto slots, and the walk that turns the
// chosen slots into report lines and statistics for a sink (the text file or the workbook).
//
// Rules beyond the classic report:
// - a slot whose test time is before 1990.0 holds no result (never written, blanked by a
//   rejected test, or beyond a ring that was enlarged): it gives no line and no counts;
// - a ring whose slot after the newest one was blanked by a rejected test is still seen as
//   wrapped when the slot after that holds a result;
// - the progress counts the slots of the walk, so it never passes 100 %;
// - the statistics are summed in double precision, and a radicand that rounding made
//   slightly negative gives a deviation of 0.
#include "bounded.h"
#include "errors.h"
#include "records.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class AppState;

// A slot holds a result when its test time is 1990.0 (12 June 1905) or later.
inline bool slotHoldsResult(const TTestResult &r)
{
    return r.Info.TestTime >= 1990.0;
}

// The stretch of the ring a report can cover, taken once when the report window opens.
struct HistoryRange {
    qint32 NewestSlot = 0;
    qint32 OldestSlot = 0;
    bool RingWrapped = false;
    // The ring the walk wraps at: FifoRecords, or the newest slot when the ring was made
    // smaller than it after the results were stored.
    qint32 ringSize = 0;
    // The slots the slide spans from 0 to 100 %.
    qint32 count = 0;
    // Test times of the newest and the oldest slot.
    double newestTime = 0;
    double oldestTime = 0;
    bool empty() const { return NewestSlot < 1; }
};

// Reads the bounds through ReadHistoryRecord. A HistoryIndex below 1 gives an empty range
// and no error; an error is that of the project file.
OrvoError TakeHistoryRange(AppState &s, HistoryRange &range);

// A slide value (percent of the range) mapped onto the ring.
struct SlideSlot {
    qint32 slot = 0;
    float value = 0; // what the handle is put back to: f x 100 in single precision
};
SlideSlot MapSlideValue(const HistoryRange &range, double value);

// One field of a report line; the text form writes each followed by a TAB.
struct ReportField {
    enum class Kind { Date, Result, Channel, Marker, Value, Serial, Inspector };
    Kind kind = Kind::Value;
    QString text;
    double number = 0; // Date: the test time (OLE); Value: the measured value
};

// One report line: the fields in order. Its storage is kept from line to line.
struct ReportLine {
    qint32 slot = 0;
    std::vector<ReportField> fields; // fields[0 .. size - 1] are the line
    int size = 0;
    ReportField &add(ReportField::Kind kind);
};

// Where a report goes.
class ReportSink
{
  public:
    virtual ~ReportSink() = default;
    // The text form takes the header and the statistics; the workbook only the report lines.
    virtual bool takesHeaderAndStatistics() const = 0;
    virtual OrvoError plainLine(const QString &line) = 0;
    virtual OrvoError reportLine(const ReportLine &line) = 0;
};

// Counts, means and standard deviations of one group (passed, failed or all) per
// channel 1..8 and limit window 1..10. After the walk the sums hold the means.
struct ReportGroup {
    Bounded<qint32, 0, 8, 0, 10> count;
    Bounded<double, 0, 8, 0, 10> sumPosition;
    Bounded<double, 0, 8, 0, 10> sumAmplitude;
    Bounded<double, 0, 8, 0, 10> sumPosition2;
    Bounded<double, 0, 8, 0, 10> sumAmplitude2;
    Bounded<double, 0, 8, 0, 10> devPosition;
    Bounded<double, 0, 8, 0, 10> devAmplitude;

    void add(int ch, int k, double position, double amplitude);
};

struct ReportStatistics {
    qint32 PassedCount = 0;
    qint32 FailedCount = 0;
    qint32 TotalCount = 0;
    ReportGroup passed;
    ReportGroup failed;
    ReportGroup total;

    // Totals, deviations and means for the response channels of s; after the walk.
    void finish(const AppState &s);
};

// The report line of one stored result; the window's groups are counted into stats.
void BuildReportLine(const AppState &s, const TTestResult &r, bool summaryOnly, ReportLine &line,
                     ReportStatistics &stats);

// The eight header lines of the text form; now is the report's own date (OLE).
QStringList ProductionHeaderLines(const AppState &s, bool summaryOnly, const QString &startLabel,
                                  const QString &endLabel, double now);
// The statistics of the text form: an empty line, then nine lines in three groups.
QStringList ReportStatisticsLines(const AppState &s, const ReportStatistics &stats, bool summaryOnly);

struct ProductionReportRequest {
    HistoryRange range;
    qint32 StartSlot = 0;
    qint32 EndSlot = 0;
    bool summaryOnly = false;
    QString startLabel; // the labels' texts, for the header
    QString endLabel;
    double now = 0; // the report's date (OLE); 0 takes the present time
};

// The slots of the walk, in order: StartSlot to EndSlot, or round the ring's end.
qint64 WalkSlotCount(const ProductionReportRequest &request);

// The walk: opens the project file once, reads each slot of the range with
// GetHistoryRecord and hands its line to the sink, then the statistics. progress is
// called with the percent walked whenever it changes (0 first); it must not run the event
// loop. The project file is closed again whatever happens.
OrvoError WriteProductionReport(AppState &s, const ProductionReportRequest &request, ReportSink &sink,
                                const std::function<void(int percent)> &progress = {},
                                ReportStatistics *statsOut = nullptr);

// Writes the text form of the report to path, all or nothing: streamed into a temporary
// file beside it that replaces it once complete (8-bit text, CRLF line ends).
OrvoError WriteTextReport(AppState &s, const ProductionReportRequest &request, const QString &path,
                          const std::function<void(int percent)> &progress = {});
