// Orvo-NDT: the inspection station's program.
//
//   orvo-ndt                          opens the station window
//   orvo-ndt --add-fallback-password  appends a fallback manager password to "orvondt.pwd"
//                                     in the program folder, read from the terminal
#include "dsplibrary.h"
#include "frmndt.h"
#include "launcher.h"
#include "password.h"
#include "programfolder.h"
#include "setupwindows.h"
#include "standins.h"
#include "ui/textfit.h"
#include "version.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--add-fallback-password") == 0) {
            // Never from an argument: the password is read from the terminal without echo.
            if (argc != 2) {
                std::fprintf(stderr, "orvo-ndt: --add-fallback-password takes no other argument\n");
                return 2;
            }
            return addFallbackPasswordFromTerminal(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO,
                                                   programFolder());
        }
    }

    QApplication app(argc, argv);
    useApplicationFont();
    QApplication::setApplicationName(appTitle());
    QApplication::setApplicationVersion(
        QStringLiteral("%1.%2.%3").arg(AppVersionMajor).arg(AppVersionMinor).arg(AppVersionRevision));

    AppState state;
    // One launcher, handed to the window and to the setup windows alike; the setup windows own
    // the part-picture window and the report writer, which the main window reaches through them.
    DesktopLauncher launcher;
    SetupWindows windows(state);
    windows.setLauncher(&launcher);
    frmNDT::Deps deps;
    deps.state = &state;
    deps.dsp = &dspLibrary();
    deps.programFolder = programFolder();
    deps.exitProgram = [](int status) { QCoreApplication::exit(status); };
    deps.windows = &windows;
    deps.launcher = &launcher;

    frmNDT window(std::move(deps));
    windows.setMainWindow(&window);
    window.Form_Load();
    if (window.programEnding())
        return window.exitStatus() != 0 ? window.exitStatus() : 1;
    const int status = QApplication::exec();
    if (window.programEnding())
        return window.exitStatus() != 0 ? window.exitStatus() : 1;
    return status;
}
