#pragma once
// frmLimit, "Limit Values": the ten limit windows of the first response channel in one
// table, edited in copies taken when the window opens and stored by OK or Apply.
//
// A modeless top-level window without owner. Controls carry their classic names as object
// names ("cmdOK0", "mnuEdit4").
//
// Rules beyond the classic window:
// - OK and Apply store only the edited channel's windows, types and enables, so a limit
//   moved on the graphs or applied elsewhere on another channel is kept;
// - they store nothing when another project was loaded meanwhile (and say so), or while
//   the user level is not the manager's;
// - "Paste Channel", "Clear Limit" and "Clear ALL Limits" drop an open edit box;
// - a typed number beyond single precision keeps the old value and text.
#include "projectcopy.h"
#include "records.h"

#include <QWidget>

#include <array>

class AppState;
class GridEditor;
class MainWindowIface;
class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QTableWidget;

class frmLimit : public QWidget
{
    Q_OBJECT
public:
    frmLimit(AppState &state, MainWindowIface &window, QWidget *parent = nullptr);
    ~frmLimit() override;

    void cmdOK_Click(int index); // 0 OK, 1 Apply
    void cmdCancel_Click();
    void mnuEdit_Click(int index);
    // Closes without storing anything (the manager level is gone).
    void closeWithoutStoring();

    // Working data and state.
    TLimitSet WorkLimits;
    Bounded<qint16, 1, 8, 1, 10> WorkLimitType;
    Bounded<qint16, 1, 8, 1, 10> WorkLimitEnabled;
    int EditedChannel = 0;
    int EditRow = 1;
    int CopiedChannel = 0;
    bool Loading = false;

    // Controls.
    QMenuBar *menuBar = nullptr;
    QMenu *mnuEdits = nullptr;
    std::array<QAction *, 6> mnuEdit{}; // 1..5
    std::array<QPushButton *, 2> cmdOK{};
    QPushButton *cmdCancel = nullptr;
    QLabel *lblLimitChnl = nullptr;
    QLineEdit *txtLEdit = nullptr;
    QTableWidget *gridLimitCh = nullptr;
    QTableWidget *gridLimit = nullptr;
    GridEditor *gridEditor() const { return m_editor; }

    void FillLimitRow(int k);

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Form_Load();
    void FillChannelList();
    void BuildLimitGrid();
    void ShowLimitPicture(int k, int column);
    void gridClick(int row, int col, int endRow, int endCol);
    void txtLEdit_KeyDown(std::int16_t &keyCode, int shift);
    void CommitEdit(int row, int col, const QString &text);
    void OrderXLimits(int row);
    void ClearLimitWindow(int k);
    void layoutAtLoad();

    AppState &m_s;
    MainWindowIface &m_window;
    ProjectCopyGuard m_copy;
    GridEditor *m_editor = nullptr;
    bool m_closing = false;
};
