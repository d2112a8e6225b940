/*
 * Builds a running station that a benchmark can advance one pass at a time. Station writes a
 * project into its folder, puts the scripted or the live library behind TimedLibrary, loads the
 * window and clicks its acquisition button, all in the constructor. onePass() then turns the event
 * loop until TimedNdt has counted another "Waiting Trigger" text. GapProbe shares the time counter
 * of TimedLibrary and zeroes it at each tick, so while a probe is alive another reader of that
 * counter sees only the part since the last tick.
 */
#pragma once
// The station the main-window benchmarks drive: the real window and core over a scripted card
// (one hit per queued status) or the simulated card through libgorlan.so, in its own program
// folder, with the time spent inside the library added up.
#include "dsplibrary_fake.h"
#include "frmndt.h"
#include "mainwindow_fake.h"
#include "messages_fake.h"
#include "password.h"
#include "programfolder.h"
#include "projectfile.h"
#include "sounds.h"
#include "startup.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <algorithm>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace benchstation
{

constexpr int kSamples = 8192;
// 20,000 times 2.56 gives 51,200 samples per second.
constexpr double kRate = 20000.0 * 2.56;
// 8,192 samples at 51,200 per second last 160 ms.
constexpr double kRecordMs = 1000.0 * kSamples / kRate;

using Clock = std::chrono::steady_clock;

// Uses the window's status texts as its clock marks. The texts must match exactly: if the window's
// wording changes, passes stands still and onePass() runs into its time limit.
class TimedNdt : public frmNDT
{
  public:
    using frmNDT::frmNDT;
    void setStatusText(const QString &text) override
    {
        // The times are taken before the text goes to the base class, so the cost of showing it
        // falls after the mark.
        if (text == QLatin1String("Filling Data Arrays"))
            filling = Clock::now();
        else if (text == QLatin1String("Play Sound Wave"))
            shown = Clock::now();
        else if (text == QLatin1String("Waiting Trigger"))
            ++passes;
        frmNDT::setStatusText(text);
    }
    Clock::time_point filling, shown;
    int passes = 0;
};

// Passes every call on and adds up the time spent inside the library.
class TimedLibrary final : public DspLibrary
{
  public:
    explicit TimedLibrary(DspLibrary &lib) : m(lib) {}
    DspResult Init32_8ch() override
    {
        return timed([&] { return m.Init32_8ch(); });
    }
    DspResult Init32() override
    {
        return timed([&] { return m.Init32(); });
    }
    DspResult SetAvgMode(qint32 a) override
    {
        return timed([&] { return m.SetAvgMode(a); });
    }
    DspResult SetFrange(double &r, double &q) override
    {
        return timed([&] { return m.SetFrange(r, q); });
    }
    DspResult SetBSize(qint32 &n) override
    {
        return timed([&] { return m.SetBSize(n); });
    }
    DspResult SetChannel(qint16 c, double &fs, double s, qint16 t, double l, qint16 d, qint32 n) override
    {
        return timed([&] { return m.SetChannel(c, fs, s, t, l, d, n); });
    }
    DspResult SetTrig(qint16 t, double l, qint16 d, qint32 n) override
    {
        return timed([&] { return m.SetTrig(t, l, d, n); });
    }
    DspResult StartMAV32C(qint32 &a) override
    {
        return timed([&] { return m.StartMAV32C(a); });
    }
    DspResult GetMAVGStatus(qint32 &n, qint32 &count, float *a, float *b, float *c) override
    {
        return timed([&] { return m.GetMAVGStatus(n, count, a, b, c); });
    }
    DspResult GetFloatArr(qint32 c, float *b, qint32 n, qint32 &o) override
    {
        return timed([&] { return m.GetFloatArr(c, b, n, o); });
    }

    Clock::duration inside{}; // since the last reset

  private:
    // The callers' lambdas capture by reference, so output arguments reach the caller unchanged,
    // and the elapsed time is added once the call has returned.
    template <class F> DspResult timed(F f)
    {
        const auto t0 = Clock::now();
        DspResult r = f();
        inside += Clock::now() - t0;
        return r;
    }
    DspLibrary &m;
};

// Members are destroyed in reverse order, so the window, declared after the state, the library and
// the players whose addresses it holds, goes before them. Keep that order when adding members.
struct Station {
    FakeMessageService msgs;
    std::unique_ptr<ScopedMessageService> scoped;
    DspLibraryFake scripted;
    std::unique_ptr<TimedLibrary> lib;
    AppState state;
    RecordingSoundPlayer pass, fail;
    std::unique_ptr<TimedNdt> w;
    bool live = false;
    QString folder;

    // `ring`: the history ring's slots (the project's FifoRecords).
    Station(const QString &home, bool liveCard, qint32 ring = 1000) : live(liveCard), folder(home)
    {
        scoped = std::make_unique<ScopedMessageService>(msgs);
        // Must come before Form_Load: the project is built in a local state and reaches the window
        // only through the saved files.
        writeProject(ring);
        if (live) {
            QFile sim(folder + QStringLiteral("/dspsim.ini"));
            if (sim.open(QIODevice::WriteOnly | QIODevice::Truncate))
                sim.write("bad_share = 0.3\nstrike_interval = 0.25\nseed = 11\n");
            lib = std::make_unique<TimedLibrary>(dspLibrary());
        } else {
            fillScriptedRecords();
            lib = std::make_unique<TimedLibrary>(scripted);
        }
        frmNDT::Deps d;
        d.state = &state;
        d.dsp = lib.get();
        d.programFolder = folder;
        d.passPlayer = &pass;
        d.failPlayer = &fail;
        w = std::make_unique<TimedNdt>(std::move(d));
        w->Form_Load();
        // Starts the acquisition, so the station is already running when the constructor returns.
        w->cwbACQ_Click();
    }
    ~Station()
    {
        if (w)
            w->close();
    }

    // Channel 1 gets a half sine of 40 samples that starts at sample 820 and peaks at 0.05 at
    // sample 840. The other three channels get the same sum of four tones, each of amplitude 0.01.
    void fillScriptedRecords()
    {
        for (int ch = 1; ch <= 4; ++ch) {
            std::vector<float> x(kSamples, 0.0f);
            for (int i = 0; i < kSamples; ++i) {
                if (ch == 1)
                    x[std::size_t(i)] =
                        i >= 820 && i < 860 ? float(0.05 * std::sin(M_PI * (i - 820) / 40.0)) : 0.0f;
                else
                    for (double f : {2500.0, 5500.0, 8500.0, 11500.0})
                        x[std::size_t(i)] += float(0.01 * std::sin(2.0 * M_PI * f * i / kRate));
            }
            scripted.records[ch] = std::move(x);
        }
    }

    void writeProject(qint32 ring)
    {
        AppState s;
        MainWindowFake fake;
        s.ProjectPath = folder + QStringLiteral("/ndt");
        s.ProjectHeader.Initialized = 1;
        // The defaults go in first, since they would otherwise overwrite the settings below.
        SetAllDefaults(s, fake);
        s.Project.Prefs.HardwareKind = 0;
        s.Project.Acq.Flashes = 0;
        s.Project.Acq.FifoRecords = ring;
        for (int ch = 2; ch <= 4; ++ch) {
            s.Project.Channels.ChanType(ch) = QStringLiteral("R");
            s.Project.Channels.ChanName(ch) = QStringLiteral("Response %1").arg(ch);
            for (int k = 1; k <= 4; ++k) {
                // Each band is 3,000 wide with its limits around one scripted tone: for k = 2 the
                // range is 4,000 to 7,000 and the limits are 5,200 to 5,800, about the 5,500 Hz
                // tone.
                s.Project.Limits.XRange(ch, k, 1) = float(1000 + 3000 * (k - 1));
                s.Project.Limits.XRange(ch, k, 2) = float(1000 + 3000 * k);
                s.Project.Limits.XLimit(ch, k, 1) = float(1000 + 3000 * (k - 1) + 1200);
                s.Project.Limits.XLimit(ch, k, 2) = float(1000 + 3000 * (k - 1) + 1800);
                // The amplitude limits are wide open, so the scripted amplitudes do not decide the
                // result.
                s.Project.Limits.YLimit(ch, k, 1) = 0.0f;
                s.Project.Limits.YLimit(ch, k, 2) = 1e9f;
                s.Project.Limits.XAxis(ch, k) = 1;
                s.Project.Prefs.LimitEnabled(ch, k) = 1;
            }
        }
        s.ProjectHeader.LastUserLevel = 3;
        s.ProjectHeader.Password(2) =
            ManagerPassword::hashWithSalt(QStringLiteral("B"), QByteArray(16, '\x01'), 1000);
        (void)SaveProject(s, 0);
    }

    // Drops what the scripted card, the sound players and the message service logged.
    void forgetCalls()
    {
        // Only the logs go; statuses still queued for the scripted card stay.
        scripted.calls.clear();
        pass.calls.clear();
        fail.calls.clear();
        msgs.calls.clear();
    }

    // Runs the event loop until the next pass has ended (the scripted card gets its hit).
    bool onePass()
    {
        const int before = w->passes;
        // One queued status is one hit, so the scripted card is fed exactly once per call; the
        // live card makes its own.
        if (!live)
            scripted.statuses.push_back({0, 1});
        // Gives up after 20 s, or as soon as the window reaches Phase::Off; the return value then
        // tells that no pass ended.
        const auto until = Clock::now() + std::chrono::seconds(20);
        // AllEvents does not wait for new events, so the loop spins and looks at its end
        // conditions on every turn.
        while (w->passes == before && Clock::now() < until && w->phase() != frmNDT::Phase::Off)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        return w->passes != before;
    }
};

// The longest gap between two iterations of the event loop while it lives, seen by a timer
// that fires on every iteration, less the time spent inside the library (its fixed mailbox
// sleeps are the library's, not the window's).
class GapProbe
{
  public:
    // Clears the library's counter at the start, so library time spent before the probe existed is
    // not taken off the first gap.
    explicit GapProbe(TimedLibrary &lib) : m_lib(lib)
    {
        m_timer.setInterval(0);
        m_last = Clock::now();
        m_lib.inside = {};
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // A gap of 60 ms with 45 ms of it inside the library counts as 15 ms.
            const auto now = Clock::now();
            m_longestMs = std::max(
                m_longestMs, std::chrono::duration<double, std::milli>(now - m_last - m_lib.inside).count());
            // Both are restarted together so that the next gap and its library time cover the same
            // stretch.
            m_last = now;
            m_lib.inside = {};
        });
        m_timer.start();
    }
    double longestMs() const { return m_longestMs; }

  private:
    TimedLibrary &m_lib;
    QTimer m_timer;
    Clock::time_point m_last;
    double m_longestMs = 0;
};

} // namespace benchstation
