#pragma once
// A main window over the real core and a scripted DSP library, in its own program folder.
//
// The scripted card delivers one hit per queued status; each hit's response record is a
// good part (one mode in each of the four default position windows), a bad part (the
// first mode moved out of its window) or an overloaded good part.
#include "dsplibrary_fake.h"
#include "frmndt.h"
#include "mainwindow_fake.h"
#include "messages_fake.h"
#include "password.h"
#include "projectfile.h"
#include "sounds.h"
#include "startup.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

// Records every status text the window shows.
class RecordingNdt : public frmNDT
{
  public:
    using frmNDT::frmNDT;
    void setStatusText(const QString &text) override
    {
        statusLog << text;
        frmNDT::setStatusText(text);
    }
    QStringList statusLog;
};

enum class Part { Good, Bad, Overload };

class NdtTest : public ::testing::Test
{
  protected:
    static constexpr int kSamples = 8192;
    static constexpr double kRate = 20000.0 * 2.56;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        scoped = std::make_unique<ScopedMessageService>(msgs);
        dsp.records[1] = triggerRecord();
        dsp.onGetFloatArr = [this](qint32 ch) {
            if (ch != 1)
                return;
            ++hits;
            const Part p = hits <= int(parts.size()) ? parts[std::size_t(hits - 1)] : Part::Good;
            dsp.records[2] = responseRecord(p);
            if (onHit)
                onHit(hits);
        };
    }

    void TearDown() override
    {
        if (w)
            w->close();
        w.reset();
        scoped.reset();
    }

    QString folder() const { return dir.path(); }
    QString stem() const { return folder() + QStringLiteral("/ndt"); }

    static std::vector<float> triggerRecord()
    {
        std::vector<float> x(kSamples, 0.0f);
        for (int i = 0; i < 40; ++i)
            x[std::size_t(820 + i)] = float(0.05 * std::sin(M_PI * i / 40.0));
        return x;
    }

    static std::vector<float> responseRecord(Part p)
    {
        const double modes[4] = {p == Part::Bad ? 3500.0 : 2500.0, 5500.0, 8500.0, 11500.0};
        std::vector<float> y(kSamples, 0.0f);
        for (int i = 0; i < kSamples; ++i) {
            double v = 0;
            for (double f : modes)
                v += 0.01 * std::sin(2.0 * M_PI * f * i / kRate);
            y[std::size_t(i)] = float(v);
        }
        if (p == Part::Overload)
            y[2000] = 0.5f; // above 90 % of the 0.2 V full scale
        return y;
    }

    // The station's project in the program folder: the defaults on the DSP card, wide
    // amplitude limits so that the position windows decide, a manager password set.
    void writeProject(int averages = 1, const std::function<void(AppState &)> &adjust = {})
    {
        AppState s;
        MainWindowFake fake;
        s.ProjectPath = stem();
        s.ProjectHeader.Initialized = 1;
        SetAllDefaults(s, fake);
        s.Project.Prefs.HardwareKind = 0;
        s.Project.Acq.Averages = qint16(averages);
        s.Project.Acq.Flashes = 0;
        s.Project.Prefs.OverloadDetect = 1;
        s.Project.Prefs.OverloadLevel = 90.0f;
        for (int k = 1; k <= 4; ++k) {
            s.Project.Limits.YLimit(2, k, 1) = 0.0f;
            s.Project.Limits.YLimit(2, k, 2) = 1e9f;
        }
        s.ProjectHeader.LastUserLevel = 3;
        s.ProjectHeader.Password(2) =
            ManagerPassword::hashWithSalt(QStringLiteral("MGR"), QByteArray(16, '\x11'), 1000);
        if (adjust)
            adjust(s);
        ASSERT_EQ(SaveProject(s, 0), SaveResult::Written);
    }

    void start()
    {
        frmNDT::Deps d;
        d.state = &state;
        d.dsp = &dsp;
        d.programFolder = folder();
        d.passPlayer = &passPlayer;
        d.failPlayer = &failPlayer;
        if (adjustDeps)
            adjustDeps(d);
        w = std::make_unique<RecordingNdt>(std::move(d));
        if (beforeLoad)
            beforeLoad(*w);
        w->Form_Load();
    }

    // Queues n hits of the given parts.
    void deliver(std::initializer_list<Part> ps)
    {
        for (Part p : ps) {
            parts.push_back(p);
            dsp.statuses.push_back({0, 1});
        }
    }

    // The defaults' amplitude limits back in place (writeProject widens them).
    static void defaultLimits(AppState &s)
    {
        AppState d;
        MainWindowFake fake;
        SetAllDefaults(d, fake);
        s.Project.Limits = d.Project.Limits;
    }

    // The project with the defaults' amplitude limits, then what adjust changes.
    void writeDefaultLimitsProject(const std::function<void(AppState &)> &adjust = {})
    {
        writeProject(1, [&](AppState &s) {
            defaultLimits(s);
            if (adjust)
                adjust(s);
        });
    }

    // The project file's bytes as they are now.
    QByteArray projectBytes() const
    {
        QFile f(stem() + QStringLiteral(".ndt"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Switches acquisition on, delivers the hits, waits for them and switches off again.
    void runHits(std::initializer_list<Part> ps)
    {
        w->cwbACQ_Click();
        deliver(ps);
        ASSERT_TRUE(settle());
        w->cwbACQ_Click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->phase() == frmNDT::Phase::Off; }, 5000));
    }

    // The window at 1280 x 800 as an image in the test artifacts, for a reviewer.
    void saveShot(const QString &fileName)
    {
        const QString artifacts = QStringLiteral(ORVO_TEST_ARTIFACTS);
        ASSERT_TRUE(QDir().mkpath(artifacts));
        w->showNormal();
        w->resize(1280, 800);
        QCoreApplication::processEvents();
        const QImage img = w->grab().toImage();
        EXPECT_EQ(img.size(), QSize(1280, 800));
        EXPECT_TRUE(img.save(artifacts + QLatin1Char('/') + fileName));
    }

    // Waits (running the event loop) until every queued hit has been processed and the cycle
    // waits for the next one again.
    bool settle(int timeoutMs = 10000)
    {
        return QTest::qWaitFor(
            [&] {
                return dsp.statuses.empty() && hits == int(parts.size()) &&
                       (w->phase() == frmNDT::Phase::Waiting || w->phase() == frmNDT::Phase::Off);
            },
            timeoutMs);
    }

    // The header and history as stored.
    TProjectHeader storedHeader()
    {
        AppState s;
        s.ProjectPath = stem();
        EXPECT_FALSE(ReadProjectHeader(s).isError());
        return s.ProjectHeader;
    }
    TTestResult storedSlot(int n)
    {
        AppState s;
        s.ProjectPath = stem();
        TTestResult r;
        EXPECT_FALSE(ReadHistoryRecord(s, n, r).isError());
        return r;
    }
    qint64 projectFileSize() const { return QFileInfo(stem() + QStringLiteral(".ndt")).size(); }

    QTemporaryDir dir;
    FakeMessageService msgs;
    std::unique_ptr<ScopedMessageService> scoped;
    DspLibraryFake dsp;
    AppState state;
    RecordingSoundPlayer passPlayer, failPlayer;
    std::unique_ptr<RecordingNdt> w;
    std::vector<Part> parts;
    int hits = 0;
    std::function<void(int hit)> onHit;
    std::function<void(frmNDT::Deps &)> adjustDeps;
    // Runs between the window's construction and its Form_Load (main.cpp's order).
    std::function<void(RecordingNdt &)> beforeLoad;
};
