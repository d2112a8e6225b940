/*
 * Turns the shared state into the lines of a text report and writes them to a file. reportLines
 * joins the header, the test status and one body: the time table, the spectrum table or the
 * configuration listing. Both tables run through the template table(), which differs only in its
 * data source, row count and axis function. Functions that can fail collect their lines in a local
 * list and hand them over only on success, so an error leaves the caller's list as it was.
 * DataReports::GenerateReport checks the request, settles the path, builds the lines, writes the
 * file and opens it if asked.
 */
#include "datareports.h"

#include "appstate.h"
#include "convert.h"
#include "format.h"
#include "launcher.h"
#include "linelists.h"
#include "mainwindow_iface.h"
#include "reportutil.h"

#include <cmath>
#include <vector>

namespace datareports
{
namespace
{

const QString kTab = QStringLiteral("\t");
const QString kSource = QStringLiteral("GenerateReport");

// Exact, case-sensitive comparison with the channel's type text. The reports treat "R" as a
// response channel, "T" and "F" as triggers and "U" as unused.
bool isType(const AppState &s, int ch, const char *type)
{
    return s.Project.Channels.ChanType(ch) == QLatin1String(type);
}

// The channels a table lists: every channel 1..8 that is in use, in channel order.
std::vector<int> tableChannels(const AppState &s)
{
    std::vector<int> out;
    // Unused channels leave no gap, so a position in the result is not a channel number: with
    // channels 1 and 3 in use the list is {1, 3}.
    for (int ch = 1; ch <= 8; ++ch)
        if (!isType(s, ch, "U"))
            out.push_back(ch);
    return out;
}

// The file name and its check both take the serial from here, so the text that was checked is the
// text that is used.
QString trimmedSerial(const AppState &s)
{
    return trimBlanks(s.TestResult.Info.SerialNumber);
}

// Title, column line and the empty line of a table.
void tableHead(const AppState &s, const QString &what, const QString &firstColumn, const std::vector<int> &channels,
               QStringList *lines)
{
    // A test mode other than 0 or 1 gets no title, and its table starts with the column line.
    if (s.TestMode == 0)
        lines->append(what + QStringLiteral(" - Inspection Mode"));
    else if (s.TestMode == 1)
        lines->append(what + QStringLiteral(" - Investigation Mode"));
    QString columns = firstColumn;
    // Each name brings its own leading tab, so the line has one field more than there are
    // channels, just as the data rows do.
    for (int ch : channels)
        columns += kTab + trimBlanks(s.Project.Channels.ChanName(ch));
    lines->append(columns);
    lines->append(QString());
}

// One of time and spectrum must be non-null: spectrum is read whenever time is null. The axis
// function receives the row number counted from 1.
template <typename Axis>
OrvoError table(const AppState &s, const QString &what, const QString &firstColumn, qint64 rows, qint64 capacity,
                const BoundedHeap<float, 1, 65536, 1, 8> *time, const BoundedHeap<float, 1, 32768, 1, 8> *spectrum,
                Axis axis, QStringList *lines)
{
    // Checked before any column is read, because the loop below indexes raw pointers without
    // bounds checks. A row count equal to the capacity still fits.
    if (rows > capacity)
        return makeError(ErrNo::SubscriptOutOfRange, kSource);
    // The same list feeds the heading and the data pointers, which keeps each name above its own
    // values.
    const std::vector<int> channels = tableChannels(s);
    QStringList out;
    tableHead(s, what, firstColumn, channels, &out);
    std::vector<const float *> columns;
    for (int ch : channels)
        columns.push_back(time ? time->column(ch) : spectrum->column(ch));
    // A negative row count is raised to 0 for the reservation; the loop then adds nothing and the
    // table consists of its head alone.
    out.reserve(out.size() + qsizetype(std::max<qint64>(rows, 0)));
    for (int i = 1; i <= rows; ++i) {
        QString row = FormatValue(double(axis(i)));
        // Eight characters per field is only an estimate that saves reallocations; longer values
        // still fit.
        row.reserve(8 * qsizetype(columns.size() + 1));
        for (const float *c : columns) {
            row += QLatin1Char('\t');
            // Rows count from 1 while the column pointer counts from 0, so row 1 reads c[0].
            row += FormatValue(double(c[i - 1]));
        }
        out.append(std::move(row));
    }
    *lines += out;
    return {};
}

// A fixed text table entry, or error 9 when the index lies outside the table.
template <typename Table>
bool lookUp(const Table &table, int index, int lo, int hi, QString *text)
{
    // Both bounds are inclusive. When the index is refused the table is not called and the text
    // keeps its old value, so callers must test the result before using it.
    if (index < lo || index > hi)
        return false;
    *text = table(index);
    return true;
}

// Has no range check of its own: w must be 0 to 4, which configReport tests before calling.
QString fftWindowName(int w)
{
    static const char *const names[] = {"None", "Hanning", "Flat Top", "Exponential", "Force"};
    return QLatin1String(names[w]);
}

} // namespace

QString reportFileName(const AppState &s, int kind)
{
    // The trailing letter keeps the two measurement reports of one part apart: project path "P"
    // and serial "12" give "P_12t.txt" and "P_12s.txt". The configuration belongs to the project
    // alone, so its name carries no serial.
    switch (kind) {
    case 1:
        return s.ProjectPath + QLatin1Char('_') + trimmedSerial(s) + QStringLiteral("t.txt");
    case 2:
        return s.ProjectPath + QLatin1Char('_') + trimmedSerial(s) + QStringLiteral("s.txt");
    case 3:
        return s.ProjectPath + QStringLiteral("_config.txt");
    default:
        return QString();
    }
}

int checkSerialForFileName(const AppState &s)
{
    const QString serial = trimmedSerial(s);
    // The conditional applies to the whole "or", so either character gives the error number.
    return serial.contains(QLatin1Char('/')) || serial.contains(QChar(0)) ? ErrNo::BadFileName : 0;
}

QStringList reportHeader(const AppState &s, int kind, double now)
{
    QStringList lines;
    lines << appVersionLine();
    lines << QStringLiteral("Project Path:     ") + s.ProjectPath;
    // Any kind other than 1 or 2 is titled as the configuration; reportLines has refused unknown
    // kinds by then.
    const QString what = kind == 1   ? QStringLiteral("Time Waveform:    ")
                         : kind == 2 ? QStringLiteral("Spectrum Data:    ")
                                     : QStringLiteral("Configuration:    ");
    lines << what + dateForm(now);
    lines << QString();
    lines << QStringLiteral("Company Name:     ") + s.Project.Acq.CompanyName;
    lines << QStringLiteral("Part Number:      ") + s.Project.Acq.PartNumber;
    if (kind == 1 || kind == 2) {
        // The serial is shown here as stored, while the file name uses it trimmed.
        lines << QStringLiteral("Serial Number:    ") + s.TestResult.Info.SerialNumber;
        lines << QStringLiteral("Inspector:        ") + s.TestResult.Info.Inspector;
    }
    lines << QString();
    return lines;
}

QStringList testStatusLines(const AppState &s)
{
    QStringList lines;
    // Outside mode 0 the block is empty, without even a blank line, so the table follows the
    // header directly.
    if (s.TestMode != 0)
        return lines;
    const TTestResult &r = s.TestResult;
    lines << QStringLiteral("Test Status:\t") + (r.Info.Passed != 0 ? QStringLiteral("PASS") : QStringLiteral("FAIL"));
    lines << QString();
    for (int ch = 1; ch <= 8; ++ch) {
        if (!isType(s, ch, "R"))
            continue;
        // Written before the windows are looked at, so a response channel with no enabled window
        // still shows its name and column line.
        lines << QStringLiteral("Channel:\t") + s.Project.Channels.ChanName(ch);
        // "(Hz)" stands also over windows on the time axis.
        lines << QStringLiteral("Status\t(Hz)\tAmplitude");
        for (int k = 1; k <= 10; ++k) {
            if (s.Project.Prefs.LimitEnabled(ch, k) == 0)
                continue;
            lines << (r.Limits.LimitPass(ch, k) != 0 ? QStringLiteral("Pass") : QStringLiteral("Fail")) + kTab +
                         FormatValue(double(r.Limits.Position(ch, k))) + kTab +
                         FormatValue(double(r.Limits.Amplitude(ch, k)));
        }
    }
    lines << QString();
    return lines;
}

OrvoError spectrumTable(const AppState &s, QStringList *lines)
{
    const double af = s.Project.Acq.AnalysisFreq;
    const qint32 bs = s.Project.Acq.BlockSize;
    // The number of spectral lines is the block size over 2.56: 1024 gives 400, and 1000 gives
    // 390.625, rounded to 391. Exact halves go to the even neighbour.
    const qint64 n = qint64(roundHalfEven(double(bs) / 2.56));
    // The axis lambda captures locals by reference, which holds because table() calls it only
    // before returning.
    return table(s, QStringLiteral("Spectrum"), QStringLiteral("(Hz)"), n, qint64(s.Spectrum.columnLength()), nullptr,
                 &s.Spectrum, [&](int i) { return lineFrequency(i, af, bs); }, lines);
}

OrvoError timeTable(const AppState &s, QStringList *lines)
{
    const double af = s.Project.Acq.AnalysisFreq;
    // One row per sample, so the block size itself is the row count and is checked against the
    // length of the time columns.
    return table(s, QStringLiteral("Time WaveForm"), QStringLiteral("(Sec)"), s.Project.Acq.BlockSize,
                 qint64(s.TimeData.columnLength()), &s.TimeData, nullptr, [&](int i) { return sampleTime(i, af); },
                 lines);
}

OrvoError configReport(const AppState &s, QStringList *lines)
{
    const TProject &p = s.Project;
    const TChannelSetup &c = p.Channels;
    const OrvoError outOfRange = makeError(ErrNo::SubscriptOutOfRange, kSource);
    // Everything is collected here and appended to the caller's list at the very end, so each
    // early return drops the partial listing.
    QStringList out;
    QString text;

    out << QString() << QString() << QStringLiteral("ACQUISITION CONFIGURATION --------------- ") << QString();
    out << QStringLiteral("Analysis Rate: \t") + numberForm(p.Acq.AnalysisFreq) + QStringLiteral(" Hz");
    // Shown as the plain quotient, without the rounding that spectrumTable applies to its row
    // count.
    out << QStringLiteral("Spectral Lines:\t") + numberForm(double(p.Acq.BlockSize) / 2.56);
    out << QStringLiteral("Averages:      \t") + numberForm(p.Acq.Averages);
    // Any scale other than 0 or 1 leaves this line out.
    if (p.Acq.YScale == 0)
        out << QStringLiteral("EU / dB:       \tEU Amplitude");
    else if (p.Acq.YScale == 1)
        out << QStringLiteral("EU / dB:       \tdB");
    out << QStringLiteral("Project Size:  \t") + numberForm(p.Acq.FifoRecords) + QStringLiteral(" Records");
    out << QStringLiteral("Picture File:  \t") + s.ProjectHeader.PicturePath;
    // The password is never listed, not even as its hash.
    out << QStringLiteral("Password:      \t");

    out << QString() << QStringLiteral("INPUT CHANNELS CONFIGURATION ------------ ");
    for (int ch = 1; ch <= 8; ++ch) {
        const bool response = isType(s, ch, "R");
        // Both trigger types are listed alike as TRIGGER; channels of any remaining type are
        // skipped, and their settings are not checked either.
        const bool trigger = isType(s, ch, "T") || isType(s, ch, "F");
        if (!response && !trigger)
            continue;
        out << QString()
            << QStringLiteral("Channel") + numberForm(ch) + QStringLiteral(":\t") +
                   (response ? QStringLiteral("RESPONSE") : QStringLiteral("TRIGGER"));
        // Guards the division in the mV/EU line below; one such channel among those listed ends
        // the whole report with the error.
        if (c.Sensitivity(ch) == 0)
            return makeError(ErrNo::DivisionByZero, kSource);
        const int w = c.FftWindow(ch);
        // fftWindowName indexes its array unchecked, so the range must be settled first.
        if (w < 0 || w > 4)
            return outOfRange;
        out << QStringLiteral("\tName:       \t") + c.ChanName(ch);
        out << QStringLiteral("\tDisplay Min:\t") + FormatValue(c.MinY(ch));
        out << QStringLiteral("\tDisplay Max:\t") + FormatValue(c.MaxY(ch));
        out << QStringLiteral("\tEng. Units: \t") + c.Units(ch);
        out << QStringLiteral("\tFS Voltage: \t") + FormatValue(c.FullScale(ch));
        // The stored sensitivity is in units per volt, and the report shows the inverse in
        // millivolts: 10 gives 1000 / 10 = 100 mV/EU.
        out << QStringLiteral("\tmV/EU:      \t") + FormatValue(1000.0 / c.Sensitivity(ch));
        out << QStringLiteral("\tFFT Window: \t") + fftWindowName(w);
        if (trigger) {
            out << QString();
            out << QStringLiteral("\tTrigger (%FSV):   \t") + FormatValue(c.TriggerLevel(ch));
            out << QStringLiteral("\tTrigger Delay (%):\t") + FormatValue(c.TriggerDelay(ch));
        }
    }

    out << QString() << QStringLiteral("LIMITS CONFIGURATION ------------------ ");
    for (int ch = 1; ch <= 8; ++ch) {
        if (!isType(s, ch, "R"))
            continue;
        out << QString() << QStringLiteral("Channel ") + numberForm(ch) + QLatin1Char(':');
        for (int k = 1; k <= 10; ++k) {
            // A flag of 0 or below leaves the window out; a channel without enabled windows keeps
            // only its heading.
            if (p.Prefs.LimitEnabled(ch, k) <= 0)
                continue;
            const TLimitSet &l = p.Limits;
            // "(Hz)" stands also beside windows on the time axis.
            out << QString();
            out << QStringLiteral("\tFreq Range:\t") + FormatValue(l.XRange(ch, k, 1)) + kTab +
                       FormatValue(l.XRange(ch, k, 2)) + QStringLiteral("\t(Hz)");
            out << QStringLiteral("\tFreq Limits:\t") + FormatValue(l.XLimit(ch, k, 1)) + kTab +
                       FormatValue(l.XLimit(ch, k, 2)) + QStringLiteral("\t(Hz)");
            out << QStringLiteral("\tAmp Limits:\t") + FormatValue(l.YLimit(ch, k, 1)) + kTab +
                       FormatValue(l.YLimit(ch, k, 2));
        }
    }

    const TAutomation &a = p.Automation;
    out << QString() << QStringLiteral("DIGITAL IO CONFIGURATION ------------ ");
    out << QStringLiteral("COM Port:  ") + numberForm(a.ComPort);
    for (int d = 1; d <= 4; ++d) {
        if (!lookUp(s.EnabledText, a.DoActive(d), 0, 1, &text))
            return outOfRange;
        // Outputs are stored as 1 to 4 but labelled 0 to 3, so d = 1 appears as Digital Output 0.
        out << QString() << QStringLiteral("Digital Output ") + numberForm(d - 1) + QStringLiteral(":\t") + text;
        // An inactive output shows only its heading line. Its state and type are not looked up, so
        // values out of range there cause no error.
        if (a.DoActive(d) == 0)
            continue;
        if (!lookUp(s.RelayStateText, a.DoNormal(d), 0, 1, &text))
            return outOfRange;
        out << QStringLiteral("\tState:      \tNormally ") + text;
        out << QStringLiteral("\tDO Time:    \t") + FormatValue(a.DoPulse(d)) + QStringLiteral(" (sec)");
        const int type = a.DoType(d);
        // Type 2 is valid too, but adds no line of its own: type 1 goes on to the fail count and
        // type 0 to the channel states.
        if (!lookUp(s.DoTypeText, type, 0, 2, &text))
            return outOfRange;
        out << QStringLiteral("\tDO Type:    \t") + text;
        if (type == 1) {
            QString count = numberForm(a.DoCount(d));
            // Drops one leading blank, where numberForm has put one, so the count starts right
            // after the tab.
            if (count.startsWith(QLatin1Char(' ')))
                count.remove(0, 1);
            out << QStringLiteral("\tFail Count: \t") + count;
        } else if (type == 0) {
            QString status = QStringLiteral("\tCh Status:  \t");
            // Only channels 1 to 4 are considered here, not all eight, and of these only response
            // channels. Each adds its number, a dash, the state text and a tab to the same line.
            for (int ch = 1; ch <= 4; ++ch) {
                if (!isType(s, ch, "R"))
                    continue;
                if (!lookUp(s.PassFailText, a.DoMatrix(d, ch), 0, 1, &text))
                    return outOfRange;
                status += numberForm(ch) + QLatin1Char('-') + text + kTab;
            }
            out << status;
        }
    }

    out << QString() << QStringLiteral("Digital Inputs:");
    for (int i = 0; i <= 15; ++i) {
        // Inputs are numbered from 0 in the store, and all sixteen are listed whether enabled or
        // not. A flag other than 0 or 1 in any of them fails the whole listing.
        if (!lookUp(s.EnabledText, s.DioSettings.PatternActive(i), 0, 1, &text))
            return outOfRange;
        // A pattern never assigned holds zero bytes, which are padding as much as blanks are.
        const QString project = trimBlanks(s.DioSettings.PatternProject(i).trimmed());
        out << kTab + s.BitPatternText(i).text() + kTab + text + kTab + project;
    }
    *lines += out;
    return {};
}

// On success the caller's list is replaced, whereas the table and configuration functions append
// to the list they get.
OrvoError reportLines(const AppState &s, int kind, double now, QStringList *lines)
{
    // With the kind settled here, the last branch of the choice below can only mean 3.
    if (kind < 1 || kind > 3)
        return makeError(ErrNo::InvalidCall, kSource);
    QStringList out = reportHeader(s, kind, now);
    if (kind != 3)
        out += testStatusLines(s);
    // The body is appended after the header and status already in out; if it fails, those lines
    // are dropped with it.
    const OrvoError e = kind == 1 ? timeTable(s, &out) : kind == 2 ? spectrumTable(s, &out) : configReport(s, &out);
    if (e)
        return e;
    *lines = std::move(out);
    return {};
}

} // namespace datareports

// Only references are kept, so the state, the window and the launcher must outlive this object.
DataReports::DataReports(AppState &state, MainWindowIface &window, DocumentLauncher &launcher)
    : m_state(state), m_window(window), m_launcher(launcher)
{
}

int DataReports::GenerateReport(std::int16_t kind, std::int16_t openInEditor)
{
    using namespace datareports;
    // The main window asks only for kinds 1 to 3.
    if (kind < 1 || kind > 3)
        return ErrNo::InvalidCall;
    // The configuration's file name holds no serial number, so an unusable one does not block that
    // report.
    if (kind != 3)
        if (const int e = checkSerialForFileName(m_state))
            return e;
    // The save dialog keeps the name, so its next use starts from it.
    m_window.setSaveDialogFileName(reportFileName(m_state, kind));
    // The path is read back from the window, so the file goes to the name held there after the
    // call above.
    const QString path = m_window.saveDialogFileName();
    QStringList lines;
    // The lines are complete before the file is touched, so an error in the data leaves an earlier
    // report in place. The save dialog's name has already changed by then.
    if (const OrvoError e = reportLines(m_state, kind, oleNow(), &lines))
        return e.number;
    if (const OrvoError e = writeReportFile(path, lines, kSource))
        return e.number;
    // With openInEditor at 0 the launcher is not called. If opening fails, the written file stays
    // on disk although an error number is returned.
    if (openInEditor != 0 && OpenDocument(m_launcher, path, QString(), QString(), 1) != 0)
        return ErrNo::FileNotFound;
    return 0;
}
