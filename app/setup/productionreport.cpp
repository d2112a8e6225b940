/*
 * Reads a stretch of the history ring and turns each stored result into a report line with running
 * statistics. TakeHistoryRange finds the oldest and newest slot, MapSlideValue places a slider
 * position between them, and WriteProductionReport walks the chosen slots from start to end,
 * passing each record through BuildReportLine to a ReportSink. Sums gather in ReportStatistics
 * during the walk; finish turns them into means and deviations in place, so it must run once,
 * after the last record and before ReportStatisticsLines.
 */
#include "productionreport.h"

#include "appstate.h"
#include "convert.h"
#include "filelayer.h"
#include "format.h"
#include "linelists.h"
#include "projectfile.h"
#include "reportutil.h"
#include "version.h"

#include <cmath>
#include <limits>


namespace
{

const QString kTab = QStringLiteral("\t");

QString channelLabel(int ch)
{
    return QStringLiteral("Ch %1").arg(ch, 2, 10, QLatin1Char('0'));
}

bool isResponse(const AppState &s, int ch)
{
    return s.Project.Channels.ChanType(ch) == QLatin1String("R");
}

bool windowEnabled(const AppState &s, int ch, int k)
{
    // Only 1 counts as enabled; any other value leaves the window out.
    return s.Project.Prefs.LimitEnabled(ch, k) == 1;
}

double deviation(qint32 n, double sum, double sum2)
{
    // Population deviation from the running sums. The values 1 and 3 give n = 2, sum 4 and sum2
    // 10, so (20 - 16) / 4 = 1 and the deviation is 1. Working in double keeps n * n from
    // overflowing, and rounding that leaves the radicand just below 0 gives 0. n must not be 0;
    // finishGroup sees to that.
    const double nn = double(n);
    const double radicand = (nn * sum2 - sum * sum) / (nn * nn);
    return radicand > 0 ? std::sqrt(radicand) : 0.0;
}

void finishGroup(const AppState &s, ReportGroup &g)
{
    for (int ch = 1; ch <= 8; ++ch) {
        if (!isResponse(s, ch))
            continue;
        for (int k = 1; k <= 10; ++k) {
            const qint32 n = g.count(ch, k);
            if (n <= 0)
                continue;
            // The deviations need the raw sums, so they come before the divisions that turn the
            // sums into means.
            g.devPosition(ch, k) = deviation(n, g.sumPosition(ch, k), g.sumPosition2(ch, k));
            g.devAmplitude(ch, k) = deviation(n, g.sumAmplitude(ch, k), g.sumAmplitude2(ch, k));
            g.sumPosition(ch, k) /= n;
            g.sumAmplitude(ch, k) /= n;
        }
    }
}

// One segment of the walk: slots first..last in order.
struct Segment {
    qint64 first;
    qint64 last;
    qint64 size() const { return last >= first ? last - first + 1 : 0; }
};

std::vector<Segment> walkSegments(const ProductionReportRequest &rq)
{
    const qint64 start = rq.StartSlot, end = rq.EndSlot;
    if (start < 1 || end < 1)
        return {};
    if (end >= start)
        return {{start, end}};
    // The stretch runs over the end of the ring: with 100 slots, start 90 and end 10 give 90 to
    // 100 and then 1 to 10, 21 slots in all.
    return {{start, qint64(rq.range.ringSize)}, {1, end}};
}

} // namespace

// ---- the range --------------------------------------------------------------------------

OrvoError TakeHistoryRange(AppState &s, HistoryRange &range)
{
    // An empty history returns without error and leaves this reset range, so the return value
    // alone does not tell it apart; Form_Load tests HistoryIndex first.
    range = HistoryRange{};
    const qint32 newest = s.ProjectHeader.HistoryIndex;
    if (newest < 1)
        return {};
    const qint32 ring = qMax(s.Project.Acq.FifoRecords, newest);
    TTestResult r;
    if (OrvoError e = ReadHistoryRecord(s, newest, r))
        return e;
    range.NewestSlot = newest;
    range.ringSize = ring;
    range.newestTime = r.Info.TestTime;

    // The slot after the newest one holds the oldest result once the ring has wrapped; a
    // rejected test blanks that slot, so the one after it is asked too.
    bool wrapped = false;
    bool afterReject = false;
    const qint64 next = qint64(newest) + 1;
    // In a ring of 100 with newest slot 40, a result in 41 makes that the oldest. If 41 is blank
    // and 42 holds one, 42 is the oldest. If both are blank, the ring counts as not wrapped and
    // slot 1 is the oldest.
    if (next <= ring) {
        if (OrvoError e = ReadHistoryRecord(s, qint32(next), r))
            return e;
        if (slotHoldsResult(r)) {
            wrapped = true;
            range.OldestSlot = qint32(next);
        } else if (next + 1 <= ring) {
            if (OrvoError e = ReadHistoryRecord(s, qint32(next + 1), r))
                return e;
            if (slotHoldsResult(r)) {
                wrapped = afterReject = true;
                range.OldestSlot = qint32(next + 1);
            }
        }
    }
    if (!wrapped) {
        range.OldestSlot = 1;
        if (OrvoError e = ReadHistoryRecord(s, 1, r))
            return e;
    }
    range.oldestTime = r.Info.TestTime;
    range.RingWrapped = wrapped;
    // A wrapped ring counts every slot, less the blank one after a rejected test. With newest 40
    // of 100 the three cases give 100, 99 and 40.
    range.count = wrapped ? (afterReject ? ring - 1 : ring) : newest - range.OldestSlot + 1;
    return {};
}

// Turns 0 to 100 into a place among count results, counted from the oldest, with place 0 raised to
// 1. With oldest 42, count 99 and ring 100, the value 50 gives 49.5, rounded to the even 50, and
// so slot 91; 100 gives 140, which wraps to 40, the newest. The value comes back as the
// single-precision number that was used.
SlideSlot MapSlideValue(const HistoryRange &range, double value)
{
    const float f = float(value / 100.0);
    double p = roundHalfEven(double(f) * double(range.count));
    if (p < 1)
        p = 1;
    qint64 slot = qint64(range.OldestSlot) - 1 + qint64(p);
    if (slot > range.ringSize)
        slot -= range.ringSize;
    return {qint32(slot), f * 100.0f};
}

// ---- lines and statistics -------------------------------------------------------------

ReportField &ReportLine::add(ReportField::Kind kind)
{
    // Fields from earlier lines are reused, and size alone says how many belong to this line. The
    // text still holds its old content, so the caller must set it, and must be done with the
    // reference before the next add, which may move the fields.
    if (size >= int(fields.size()))
        fields.emplace_back();
    ReportField &f = fields[size_t(size++)];
    f.kind = kind;
    f.number = 0;
    return f;
}

void ReportGroup::add(int ch, int k, double position, double amplitude)
{
    count(ch, k) += 1;
    sumPosition(ch, k) += position;
    sumAmplitude(ch, k) += amplitude;
    sumPosition2(ch, k) += position * position;
    sumAmplitude2(ch, k) += amplitude * amplitude;
}

void ReportStatistics::finish(const AppState &s)
{
    TotalCount = PassedCount + FailedCount;
    for (int ch = 1; ch <= 8; ++ch) {
        if (!isResponse(s, ch))
            continue;
        for (int k = 1; k <= 10; ++k) {
            // Totals are formed from raw sums, before finishGroup divides them. Three passed with
            // sum 30 and one failed with 20 average 50 / 4 = 12.5, not the 15 that the two means
            // would give.
            total.count(ch, k) = passed.count(ch, k) + failed.count(ch, k);
            total.sumPosition(ch, k) = passed.sumPosition(ch, k) + failed.sumPosition(ch, k);
            total.sumAmplitude(ch, k) = passed.sumAmplitude(ch, k) + failed.sumAmplitude(ch, k);
            total.sumPosition2(ch, k) = passed.sumPosition2(ch, k) + failed.sumPosition2(ch, k);
            total.sumAmplitude2(ch, k) = passed.sumAmplitude2(ch, k) + failed.sumAmplitude2(ch, k);
        }
    }
    finishGroup(s, passed);
    finishGroup(s, failed);
    finishGroup(s, total);
}

void BuildReportLine(const AppState &s, const TTestResult &r, bool summaryOnly, ReportLine &line,
                     ReportStatistics &stats)
{
    using K = ReportField::Kind;
    line.size = 0;
    ReportField &date = line.add(K::Date);
    date.text = dateForm(r.Info.TestTime);
    date.number = r.Info.TestTime;
    ReportField &result = line.add(K::Result);
    if (r.Info.Passed != 0) {
        static const QString passed = QStringLiteral("PASSED ");
        result.text = passed;
        ++stats.PassedCount;
    } else {
        static const QString failed = QStringLiteral(" FAILED");
        result.text = failed;
        ++stats.FailedCount;
    }
    // A summary line holds just date, result, serial number and inspector, and adds nothing to the
    // window statistics.
    if (!summaryOnly) {
        static const QString pass = QStringLiteral("P ");
        static const QString fail = QStringLiteral(" F");
        for (int ch = 1; ch <= 8; ++ch) {
            if (!isResponse(s, ch))
                continue;
            line.add(K::Channel).text = channelLabel(ch);
            for (int k = 1; k <= 10; ++k) {
                if (!windowEnabled(s, ch, k))
                    continue;
                const double position = r.Limits.Position(ch, k);
                const double amplitude = r.Limits.Amplitude(ch, k);
                // A window with no position above 0 gets no marker and is not counted, though its
                // two values still go into the line. The group is chosen by the window's own
                // LimitPass, so a failed test can also add to the passed group.
                if (position > 0) {
                    const bool ok = r.Limits.LimitPass(ch, k) != 0;
                    line.add(K::Marker).text = ok ? pass : fail;
                    (ok ? stats.passed : stats.failed).add(ch, k, position, amplitude);
                }
                ReportField &p = line.add(K::Value);
                p.text = FormatValue(position);
                p.number = position;
                ReportField &a = line.add(K::Value);
                a.text = FormatValue(amplitude);
                a.number = amplitude;
            }
        }
    }
    line.add(K::Serial).text = r.Info.SerialNumber;
    line.add(K::Inspector).text = r.Info.Inspector;
}

QStringList ProductionHeaderLines(const AppState &s, bool summaryOnly, const QString &startLabel,
                                  const QString &endLabel, double now)
{
    return {
        appVersionLine(),
        QStringLiteral("Project Path:     ") + s.ProjectPath,
        (summaryOnly ? QStringLiteral("Summary Report:   ") : QStringLiteral("Detailed Report:  ")) + dateForm(now),
        QStringLiteral("Requested Range:  ") + startLabel + QStringLiteral("  -  ") + endLabel,
        QString(),
        QStringLiteral("Company Name:     ") + s.Project.Acq.CompanyName,
        QStringLiteral("Part No.:         ") + s.Project.Acq.PartNumber,
        QString(),
    };
}

QStringList ReportStatisticsLines(const AppState &s, const ReportStatistics &st, bool summaryOnly)
{
    float passedPercent = 0, failedPercent = 0;
    // Without results both stay 0 and nothing is divided by 0; 3 passed of 4 give 75 and 25.
    if (st.TotalCount >= 1) {
        passedPercent = float(st.PassedCount) / float(st.TotalCount) * 100.0f;
        failedPercent = float(st.FailedCount) / float(st.TotalCount) * 100.0f;
    }
    const QString percent = QStringLiteral("%");
    // Line kinds: counts, means, deviations.
    enum class Row { Counts, Means, Deviations };
    auto channelParts = [&](const ReportGroup &g, Row row) {
        QString out;
        if (summaryOnly)
            return out;
        for (int ch = 1; ch <= 8; ++ch) {
            if (!isResponse(s, ch))
                continue;
            out += channelLabel(ch) + kTab;
            // Counting from the channel label, a count stands in the marker column; the extra tab
            // moves means and deviations on to the position and amplitude columns.
            if (row != Row::Counts)
                out += kTab;
            for (int k = 1; k <= 10; ++k) {
                if (!windowEnabled(s, ch, k))
                    continue;
                switch (row) {
                case Row::Counts:
                    out += FormatCount(g.count(ch, k)) + kTab + kTab + kTab;
                    break;
                case Row::Means:
                    out += FormatValue(g.sumPosition(ch, k)) + kTab + FormatValue(g.sumAmplitude(ch, k)) + kTab + kTab;
                    break;
                case Row::Deviations:
                    out += FormatValue(g.devPosition(ch, k)) + kTab + FormatValue(g.devAmplitude(ch, k)) + kTab + kTab;
                    break;
                }
            }
        }
        return out;
    };
    const QString tt = kTab + kTab;
    return {
        QString(),
        QStringLiteral("TOTAL PASSED:") + tt + FormatCount(st.PassedCount) + kTab + channelParts(st.passed, Row::Counts),
        QStringLiteral("AVERAGE PASSED:") + tt + FormatValue(passedPercent) + percent + kTab +
            channelParts(st.passed, Row::Means),
        QStringLiteral("STD DEV PASSED:") + tt + kTab + channelParts(st.passed, Row::Deviations),
        QString(),
        QStringLiteral("TOTAL FAILED:") + tt + FormatCount(st.FailedCount) + kTab + channelParts(st.failed, Row::Counts),
        QStringLiteral("AVERAGE FAILED:") + tt + FormatValue(failedPercent) + percent + kTab +
            channelParts(st.failed, Row::Means),
        QStringLiteral("STD DEV FAILED:") + tt + kTab + channelParts(st.failed, Row::Deviations),
        QString(),
        QStringLiteral("TOTAL:") + tt + kTab + FormatCount(st.TotalCount) + kTab + channelParts(st.total, Row::Counts),
        QStringLiteral("AVERAGE TOTAL:") + tt + QStringLiteral("100%") + kTab + channelParts(st.total, Row::Means),
        QStringLiteral("STD DEV TOTAL:") + tt + kTab + channelParts(st.total, Row::Deviations),
    };
}

// ---- the walk ---------------------------------------------------------------------------

qint64 WalkSlotCount(const ProductionReportRequest &request)
{
    // Blank slots and slots beyond the file count too, because this is the base of the percentage.
    qint64 n = 0;
    for (const Segment &seg : walkSegments(request))
        n += seg.size();
    return n;
}

OrvoError WriteProductionReport(AppState &s, const ProductionReportRequest &rq, ReportSink &sink,
                                const std::function<void(int percent)> &progress, ReportStatistics *statsOut)
{
    ReportStatistics stats;
    if (sink.takesHeaderAndStatistics()) {
        const double now = rq.now != 0 ? rq.now : oleNow();
        for (const QString &l : ProductionHeaderLines(s, rq.summaryOnly, rq.startLabel, rq.endLabel, now))
            if (OrvoError e = sink.plainLine(l))
                return e;
    }

    const std::vector<Segment> segments = walkSegments(rq);
    const qint64 base = WalkSlotCount(rq);
    CloseProjectFile(s);
    if (OrvoError e = OpenProjectFile(s))
        return e;
    // Slots past the end of the file hold nothing; the walk steps over them at once.
    const qint64 size = s.ProjectFile.size();
    // Rounded up, so an incomplete last slot is still visited: with slots of 100 bytes, 150 bytes
    // give (150 + 99) / 100 = 2.
    const qint64 lastInFile = size > HistoryOffset ? (size - HistoryOffset + HistorySlotSize - 1) / HistorySlotSize : 0;

    // -1 differs from every percentage, so the first call reports 0 as well.
    int shown = -1;
    qint64 walked = 0;
    auto report = [&] {
        if (!progress || base <= 0)
            return;
        const int percent = int(walked * 100 / base);
        if (percent != shown) {
            shown = percent;
            progress(percent);
        }
    };
    ReportLine line;
    TTestResult r;
    OrvoError failure;
    for (const Segment &seg : segments) {
        const qint64 last = qMin(seg.last, lastInFile);
        for (qint64 slot = seg.first; slot <= last && !failure; ++slot) {
            report();
            ++walked;
            if ((failure = GetHistoryRecord(s, qint32(slot), r)))
                break;
            if (!slotHoldsResult(r))
                continue;
            line.slot = qint32(slot);
            BuildReportLine(s, r, rq.summaryOnly, line, stats);
            // A failure here ends the loop through its condition, and the test below leaves the
            // outer loop, so the file is closed before the error is returned.
            failure = sink.reportLine(line);
        }
        if (failure)
            break;
        // Adds the slots beyond the file: for 90 to 100 with the file ending at slot 95, 11 - 6 =
        // 5. A segment wholly beyond it adds all 11. So walked ends equal to base and the last
        // report is 100.
        walked += seg.size() - qMax<qint64>(0, last - seg.first + 1);
    }
    CloseProjectFile(s);
    if (failure)
        return failure;
    report();

    stats.finish(s);
    if (sink.takesHeaderAndStatistics()) {
        for (const QString &l : ReportStatisticsLines(s, stats, rq.summaryOnly))
            if (OrvoError e = sink.plainLine(l))
                return e;
    }
    if (statsOut)
        *statsOut = stats;
    return {};
}

// ---- the text form ----------------------------------------------------------------------

namespace
{

class TextSink : public ReportSink
{
  public:
    explicit TextSink(LayerAppender &out) : m_out(out) {}
    bool takesHeaderAndStatistics() const override { return true; }
    OrvoError plainLine(const QString &line) override { return put(line); }
    OrvoError reportLine(const ReportLine &line) override
    {
        // resize(0) keeps the allocated memory, so the buffers are reused from line to line.
        m_text.resize(0);
        for (int i = 0; i < line.size; ++i) {
            m_text += line.fields[size_t(i)].text;
            m_text += QLatin1Char('\t');
        }
        return put(m_text);
    }

  private:
    OrvoError put(const QString &line)
    {
        m_bytes.resize(0);
        appendReportLine(m_bytes, line);
        return m_out.append(m_bytes);
    }

    LayerAppender &m_out;
    QString m_text;
    QByteArray m_bytes;
};

} // namespace

OrvoError WriteTextReport(AppState &s, const ProductionReportRequest &request, const QString &path,
                          const std::function<void(int percent)> &progress)
{
    return FileLayer::replaceAppending(
        path,
        [&](LayerAppender &out) {
            // An error of the walk or of the sink goes out as the callback's result to the file
            // layer.
            TextSink sink(out);
            return WriteProductionReport(s, request, sink, progress);
        },
        QStringLiteral("cmdOK_Click"));
}
