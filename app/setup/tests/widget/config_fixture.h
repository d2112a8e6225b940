#pragma once
// The configuration dialog over the real core: the shipped default project in a temporary
// program folder, a recording main window and scripted message boxes.
#include "appstate.h"
#include "cellpictures.h"
#include "dialogs_iface.h"
#include "diofile.h"
#include "frmconfig.h"
#include "mainwindow_fake.h"
#include "messages_fake.h"
#include "numberbox.h"
#include "projectfile.h"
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

// Records what the dialog asks of its Automation tab.
struct RecordingAutomationTab : AutomationTabIface {
    QStringList *log;
    explicit RecordingAutomationTab(QStringList *l) : log(l) {}
    void FillAutomationTab() override { *log << QStringLiteral("FillAutomationTab"); }
    void InitDoGrid() override { *log << QStringLiteral("InitDoGrid"); }
};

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
        o.automationTab = [this](frmConfig &) { return std::make_unique<RecordingAutomationTab>(&tabLog); };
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
    QPoint cellCentre(int r, int c) const
    {
        return dlg->gridCHNL->visualRect(dlg->gridCHNL->model()->index(r, c)).center();
    }
    void showChannels() { dlg->SSTab1->setCurrentIndex(1); }
    void click(int r, int c)
    {
        dlg->gridCHNL->scrollTo(dlg->gridCHNL->model()->index(r, c));
        QTest::mouseClick(dlg->gridCHNL->viewport(), Qt::LeftButton, {}, cellCentre(r, c));
    }
    void doubleClick(int r, int c)
    {
        dlg->gridCHNL->scrollTo(dlg->gridCHNL->model()->index(r, c));
        QWidget *vp = dlg->gridCHNL->viewport();
        const QPoint at = cellCentre(r, c);
        QTest::mousePress(vp, Qt::LeftButton, {}, at);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, at);
        QTest::mouseDClick(vp, Qt::LeftButton, {}, at);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, at);
    }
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
    QStringList tabLog;
};
