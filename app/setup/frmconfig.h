#pragma once
// frmConfig, "Configuration": every acquisition, channel and automation setting of the
// current project, edited in working copies on three tabs ("Acquisition", "Input Channels",
// "Automation") and written back only by OK or Apply.
//
// Shown modally by the main window (SetupWindows). Controls carry their classic names as
// object names; an element of a control array has its index appended ("cmdOK1",
// "optHardware3").
//
// Rules beyond the classic dialog:
// - a sensitivity cell refuses 0, negative and non-finite values; a stored sensitivity
//   that is not a positive finite number shows as 0 and is left as it is by the commit;
// - OK and Apply store nothing when another project was loaded while the dialog was open,
//   say so and close as Cancel does;
// - a refusal by the check that OK or Apply runs first ends the press there;
// - "Set Defaults" and "Paste Channel" drop an open cell editor without committing it;
// - every channel-type change rebuilds the Automation tab's digital-output grid;
// - Esc never closes the dialog; the title-bar close acts as Cancel.
#include "automationtab.h"
#include "projectcopy.h"
#include "records.h"

#include <QDialog>
#include <QString>

#include <array>
#include <functional>
#include <memory>

class AppState;
class GridEditor;
class MainWindowIface;
class NumberBox;
class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTableWidget;
class frmConfig;

class frmConfig : public QDialog
{
    Q_OBJECT
public:
    struct Options {
        QString programFolder; // the pattern file lives here
    };

    // Loads the dialog (Form_Load): working copies, the tabs filled, placed and laid out.
    frmConfig(AppState &state, MainWindowIface &window, Options options, QWidget *parent = nullptr);
    ~frmConfig() override;

    // ---- the frame
    void cmdOK_Click(int index); // 0 OK, 1 Apply
    void cmdCancel_Click();
    void Form_KeyDown(int keyCode, int shift);
    void SSTab1_Click(int index);
    // Whether the last OK or Apply reached the commit.
    bool committed() const { return m_committed; }

    // ---- the Input Channels tab's commands (the Edit menu)
    void mnuSetDefaults_Click();
    void mnuCopyChnl_Click();
    void mnuPasteChnl_Click();
    void mnuFillDown_Click();
    void mnuFillUp_Click();

    // ---- working copies and state (the tabs edit these)
    TAcqSetup WorkAcq;
    TChannelSetup WorkChannels; // Sensitivity(1..4) in millivolts per engineering unit
    TPreferences WorkPrefs;
    TAutomation WorkAutomation;
    TDioSettings WorkDio;
    qint32 LoadedHardwareKind = 0;
    bool Loading = false;
    bool LinkTitlesChanged = false;
    qint32 CurrentRow = 1;
    qint32 CopiedChannel = 0;
    float DiskSpaceMB = 0;

    // The Automation tab's page and the tab itself.
    QWidget *automationPage() const { return m_pageAuto; }
    AutomationTab &automationTab() { return *m_automation; }

    // The full-scale tables of the hardware kinds (volts, single precision).
    static const std::array<float, 16> FullScaleDsp;
    static const std::array<float, 9> FullScaleInstr;

    // Texts of the refusals and the warning, as shown.
    static QString recordsWarningText();

    // Controls.
    QTabWidget *SSTab1 = nullptr;
    QMenuBar *menuBar = nullptr;
    QMenu *mnuEdit = nullptr;
    QAction *mnuSetDefaults = nullptr;
    QAction *mnuCopyChnl = nullptr;
    QAction *mnuPasteChnl = nullptr;
    QAction *mnuFillDown = nullptr;
    QAction *mnuFillUp = nullptr;
    std::array<QPushButton *, 2> cmdOK{};
    QPushButton *cmdCancel = nullptr;

    std::array<QRadioButton *, 5> optHardware{};
    std::array<QRadioButton *, 2> optCalc{};
    std::array<QRadioButton *, 2> optYScale{};
    NumberBox *txtNAvg = nullptr;
    NumberBox *txtNRecs = nullptr;
    NumberBox *txtNParts = nullptr;
    NumberBox *txtFlash = nullptr;
    NumberBox *txtHPF = nullptr;
    NumberBox *txtDBref = nullptr;
    NumberBox *txtOverload = nullptr;
    QComboBox *cmbAFreq = nullptr;
    QComboBox *cmbBSize = nullptr;
    QLineEdit *coName = nullptr;
    QLineEdit *partNo = nullptr;
    QCheckBox *chkOverload = nullptr;
    QLabel *lblAcqInfo = nullptr;
    QLabel *lblMBspace = nullptr;
    QGroupBox *frameHardware = nullptr;
    QGroupBox *frameAcqParams = nullptr;
    QGroupBox *framePrefs = nullptr;
    QGroupBox *frameCompany = nullptr;
    QGroupBox *frameCalc = nullptr;
    QGroupBox *frameYScale = nullptr;
    QGroupBox *frameOverload = nullptr;

    QFrame *frameIChnl = nullptr;
    QTableWidget *gridCHNL = nullptr;
    QLineEdit *txtEdit = nullptr;
    QComboBox *cmbIType = nullptr;
    QComboBox *cmbFSV = nullptr;
    QComboBox *cmbFFTwin = nullptr;
    GridEditor *gridEditor() const { return m_gridEditor; }

    // ---- operations of the tabs (public for the Automation tab and the tests)
    void FillFullScaleList();
    void FillFreqList();
    void FillLinesList();
    void ShowAcqInfo();
    void ShowDiskSpace(float records);
    void InitChannelGrid();
    void FillChannelRow(int n);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void reject() override;

private:
    // frame
    void buildFrame();
    void Form_Load();
    void LoadWorkingCopies();
    void CommitWorkingCopies();
    void RearmRelayTimers();
    void layoutAtLoad();
    void Form_Resize();
    void placeOnTab(QWidget *w, int leftTw, int topTw, int widthTw, int heightTw);
    bool checkFocusedEditor();
    void unload();

    // Acquisition tab
    void buildAcquisitionTab();
    void FillAcquisitionTab();
    void optHardware_Click(int index);
    void cmbAFreq_Click();
    void cmbBSize_Click();
    void connectAcquisitionChecks();

    // Input Channels tab
    void buildChannelsTab();
    void SelectFirstResponse();
    void InitCellEditorLists();
    void SyncCurrentRow();
    void gridClick(int row, int col, bool oneColumn);
    void gridDblClick(int row, int col, bool oneColumn);
    void gridKeyPress(std::int16_t &charCode);
    void ShowComboEditor();
    void PlaceComboEditor(QComboBox &list);
    void ShowTextEditor(std::int16_t keyCode);
    void txtEdit_KeyDown(std::int16_t &keyCode, int shift);
    void ComboEditorKeyDown(std::int16_t &keyCode, int shift);
    void CommitCellEdit(int row, int col, QWidget *editor, const QString &text);
    void SetChannelDefaults(int n);
    bool ClearOtherTriggers();
    void ApplyIepeRule(int n);
    void FillChannelCell(int r, int col);
    void toggleIepe(int n);
    void toggleCoupling(int n);
    void moveColumn(int delta);
    QString typeNameOf(const QString &code) const;

    AppState &m_s;
    MainWindowIface &m_window;
    QString m_programFolder;
    ProjectCopyGuard m_copy;
    std::unique_ptr<AutomationTab> m_automation;
    QWidget *m_client = nullptr; // the area below the menu bar
    QWidget *m_pageAcq = nullptr;
    QWidget *m_pageChnl = nullptr;
    QWidget *m_pageAuto = nullptr;
    GridEditor *m_gridEditor = nullptr;
    bool m_refusal = false;  // a check refused its value during the current press
    bool m_committed = false;
    bool m_unloading = false;
    bool m_overloadAlwaysShown = false;
};
