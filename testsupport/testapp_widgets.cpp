// Gives widget tests one QApplication for the whole binary, in the program's font.
#include "ui/textfit.h"

#include <QApplication>
#include <memory>

namespace {
std::unique_ptr<QApplication> g_app;
}

void orvoTestAppInit(int &argc, char **argv)
{
    g_app = std::make_unique<QApplication>(argc, argv);
    useApplicationFont();
}

void orvoTestAppDone()
{
    g_app.reset();
}
