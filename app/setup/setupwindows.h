#pragma once
// SetupWindows: the one implementation of the dialogs interface. main.cpp makes it before
// the main window, hands it to the window as frmNDT::Deps::windows and gives it the window
// once that exists. It shows the setup, limit-editing and report windows the way each is
// always shown; a window whose part is not built yet shows nothing.
#include "dialogs_iface.h"
#include "frmcursors.h"
#include "frmdisplayprefs.h"
#include "frmlimit.h"
#include "frmlimittool.h"
#include "frmlistview.h"
#include "frmmastertool.h"
#include "frmmtg.h"
#include "frmreport.h"
#include "launcher.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <set>

class AppState;
class MainWindowIface;
class QWidget;
class frmConfig;

class SetupWindows : public SetupWindowsIface
{
  public:
    // The part-picture window is the one made here, or `picture` when given (tests of other
    // windows). The report writer is made here too, once the main window is known.
    explicit SetupWindows(AppState &state);
    SetupWindows(AppState &state, PictureWindowIface &picture);
    // With a report writer of the caller's (tests of other windows) in place of the own one.
    SetupWindows(AppState &state, ReportWriterIface &reports);
    SetupWindows(AppState &state, PictureWindowIface &picture, ReportWriterIface &reports);
    ~SetupWindows() override;

    // Also makes the report writer, which works on that window's save dialog.
    void setMainWindow(MainWindowIface *window);
    MainWindowIface *mainWindow() const { return m_window; }

    int show(SetupWindow window, bool modal) override;
    bool isLoaded(SetupWindow window) const override;
    PictureWindowIface &frmMTG() override { return *m_picture; }
    // The one report writer; until the main window is known, every report fails with 91
    // (object variable not set) and writes nothing.
    ReportWriterIface &reports() override { return m_givenReports ? *m_givenReports : *m_reports; }
    void userLevelChanged(std::int16_t level) override;

    // The open limit editors (null when closed).
    frmLimit *limitEditor() const { return m_limit; }
    frmLimitTool *limitTool() const { return m_limitTool; }
    // The open modeless windows of their own (null when closed).
    frmDisplayPrefs *displayPrefs() const { return m_displayPrefs; }
    frmListView *projectBrowser() const { return m_listView; }
    frmCursors *cursorReadout() const { return m_cursors; }
    // The part-picture window made here (null when one was given) and the open template
    // editor (null when closed).
    ::frmMTG *pictureWindow() const { return m_ownPicture.get(); }
    frmMasterTool *masterTool() const { return m_masterTool; }
    // The open production report window (null when closed).
    frmReport *reportWindow() const { return m_report; }

    // Opens the text reports for reading (default: the desktop's viewer).
    void setLauncher(DocumentLauncher *launcher);

    // The folder of the pattern file (default: the program folder).
    void setProgramFolder(const QString &folder) { m_programFolder = folder; }
    // Called with each modal window once it is shown and before it runs (tests drive it).
    void setOnModalShown(std::function<void(SetupWindow, QWidget *)> hook) { m_onModalShown = std::move(hook); }

  private:
    int showConfig();
    int showLimit();
    int showLimitTool();
    int showAbout();
    // Shows the one instance of a modeless window, made by `make` when none is open; an open
    // one is brought to the front and nothing is rebuilt.
    template <class W, class Make> int showModeless(QPointer<W> &slot, Make make);
    int showMasterTool();
    int showReport();
    DocumentLauncher &launcher() { return m_launcher ? *m_launcher : m_desktop; }
    void makeReportWriter();

    AppState &m_state;
    std::unique_ptr<::frmMTG> m_ownPicture;
    PictureWindowIface *m_picture;
    std::unique_ptr<ReportWriterIface> m_reports;
    ReportWriterIface *m_givenReports = nullptr;
    MainWindowIface *m_window = nullptr;
    std::set<SetupWindow> m_loaded;
    std::function<void(SetupWindow, QWidget *)> m_onModalShown;
    QString m_programFolder;
    QPointer<frmLimit> m_limit;
    QPointer<frmLimitTool> m_limitTool;
    QPointer<frmDisplayPrefs> m_displayPrefs;
    QPointer<frmListView> m_listView;
    QPointer<frmCursors> m_cursors;
    QPointer<frmMasterTool> m_masterTool;
    QPointer<frmReport> m_report;
    DesktopLauncher m_desktop;
    DocumentLauncher *m_launcher = nullptr;
};
