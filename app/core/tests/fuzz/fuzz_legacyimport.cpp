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
#include <QStringList>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{

// One program folder for the whole run, made once and removed at exit (the
// name outlives every static object). In memory when the machine has a
// memory file system: the import's data syncs then cost the fuzzer nothing.
char g_dir[] = "/dev/shm/orvo-fuzz-legacy-XXXXXX";
char g_fallback[] = "/tmp/orvo-fuzz-legacy-XXXXXX";
const char *g_made = nullptr;

QString workDir()
{
    static const QString dir = [] {
        g_made = mkdtemp(g_dir) ? g_dir : mkdtemp(g_fallback);
        if (!g_made)
            std::abort();
        std::atexit([] { QDir(QString::fromLocal8Bit(g_made)).removeRecursively(); });
        return QString::fromLocal8Bit(g_made);
    }();
    return dir;
}

void put(const QString &path, const char *bytes, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    if (size > 0)
        f.write(bytes, size);
}

// Takes out what a run left besides the input files, so that every input
// starts from the same folder.
void removeAllBut(const QStringList &inputs)
{
    QDir dir(workDir());
    for (const QString &name : dir.entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (inputs.contains(name))
            continue;
        const QString path = dir.filePath(name);
        if (!QFile::remove(path))
            QDir(path).removeRecursively();
    }
}

// The state an import and the load checks write, back to what a new AppState
// holds. One AppState serves every input: making one clears megabytes of
// measurement arrays, which no import touches.
void freshProjectState(AppState &s)
{
    s.ProjectPath.clear();
    s.ProjectReadOnly = BoolNo;
    s.projectGeneration = 0;
    s.templateMissingToldAt = ~quint64(0);
    s.Project = TProject{};
    s.ProjectHeader = TProjectHeader{};
    s.PrevProjectHeader = TProjectHeader{};
    s.TestResult = TTestResult{};
    s.LastResult = TTestResult{};
    s.TemplateInfo = TTemplateSet{};
    s.DioSettings = TDioSettings{};
    s.IniSettings = TIniSettings{};
    s.LegacyLimits = TLegacyLimitSet{};
    s.TriggerChannel = 0;
    s.DisplayChannel = 0;
    s.SelectedLimit = 0;
    s.FreqResolution = 0;
    s.WindowFactor = {};
    s.UserLevel = 0;
    s.setStartValues();
}

AppState &reusedState(int which)
{
    static AppState states[2];
    AppState &s = states[which];
    freshProjectState(s);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FakeMessageService msgs;
    static ScopedMessageService scoped(msgs);
    msgs.calls.clear();

    const int extensions[] = {1, 2, 3, 4, 5, 6, 8};
    static const QStringList inputs = [&] {
        QStringList names;
        for (int e : extensions)
            names << QStringLiteral("old.ndt") + QString::number(e);
        names << QStringLiteral("Orvo-NDT.ini");
        return names;
    }();
    size_t pos = 14;
    const QString stem = workDir() + QStringLiteral("/old");
    for (int i = 0; i < 7; ++i) {
        size_t n = 0;
        if (size >= size_t(2 * i + 2))
            n = size_t(data[2 * i]) | (size_t(data[2 * i + 1]) << 8);
        const size_t start = pos < size ? pos : size;
        const size_t take = start + n <= size ? n : size - start;
        put(stem + QStringLiteral(".ndt") + QString::number(extensions[i]),
            reinterpret_cast<const char *>(data) + start, qint64(take));
        pos = start + take;
    }

    AppState &s = reusedState(0);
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
    AppState &ini = reusedState(1);
    put(workDir() + QStringLiteral("/Orvo-NDT.ini"), reinterpret_cast<const char *>(data), qint64(size));
    (void)ReadIniFile(ini, workDir() + QStringLiteral("/Orvo-NDT.ini"));
    removeAllBut(inputs);
    return 0;
}
