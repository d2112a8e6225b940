/*
 * Hands documents to the desktop and runs a program to its end while the caller's window stays
 * painted. OpenDocument checks that the file exists, then passes the split parameters and the
 * folder to the DocumentLauncher it was given; DesktopLauncher uses neither. RunAndWait is
 * independent of both and blocks its caller, answering with the exit code and, for a failed start
 * or a timeout, also through onError.
 */
#include "launcher.h"

#include "filepath.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

bool DesktopLauncher::launch(const QString &file, const QStringList &, const QString &)
{
    // Whatever its mode bits say, a file is only handed to the desktop's opener, never run:
    // the opener takes no arguments and picks its own working folder.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()));
}

int OpenDocument(DocumentLauncher &launcher, const QString &file, const QString &parameters, const QString &folder,
                 int show)
{
    Q_UNUSED(show);
    QString workFolder = folder;
    if (workFolder.isEmpty()) {
        clsFilePath path;
        path.setFullPath(file);
        workFolder = path.Drive() + path.Path();
    }
    if (file.trimmed().isEmpty() || !QFileInfo::exists(file))
        return kShellFileNotFound;
    return launcher.launch(file, QProcess::splitCommand(parameters), workFolder) ? 0 : kShellNoAssociation;
}

int RunAndWait(const QString &commandLine, const RunAndWaitOptions &options)
{
    const QStringList parts = QProcess::splitCommand(commandLine);
    const QString program = parts.isEmpty() ? QString() : parts.first();
    auto fail = [&](RunError e) {
        if (options.onError)
            options.onError(e, program);
        return -1;
    };
    if (program.isEmpty())
        return fail(RunError::NotStarted);

    QProcess process;
    // The program shares our console and input, as a child started with inherited handles.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start(program, parts.mid(1));
    if (!process.waitForStarted())
        return fail(RunError::NotStarted);

    QElapsedTimer clock;
    clock.start();
    // At least 1 ms: 0 would make the loop spin, and a negative time makes waitForFinished wait
    // without end, so neither keepPainted nor the time limit would get a turn.
    const int slice = std::max(1, options.paintIntervalMs);
    while (process.state() != QProcess::NotRunning) {
        if (process.waitForFinished(slice))
            break;
        // waitForFinished also returns false for a program that has already ended, which must not
        // be taken for one still running past the limit.
        if (process.state() == QProcess::NotRunning)
            break;
        if (options.keepPainted)
            options.keepPainted();
        if (clock.elapsed() >= options.timeoutMs) {
            process.kill();
            process.waitForFinished(5000);
            return fail(RunError::TimedOut);
        }
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}
