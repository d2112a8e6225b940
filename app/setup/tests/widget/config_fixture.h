#pragma once
// The configuration dialog over the real core: the shipped default project in a temporary
// program folder, a recording main window and scripted message boxes.
#include "appstate.h"
#include "cellpictures.h"
#include "dialogs_iface.h"
#include "diofile.h"
#include "frmconfig.h"
#include "launcher_fake.h"
#include "mainwindow_fake.h"
#include "messages_fake.h"
#include "numberbox.h"
#include "projectfile.h"
#include "setupwindows.h"
#include "../quiet_windows.h"
#include "startup.h"
#include "textsfit.h"
#include "ui/grideditor.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

// Shows a modeless window through the dialogs interface and waits until it is on the screen;
// `open` reads the open window back (null when none opened).
template <class Open>
auto showAndWait(SetupWindowsIface &windows, SetupWindow which, Open open) -> decltype(open())
{
    windows.show(which, false);
    auto *w = open();
    EXPECT_NE(w, nullptr);
    if (w) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    }
    return w;
}

// Mouse work on a grid's cells, as the operator does it (each scrolls the cell into view).
inline QPoint gridCentre(QTableWidget *g, int r, int c)
{
    g->scrollTo(g->model()->index(r, c));
    return g->visualRect(g->model()->index(r, c)).center();
}
inline void clickCell(QTableWidget *g, int r, int c)
{
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, gridCentre(g, r, c));
}
// Presses on (r0, c0), drags to (r1, c1) and releases there.
inline void dragCells(QTableWidget *g, int r0, int c0, int r1, int c1)
{
    QWidget *vp = g->viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, gridCentre(g, r0, c0));
    QTest::mouseMove(vp, gridCentre(g, r1, c1));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, gridCentre(g, r1, c1));
}
inline void doubleClickCell(QTableWidget *g, int r, int c)
{
    QWidget *vp = g->viewport();
    const QPoint at = gridCentre(g, r, c);
    QTest::mousePress(vp, Qt::LeftButton, {}, at);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, at);
    QTest::mouseDClick(vp, Qt::LeftButton, {}, at);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, at);
}

class ConfigTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        scope = std::make_unique<ScopedMessageService>(msgs);
        state.ProjectPath = dir.path() + QStringLiteral("/ndt");
        state.ProjectHeader.Initialized = 1;
        SetAllDefaults(state, window);
        state.Project.Prefs.HardwareKind = 0;
        FindTriggerChannel(state);
        FindResponseChannel(state);
        ASSERT_EQ(SaveProject(state, 0), SaveResult::Written);
        state.ProjectHeader.Initialized = 0; // in memory only, to see the commit set it
        ASSERT_FALSE(InitDioFile(state, dioFile()));
        state.InstrConfigPath = dir.path() + QStringLiteral("/orvondt.xml");
        state.FormBorderOffset = 300;
        state.projectGeneration = 3;
    }

    void TearDown() override
    {
        dlg.reset();
        scope.reset();
    }

    QString dioFile() const { return dioFilePath(dir.path()); }
    QString projectFile() const { return state.ProjectPath + QStringLiteral(".ndt"); }

    static QByteArray bytes(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static QByteArray hash(const QString &path)
    {
        return QCryptographicHash::hash(bytes(path), QCryptographicHash::Sha256);
    }

    void open()
    {
        frmConfig::Options o;
        o.programFolder = dir.path();
        dlg = std::make_unique<frmConfig>(state, window, std::move(o));
        dlg->show();
        dlg->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    }

    // The project as stored on disk.
    TProject stored()
    {
        AppState other;
        other.ProjectPath = state.ProjectPath;
        EXPECT_FALSE(ReadProjectSetup(other));
        return other.Project;
    }

    QString cell(int r, int c) const { return cellText(*dlg->gridCHNL, r, c); }
    void showChannels() { dlg->SSTab1->setCurrentIndex(1); }
    void click(int r, int c) { clickCell(dlg->gridCHNL, r, c); }
    void doubleClick(int r, int c) { doubleClickCell(dlg->gridCHNL, r, c); }
    // Opens the edit box on (r, c) by double click and types the text over its contents.
    void editCell(int r, int c, const QString &text)
    {
        doubleClick(r, c);
        ASSERT_TRUE(dlg->txtEdit->isVisible()) << r << "," << c;
        dlg->txtEdit->selectAll();
        QTest::keyClicks(dlg->txtEdit, text);
    }
    // Types into a number box and leaves it as Tab would.
    void enter(NumberBox *box, const QString &text)
    {
        box->setFocus(Qt::TabFocusReason);
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Delete);
        QTest::keyClicks(box, text);
        dlg->coName->setFocus(Qt::TabFocusReason);
    }
    QStringList messages() const { return msgs.texts(); }
    // Clicks an option or check box on its indicator, where a click always lands.
    static void clickOption(QAbstractButton *b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2)); }

    QTemporaryDir dir;
    AppState state;
    MainWindowFake window;
    FakeMessageService msgs;
    std::unique_ptr<ScopedMessageService> scope;
    std::unique_ptr<frmConfig> dlg;
};

// The setup windows over the same state, the main window's owner of owned windows, and the
// level changes the real main window forwards to them.
class SetupWindowsTest : public ConfigTest
{
  protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        window.owner = &owner;
        windows = std::make_unique<SetupWindows>(state, noPicture, reports);
        windows->setMainWindow(&window);
        window.onUserLevelApplied = [this](std::int16_t level) { windows->userLevelChanged(level); };
    }
    void TearDown() override
    {
        windows.reset();
        ConfigTest::TearDown();
    }

    QWidget owner;
    NoPicture noPicture;
    NoReports reports;
    std::unique_ptr<SetupWindows> windows;
};

