// Older projects and settings files come from outside: whatever their bytes, the
// import and the load checks must neither crash nor read out of bounds, and the
// repaired setup must be inside the ranges later loops rely on.
//
// Input: seven 16-bit little-endian lengths, then the contents of ".ndt1" .. ".ndt6"
// and ".ndt8" one after another (a length past the end takes what is left).
#include "inifile.h"
#include "legacyimport.h"
#include "mainwindow_fake.h"
#include "messages_fake.h"
#include "startup.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{

// Made once per run and removed at exit (the name outlives every static object).
char g_dir[] = "/tmp/orvo-fuzz-legacy-XXXXXX";

QString workDir()
{
    static const bool made = [] {
        if (!mkdtemp(g_dir))
            std::abort();
        std::atexit([] { QDir(QString::fromLocal8Bit(g_dir)).removeRecursively(); });
        return true;
    }();
    (void)made;
    return QString::fromLocal8Bit(g_dir);
}

void put(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    f.write(bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FakeMessageService msgs;
    static ScopedMessageService scoped(msgs);
    msgs.calls.clear();

    const int extensions[] = {1, 2, 3, 4, 5, 6, 8};
    size_t pos = 14;
    const QString stem = workDir() + QStringLiteral("/old");
    QDir(workDir()).removeRecursively();
    QDir().mkpath(workDir());
    for (int i = 0; i < 7; ++i) {
        size_t n = 0;
        if (size >= size_t(2 * i + 2))
            n = size_t(data[2 * i]) | (size_t(data[2 * i + 1]) << 8);
        const size_t start = pos < size ? pos : size;
        const size_t take = start + n <= size ? n : size - start;
        put(stem + QStringLiteral(".ndt") + QString::number(extensions[i]),
            QByteArray(reinterpret_cast<const char *>(data) + start, qsizetype(take)));
        pos = start + take;
    }

    AppState s;
    MainWindowFake window;
    s.ProjectPath = stem;
    if (ImportLegacyProject(s, window) != LegacyImportResult::Ended) {
        CheckHeaderSettings(s);
        CheckChannelTypes(s);
        CheckAutomationSettings(s);
        CheckGeneralSettings(s);
        CheckAcquisitionRanges(s);
        CheckColours(s);
        CheckWindowPositions(s, window);
        CheckLimitEnables(s);
        FindTriggerChannel(s);
        FindResponseChannel(s);
        CalcChannelFactors(s);
        const TAcqSetup &a = s.Project.Acq;
        if (a.BlockSize < 512 || a.BlockSize > 65536 || !(a.AnalysisFreq > 0) || a.Averages < 1 ||
            a.Averages > 50 || a.FifoRecords < 1 || a.FifoRecords > MaxFifoRecords ||
            s.ProjectHeader.HistoryIndex < 0 || s.TriggerChannel < 0 || s.TriggerChannel > 8 ||
            s.DisplayChannel < 0 || s.DisplayChannel > 8)
            std::abort();
    }

    // The same bytes as a settings file.
    AppState ini;
    put(workDir() + QStringLiteral("/Orvo-NDT.ini"),
        QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    (void)ReadIniFile(ini, workDir() + QStringLiteral("/Orvo-NDT.ini"));
    return 0;
}
