// The largest report the test cycle writes after a test: the time report (kind 1) of 65,536
// samples on a trigger and three response channels, through GenerateReport. Beside it, in
// the same loop so that the machine's load falls on both alike:
//   floor:     FormatValue of the same values (time column and four channels) into one
//              preallocated buffer, encoded, one write and fdatasync;
//   to_chars:  the same with std::to_chars in place of FormatValue (shows a faster FormatValue).
// Counters: ratio = report / floor (goal 1.5), record_share = report time / the record's own
// length (65,536 samples at 51,200 samples/s, 1.28 s), floor_vs_tochars = floor / to_chars.
// Work files go beside the executable so that syncs reach a real disk.
#include "appstate.h"
#include "cp1252.h"
#include "datareports.h"
#include "format.h"
#include "launcher_fake.h"
#include "linelists.h"
#include "mainwindow_fake.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace
{

constexpr int kSamples = 65536;
constexpr double kAnalysisFreq = 20000.0; // 51,200 samples/s
constexpr double kRecordSeconds = kSamples / (kAnalysisFreq * 2.56);

QString g_dir;

void fillProject(AppState &s)
{
    s.ProjectPath = g_dir + QStringLiteral("/Hub7");
    s.Project.Acq.BlockSize = kSamples;
    s.Project.Acq.AnalysisFreq = kAnalysisFreq;
    s.Project.Acq.CompanyName = QStringLiteral("Plant 7");
    s.Project.Acq.PartNumber = QStringLiteral("P-100");
    for (int ch = 1; ch <= 8; ++ch)
        s.Project.Channels.ChanType(ch) = ch == 1 ? QStringLiteral("T") : ch <= 4 ? QStringLiteral("R") : QStringLiteral("U");
    for (int ch = 1; ch <= 4; ++ch) {
        s.Project.Channels.ChanName(ch) = QStringLiteral("Channel %1").arg(ch);
        for (int k = 1; k <= 4; ++k)
            s.Project.Prefs.LimitEnabled(ch, k) = ch > 1 ? 1 : 0;
    }
    s.TestResult.Info.SerialNumber = QStringLiteral("A1");
    s.TestResult.Info.Inspector = QStringLiteral("QA-1");
    // Decaying modes on the responses, a short pulse on the trigger: every magnitude band.
    for (int i = 1; i <= kSamples; ++i) {
        const double t = i / (kAnalysisFreq * 2.56);
        s.TimeData(i, 1) = i > 800 && i < 840 ? float(0.05 * std::sin(M_PI * (i - 800) / 40.0)) : 0.0f;
        for (int ch = 2; ch <= 4; ++ch)
            s.TimeData(i, ch) = float(std::exp(-8.0 * t) * 3.0 * std::sin(2.0 * M_PI * 2500.0 * ch * t));
    }
}

bool writeAndSync(const QByteArray &path, const char *data, size_t n)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, data, n) == ssize_t(n) && ::fdatasync(fd) == 0;
    ::close(fd);
    return ok;
}

// FormatValue of the time column and the four channels into one buffer, encoded, one write.
bool floorFormatValue(const AppState &s, QString &buf, const QByteArray &path)
{
    buf.clear();
    for (int i = 1; i <= kSamples; ++i) {
        buf += FormatValue(double(sampleTime(i, kAnalysisFreq)));
        for (int ch = 1; ch <= 4; ++ch) {
            buf += QLatin1Char('\t');
            buf += FormatValue(double(s.TimeData(i, ch)));
        }
        buf += QLatin1String("\r\n");
    }
    const QByteArray bytes = toCp1252(buf);
    return writeAndSync(path, bytes.constData(), size_t(bytes.size()));
}

bool floorToChars(const AppState &s, std::vector<char> &buf, const QByteArray &path)
{
    char *p = buf.data();
    char *const end = buf.data() + buf.size();
    for (int i = 1; i <= kSamples; ++i) {
        p = std::to_chars(p, end, sampleTime(i, kAnalysisFreq), std::chars_format::fixed, 5).ptr;
        for (int ch = 1; ch <= 4; ++ch) {
            *p++ = '\t';
            p = std::to_chars(p, end, s.TimeData(i, ch), std::chars_format::fixed, 5).ptr;
        }
        *p++ = '\r';
        *p++ = '\n';
    }
    return writeAndSync(path, buf.data(), size_t(p - buf.data()));
}

void BM_TimeReportPaired(benchmark::State &state)
{
    AppState s;
    fillProject(s);
    MainWindowFake window;
    DocumentRecorder launcher;
    DataReports reports(s, window, launcher);
    const QByteArray floorPath = QFile::encodeName(g_dir + QStringLiteral("/floor.txt"));
    const QByteArray charsPath = QFile::encodeName(g_dir + QStringLiteral("/tochars.txt"));
    QString buf;
    buf.reserve(kSamples * 40);
    std::vector<char> chars(size_t(kSamples) * 80);
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, floor{}, toChars{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        bool ok = reports.GenerateReport(1, 0) == 0;
        const auto t1 = Clock::now();
        ok = floorFormatValue(s, buf, floorPath) && ok;
        const auto t2 = Clock::now();
        ok = floorToChars(s, chars, charsPath) && ok;
        const auto t3 = Clock::now();
        ours += t1 - t0;
        floor += t2 - t1;
        toChars += t3 - t2;
        if (!ok)
            state.SkipWithError("a write failed");
    }
    const double n = double(state.iterations());
    const auto ms = [n](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count() / n; };
    state.counters["report_ms"] = ms(ours);
    state.counters["floor_ms"] = ms(floor);
    state.counters["tochars_ms"] = ms(toChars);
    state.counters["ratio"] = floor.count() > 0 ? double(ours.count()) / double(floor.count()) : 0.0;
    state.counters["record_share"] = ms(ours) / (kRecordSeconds * 1000.0);
    state.counters["floor_vs_tochars"] = toChars.count() > 0 ? double(floor.count()) / double(toChars.count()) : 0.0;
}

BENCHMARK(BM_TimeReportPaired)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char **argv)
{
    const QString exe = QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath();
    g_dir = qEnvironmentVariableIsSet("ORVO_BENCH_DIR") ? qEnvironmentVariable("ORVO_BENCH_DIR")
                                                        : exe + QStringLiteral("/bench-reports.work");
    QDir().mkpath(g_dir);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QDir(g_dir).removeRecursively();
    return 0;
}
