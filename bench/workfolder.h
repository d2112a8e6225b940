#pragma once
// Runs the benchmarks in a scratch folder beside the executable (or in ORVO_BENCH_DIR), removed
// afterwards, with the benchmark's own reporter.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFileInfo>
#include <QString>

namespace benchwork
{

inline int runInWorkFolder(int argc, char **argv, const char *folderName, QString &dir,
                           benchmark::BenchmarkReporter &reporter)
{
    const QString exe = QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath();
    dir = qEnvironmentVariableIsSet("ORVO_BENCH_DIR") ? qEnvironmentVariable("ORVO_BENCH_DIR")
                                                      : exe + QLatin1Char('/') + QString::fromLatin1(folderName);
    QDir().mkpath(dir);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    QDir(dir).removeRecursively();
    return 0;
}

} // namespace benchwork
