// Writes the station's shipped default project: the project SetDefaults makes, with the
// simulated DSP card as its hardware (hardware kind 0), saved as header and setup.
//
//   orvo-make-default-project <path>.ndt
//
// The build runs it into the code folder when no ndt.ndt is there yet, so a new
// installation counts from the day it was built, not from a date kept in the source tree.
// Without a manager password, so the first start asks for one.
#include "appstate.h"
#include "mainwindow_fake.h"
#include "messages.h"
#include "projectfile.h"
#include "startup.h"
#include "version.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace
{

// Reports go to the terminal: there is no window to show them in.
class ConsoleMessages final : public MessageService
{
  public:
    Answer message(Icon, Buttons, const QString &, const QString &text) override
    {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        return Answer::Ok;
    }
    std::optional<QString> openFileName(const FileRequest &) override { return std::nullopt; }
    std::optional<QString> saveFileName(const FileRequest &) override { return std::nullopt; }
    std::optional<qint32> chooseColor(qint32, const QString &) override { return std::nullopt; }
    bool printDialog(QPrinter &, const QString &) override { return false; }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2 || !QString::fromLocal8Bit(argv[1]).endsWith(QStringLiteral(".ndt"))) {
        std::fprintf(stderr, "usage: orvo-make-default-project <path>.ndt\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    if (QFile::exists(file)) {
        std::fprintf(stderr, "orvo-make-default-project: %s exists; remove it first\n", argv[1]);
        return 1;
    }
    ConsoleMessages console;
    ScopedMessageService scoped(console);

    AppState s;
    MainWindowFake window; // the windows group reads a plausible main-window layout
    s.ProjectPath = file.left(file.size() - 4);
    s.ProjectHeader.Initialized = 1;
    s.ProjectHeader.Version = {qint16(AppVersionMajor), qint16(AppVersionMinor), qint16(AppVersionRevision)};
    SetAllDefaults(s, window);
    s.Project.Prefs.HardwareKind = 0; // the simulated DSP card
    if (SaveProject(s, 0) != SaveResult::Written) {
        std::fprintf(stderr, "orvo-make-default-project: %s was not written\n", argv[1]);
        return 1;
    }
    return 0;
}
