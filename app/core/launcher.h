#pragma once
// Opening documents with the desktop's program for them, and running a program to its end.
// Nothing here goes through a shell: arguments are split once and passed as a list.
#include <QString>
#include <QStringList>

#include <functional>

// The classic shell codes a document open answers with (success is reported as 0).
constexpr int kShellFileNotFound = 2;
constexpr int kShellNoAssociation = 31;

// Hands a document to the desktop. Injected so that tests never start a viewer.
class DocumentLauncher
{
public:
    virtual ~DocumentLauncher() = default;
    // Opens the document `file`; `arguments` and the working folder `folder` are for a
    // launcher that can pass them on. Returns false when no program took it.
    virtual bool launch(const QString &file, const QStringList &arguments, const QString &folder) = 0;
};

// Every file through QDesktopServices::openUrl (the desktop's opener, with the file as its
// only argument); a file is never executed, whatever its mode.
class DesktopLauncher : public DocumentLauncher
{
public:
    bool launch(const QString &file, const QStringList &arguments, const QString &folder) override;
};

// Opens `file`; `parameters` are split like a command line (no shell). An empty `folder`
// becomes the file's own folder. `show` (the window state asked for) is left to the program
// that opens the file. Returns 0 on success, kShellFileNotFound for a missing file,
// kShellNoAssociation when no program took it.
int OpenDocument(DocumentLauncher &launcher, const QString &file, const QString &parameters, const QString &folder,
                 int show);

enum class RunError { NotStarted, TimedOut };

struct RunAndWaitOptions {
    // Called about every `paintIntervalMs` while the program runs, so the window stays painted.
    std::function<void()> keepPainted;
    int paintIntervalMs = 50;
    // A generous bound; after it the program is stopped and the wait reports TimedOut.
    int timeoutMs = 30 * 60 * 1000;
    // Told why the wait failed; the result is then -1.
    std::function<void(RunError error, const QString &program)> onError;
};

// Starts `commandLine` (split with QProcess::splitCommand, no shell) and waits for its end.
// Returns its exit code, or -1 when it could not be started, crashed or ran past the bound.
int RunAndWait(const QString &commandLine, const RunAndWaitOptions &options = {});
