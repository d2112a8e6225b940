// The digital inputs and the file transport: the output file, the input file, the serial
// module's notice and reply, and the project switch by input pattern.
#include "automation.h"

#include "appstate.h"
#include "cp1252.h"
#include "filelayer.h"
#include "format.h"
#include "mainwindow_iface.h"
#include "messages.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace
{

// The poll runs about three times a second, so a changed input file is noticed within roughly a
// third of a second.
constexpr int kTimerDIMs = 333;
constexpr int kStopWaitMs = 5000;
constexpr int kReplyBoundMs = 1000;
constexpr int kSilenceMs = 50;
constexpr int kFrameLimit = 256;
// Only the first field of the input file is used, so the read is capped however large the file is.
constexpr qint64 kInputReadLimit = 4096;

const QString kCrLf = QStringLiteral("\r\n");

// Compares the whole text exactly and returns the lowest matching index, so the first of two equal
// patterns wins. Callers must cope with -1 for an unlisted code.
int patternIndex(const AppState &s, const QString &code)
{
    for (int n = 0; n <= 15; ++n)
        if (s.BitPatternText(n).text() == code)
            return n;
    return -1;
}

} // namespace

// m_port must exist before this runs, because its received signal is connected here. The timers
// are children of this object and are freed with it; setTimerDIEnabled and the serial handlers use
// them, so this comes first.
void Automation::initInputs()
{
    auto timer = [this](int ms, bool single) {
        auto *t = new QTimer(this);
        t->setInterval(ms);
        t->setSingleShot(single);
        return t;
    };
    // The input poll runs from the start, while acquisition is off.
    m_timerDI = timer(kTimerDIMs, false);
    connect(m_timerDI, &QTimer::timeout, this, &Automation::TimerDI_Timer);
    m_timerDI->start();
    m_stopWatch = timer(kStopWaitMs, true);
    connect(m_stopWatch, &QTimer::timeout, this, [] {
        showMessage(QStringLiteral("Unable to Shutdown Acquistion.") + kCrLf + QStringLiteral("<<DIO Event Counter>>"),
                    MessageService::Icon::None, MessageService::Buttons::Ok);
    });
    m_replyTimer = timer(kReplyBoundMs, true);
    // A coarse Qt timer may drift by some percent of its interval; the precise type keeps the
    // reply limit close to kReplyBoundMs.
    m_replyTimer->setTimerType(Qt::PreciseTimer);
    connect(m_replyTimer, &QTimer::timeout, this, &Automation::replyTimedOut);
    m_silence = timer(kSilenceMs, true);
    connect(m_silence, &QTimer::timeout, this, &Automation::frameDone);
    connect(m_port.get(), &SerialPort::received, this, &Automation::receiveBytes);
}

void Automation::setTimerDIEnabled(bool enabled)
{
    if (enabled)
        m_timerDI->start();
    else
        m_timerDI->stop();
}

// ---- the output file ----------------------------------------------------------------------

void Automation::SaveDOscii()
{
    QString bits;
    // Output 4 is written first and output 1 last, so with only output 1 on, the text is "0001".
    for (int r = 4; r >= 1; --r)
        bits += m_states[r] == 0 ? QLatin1Char('0') : QLatin1Char('1');
    // An unlisted pattern gives -1, which is raised to 0 so that the number field still has two
    // digits. If "0101" stands at index 5, the line reads "05  0101".
    const int k = std::max(0, patternIndex(m_s, bits));
    const QString line = QStringLiteral("%1").arg(k, 2, 10, QLatin1Char('0')) + QStringLiteral("  ") + bits + kCrLf;
    const QString path = m_programFolder + QLatin1Char('/') + doFileName();
    const QString source = QStringLiteral("SaveDOscii");
    OrvoError e;
    if (QFileInfo(path).isSymLink()) {
        e = makeError(ErrNo::PathFileAccess, source); // rewritten in place, never through a link
    } else {
        LayerFile f;
        e = f.open(path, FileOpen::CreateTruncate, source);
        if (!e)
            e = f.writeAt(0, line.toLatin1(), source);
    }
    if (e)
        showMessage(QStringLiteral("An error occurred.  Attempting to Save DO into ASCII File.") + kCrLf +
                        QStringLiteral("(SaveDOscii)   Err No. = ") + QLatin1Char(' ') + QString::number(e.number),
                    MessageService::Icon::None, MessageService::Buttons::Ok);
}

// ---- polling ------------------------------------------------------------------------------

void Automation::TimerDI_Timer()
{
    // Nothing is read while a project switch is under way, since the switch can let events run and
    // the timer would otherwise act on half-changed state.
    if (m_switching || !m_s.DioOn || !m_diPollEnabled)
        return;
    if (m_s.Project.Prefs.DioMode == 1)
        ReadDIascii();
}

void Automation::ReadDIascii()
{
    const QString path = m_programFolder + QLatin1Char('/') + diFileName();
    if (!FileLayer::exists(path))
        return; // no file (or no regular file): no field
    const QString source = QStringLiteral("ReadDIascii");
    LayerFile f;
    QByteArray bytes;
    OrvoError e = f.open(path, FileOpen::Read, source);
    if (!e) {
        // A null result counts as a read error only when the file has a size. An empty file passes
        // here and is dropped below as too short a field.
        bytes = f.readAt(0, kInputReadLimit);
        if (bytes.isNull() && f.size() != 0)
            e = makeError(ErrNo::DeviceIoError, source);
    }
    f.close();
    if (e) {
        m_w.setDiLabel(QStringLiteral("< ASCII File - Read DI Error: ") + QLatin1Char(' ') +
                       QString::number(e.number) + QStringLiteral(" >"));
        return;
    }
    // The first field: the text up to the first comma or line end, as it stands.
    const QString text = fromCp1252(bytes);
    qsizetype end = text.size();
    // Keeps the smallest position among the three stop characters, or the whole text when none
    // occurs: "07,x" followed by CR gives a stop at 2 and the field "07".
    for (QChar stop : {QLatin1Char(','), QLatin1Char('\r'), QLatin1Char('\n')}) {
        const qsizetype at = text.indexOf(stop);
        if (at >= 0 && at < end)
            end = at;
    }
    const QString field = text.left(end);
    // A single character such as "7" is not enough; the field needs at least two, as in "07".
    if (field.size() < 2)
        return;
    const NumberText number = ReadNumber(field);
    std::int32_t v = 0;
    if (!number.isNumber || !toInt32HalfEven(number.value, v) || v < 0 || v > 15)
        return; // a field without a leading number (a foreign or half-written file) is ignored
    // The label is refreshed on every valid read, but a switch is tried only when the text
    // changes. Otherwise an unchanged file would load the same project at each poll. A pattern
    // without a usable project is likewise not tried again until the input changes.
    const QString old = m_s.DiText;
    m_s.DiText = m_s.BitPatternText(v).text();
    m_w.setDiLabel(QStringLiteral("DI:  ") + m_s.DiText);
    if (m_s.DiText != old)
        ApplyDIPattern();
}

// ---- pattern switching --------------------------------------------------------------------

bool Automation::patternProject(int n, QString &path)
{
    // The -1 of a failed pattern lookup is turned away here, before it can index the settings. On
    // false, path is left as it was.
    if (n < 0 || n > 15 || m_s.DioSettings.PatternActive(n) != 1)
        return false;
    // Held by reference, so the cleaned path assigned below goes back into the settings.
    auto &stored = m_s.DioSettings.PatternProject(n);
    path = stored.text().trimmed();
    // Text after an embedded NUL is dropped, then trimmed again because blanks may stand just
    // before the NUL.
    if (path.contains(QChar(0)))
        path = path.left(path.indexOf(QChar(0))).trimmed();
    stored = path;
    return true;
}

void Automation::showMissingProject(const QString &input, const QString &path)
{
    showMessage(QStringLiteral("Digital Input:  ") + input + kCrLf + QStringLiteral("NDT Project:   ") + path + kCrLf +
                    kCrLf + QStringLiteral("ERROR - NDT Project Does NOT Exist.") + kCrLf +
                    QStringLiteral("(Select Edit-Configuration Menu, Automation Tab,") + kCrLf +
                    QStringLiteral("specify a valid NDT Project for this Digital Input.)"),
                MessageService::Icon::None, MessageService::Buttons::Ok);
}

void Automation::ApplyDIPattern()
{
    if (m_switching)
        return;
    QString path;
    if (!patternProject(patternIndex(m_s, m_s.DiText.left(4)), path))
        return;
    if (path.isEmpty() || !FileLayer::exists(path)) {
        showMissingProject(m_s.DiText, path);
        return;
    }
    // Set before the stop, because stopping may yield to the UI and let a timer tick or a serial
    // frame in. From here ticks are skipped and frames queued until endSwitch. The path is
    // captured by value since the callback can run after this method has returned.
    m_switching = true;
    StopAcqForDIO([this, path] { switchToProject(path); });
}

void Automation::ApplySerialDIPattern()
{
    if (m_switching)
        return;
    QString path;
    // The serial value is itself the pattern index, so no text lookup is needed as in
    // ApplyDIPattern.
    if (!patternProject(int(m_s.LastSerialDi), path))
        return;
    if (path.isEmpty() || !FileLayer::exists(path)) {
        showMissingProject(m_s.BitPatternText(int(m_s.LastSerialDi)).text(), path);
        return;
    }
    // Acquisition is already off; the switch still runs only with the cycle off.
    m_switching = true;
    StopAcqForDIO([this, path] { switchToProject(path); });
}

void Automation::switchToProject(const QString &path)
{
    // The file name is set before init_TProject, and the project is initialised before digital I/O
    // and acquisition are turned on. Both click handlers are called only when their state is off,
    // so a running one is not clicked again.
    m_w.setOpenDialogFileName(path);
    m_w.init_TProject(false);
    if (!m_s.DioOn)
        cwbDIO_Click();
    if (!m_s.Acquiring)
        m_w.cwbACQ_Click();
    endSwitch();
}

void Automation::endSwitch()
{
    // The flag must be cleared first, or MSComm1_OnComm would put each frame straight back in the
    // queue. The loop ends if a frame starts another switch; the remaining frames then wait for
    // that switch to end. A frame is popped before it is handled because the handler may re-enter
    // this method.
    m_switching = false;
    while (!m_switching && !m_frames.empty()) {
        const QByteArray frame = m_frames.front();
        m_frames.pop_front();
        MSComm1_OnComm(frame);
    }
}

void Automation::StopAcqForDIO(std::function<void()> then)
{
    // Requests the stop and hands the rest to whenOff, so callers must put everything that depends
    // on the stopped cycle into then, not after the call.
    if (m_s.Acquiring) {
        m_w.cwbACQ_Click();
        m_w.yieldToUi();
    }
    // The watchdog only reports a slow stop; it does not cancel the wait, and then still runs if
    // the cycle goes off later.
    if (!m_w.cycleOff())
        m_stopWatch->start();
    // The callback may outlive this object; the guarded pointer turns it into a no-op in that
    // case.
    QPointer<Automation> self(this);
    m_w.whenOff([self, then = std::move(then)] {
        if (!self)
            return;
        self->m_stopWatch->stop();
        if (then)
            then();
    });
}

// ---- the serial module's inputs -------------------------------------------------------------

void Automation::ReadDI()
{
    if (!m_s.RelayPortOk || m_s.SerialBusy)
        return;
    // Raised before the query is written, so a frame that follows is taken as the reply and not as
    // a notice. The error branch below lowers it again.
    m_s.SerialReplyPending = BoolYes;
    m_s.DiQuery = QStringLiteral("PA\r");
    OrvoError e;
    // The port is opened on first need and left open for later queries; the configured port number
    // is applied only when opening.
    if (!m_port->isOpen()) {
        m_port->setPortNumber(m_s.Project.Automation.ComPort);
        e = m_port->open();
    }
    if (!e)
        e = m_port->write(m_s.DiQuery.toLatin1());
    if (e) {
        // With this flag down, later calls return at the first test until it is set again
        // elsewhere.
        m_s.RelayPortOk = BoolNo;
        m_s.SerialReplyPending = BoolNo;
        m_w.setDioMessage(QStringLiteral("ReadDI Error: ") + QString::number(e.number));
        m_w.setDioMessageVisible(true);
        return;
    }
    m_replyTimer->start();
}

void Automation::replyTimedOut()
{
    // A lost reply would drop every later command of the run: end the wait.
    if (!m_s.SerialReplyPending)
        return;
    // A frame arriving after this point is judged as a possible notice, no longer as the reply.
    m_s.SerialReplyPending = BoolNo;
    m_module.RearmSerialDio(0);
    m_w.setDioMessage(QStringLiteral("ReadDI Error: ") + QString::number(ErrNo::DeviceIoError));
    m_w.setDioMessageVisible(true);
}

void Automation::receiveBytes(const QByteArray &bytes)
{
    // Bytes come in arbitrary pieces, so m_rx carries over between calls: "0", then "5" and CR in
    // a second call, still make the one frame "05". Line feeds are dropped, so a CR LF pair ends
    // just one frame.
    for (char c : bytes) {
        if (c == '\r') {
            m_rxDiscarding = false;
            frameDone();
        } else if (c == '\n') {
            continue;
        } else if (m_rx.size() < kFrameLimit) {
            m_rx += c;
        } else {
            m_rxDiscarding = true; // the excess up to the next CR
        }
    }
    // Each new piece restarts the silence timer, so a frame without a CR is closed once kSilenceMs
    // passes without further bytes.
    if (!m_rx.isEmpty())
        m_silence->start();
}

void Automation::frameDone()
{
    m_silence->stop();
    if (m_rx.isEmpty())
        return;
    // The buffer is emptied before the frame is handled, because handling can let events run and
    // newly received bytes must start a fresh frame.
    const QByteArray frame = std::exchange(m_rx, {});
    if (m_switching) {
        m_frames.push_back(frame);
        return;
    }
    MSComm1_OnComm(frame);
}

void Automation::MSComm1_OnComm(const QByteArray &frame)
{
    if (m_switching) {
        m_frames.push_back(frame);
        return;
    }
    // Only the first two characters count, both for the notice and for the reply.
    const QString s = fromCp1252(frame.left(2));
    if (m_s.SerialReplyPending) {
        // The first frame after "PA" is its reply, whatever its text ("05" included).
        m_replyTimer->stop();
        m_s.SerialReplyPending = BoolNo;
        m_module.RearmSerialDio(0);
        QString digits = s;
        // Blanks are removed so that " 7" reads as 7. With at most two digits left, toInt below
        // cannot overflow.
        digits.remove(QLatin1Char(' '));
        if (digits.isEmpty())
            return;
        for (QChar c : digits)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return; // not a number: the handler ends
        const int v = digits.toInt();
        if (v > 15)
            return;
        m_w.setDiLabel(QStringLiteral("DI:  ") + s);
        // A changed value turns digital I/O off before the project switch, which turns it on
        // again. LastSerialDi is stored first because ApplySerialDIPattern takes its index from
        // it.
        if (v != m_s.LastSerialDi) {
            if (m_s.DioOn)
                cwbDIO_Click();
            m_s.LastSerialDi = v;
            ApplySerialDIPattern();
        } else if (!m_s.Acquiring) {
            // The notice had stopped acquisition to send the query; with an unchanged input there
            // is no project to load, so it is just started again.
            m_w.cwbACQ_Click();
        }
        return;
    }
    if (s != QLatin1String("05") || m_noticeWaiting)
        return; // other text, or a second notice while the query waits to go out
    // A notice leads to a stop, then ReadDI, then the reply branch above. The flag spans only the
    // stop, and is cleared before ReadDI so that a query that cannot be sent does not block the
    // next notice.
    m_noticeWaiting = true;
    QPointer<Automation> self(this);
    StopAcqForDIO([self] {
        if (!self)
            return;
        self->m_noticeWaiting = false;
        self->ReadDI();
    });
}
