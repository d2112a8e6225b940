// tiro-config: the configuration applet of the simulated instruments.
#include <QApplication>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

#include "tiroconfig.h"

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const QByteArray scripted = qgetenv("ORVO_TIRO_SCRIPT");
    // The variable counts only when no argument was given, so an explicit command line wins over
    // it.
    if (args.isEmpty() && !scripted.isEmpty())
        args << QStringLiteral("--script") << QString::fromLocal8Bit(scripted);

    const QString path = tiro::unitsFilePath();
    if (!args.isEmpty()) {
        // QCoreApplication needs no display, so edits also run where no window could open.
        QCoreApplication app(argc, argv);
        QTextStream out(stdout), err(stderr);
        std::vector<tirocfg::Edit> edits;
        QString why;
        if (!tirocfg::parseArgs(args, &edits, &why)) {
            err << "tiro-config: " << why << '\n';
            return 2;
        }
        return tirocfg::runEdits(path, edits, out, err);
    }
    QApplication app(argc, argv);
    tirocfg::applyApplicationFont();
    tirocfg::TiroConfigWindow w(path);
    w.show();
    // Only a successful save accepts the dialog, so Cancel, Escape and closing the window end with
    // status 1.
    return w.exec() == QDialog::Accepted ? 0 : 1;
}
