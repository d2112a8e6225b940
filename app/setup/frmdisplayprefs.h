#pragma once
// frmDisplayPrefs, "Display Preferences": the nine display colours of the project, each shown
// as the background of its button and picked through the message service's colour dialog
// into a copy taken when the window opens. OK and Apply store the copy, save the project and
// recolour the main window; Apply stays open.
//
// A modeless top-level window without owner. Controls carry their classic names as object
// names ("cmdPanel0", "cmdOK1").
//
// Rules beyond the classic window:
// - OK and Apply store nothing when another project was loaded meanwhile (and say so), or
//   while the user level is not the manager's; the window then closes;
// - the colours follow the core's one colour rule, so a value the main window refuses is
//   refused here too.
#include "projectcopy.h"
#include "records.h"

#include <QWidget>

#include <array>

class AppState;
class MainWindowIface;
class QGroupBox;
class QPushButton;

class frmDisplayPrefs : public QWidget
{
    Q_OBJECT
  public:
    frmDisplayPrefs(AppState &state, MainWindowIface &window, QWidget *parent = nullptr);
    ~frmDisplayPrefs() override;

    // Sets every colour button from EditColors and repaints it; the first refused value
    // resets the project's colours to the defaults instead (in memory).
    void ShowColorButtons();

    void cmdPanel_Click(int index);
    void cmdPlot_Click(int index);
    void cmdRange_Click(int index);
    void cmdTrace_Click();
    void cmdOK_Click(int index); // 0 OK, 1 Apply
    void cmdCancel_Click();
    // Closes without storing anything (the manager level is gone).
    void closeWithoutStoring();

    // The record colour a button shows (-1 when none was applied).
    static qint64 buttonColour(const QPushButton *button);

    TColors EditColors;

    QGroupBox *framePanel = nullptr;
    QGroupBox *framePlot = nullptr;
    QGroupBox *frameRange = nullptr;
    QGroupBox *frameTrace = nullptr;
    std::array<QPushButton *, 3> cmdPanel{};
    std::array<QPushButton *, 3> cmdPlot{};
    std::array<QPushButton *, 2> cmdRange{};
    QPushButton *cmdTrace = nullptr;
    std::array<QPushButton *, 2> cmdOK{};
    QPushButton *cmdCancel = nullptr;

  private:
    void Form_Load();
    void layoutControls();
    void pickInto(Colour &field);

    AppState &m_s;
    MainWindowIface &m_window;
    ProjectCopyGuard m_copy;
};
