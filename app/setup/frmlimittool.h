#pragma once
// frmLimitTool: one limit window (SelectedLimit of DisplayChannel, the status grid's
// selection) in a small tool window above the main window. It reloads the project's data
// at every activation; "Apply" stores, saves and refreshes the main window.
//
// Rules beyond the classic window:
// - it stands 120 twips right of and below the status grid's bottom-left corner on the
//   screen;
// - with no window selected the value column is empty and Apply is disabled;
// - Apply stores nothing when another project was loaded since the last reload (and
//   says so), or while the user level is not the manager's;
// - an activation drops an open edit box before it reloads.
#include "projectcopy.h"
#include "records.h"

#include <QWidget>

class AppState;
class GridEditor;
class MainWindowIface;
class QLineEdit;
class QPushButton;
class QTableWidget;

class frmLimitTool : public QWidget
{
    Q_OBJECT
public:
    // `owner`: the main window's owner of owned windows (the tool stays above it).
    frmLimitTool(AppState &state, MainWindowIface &window, QWidget *owner);
    ~frmLimitTool() override;

    // Reloads the copies and the grid for the current selection (every activation).
    void Form_Activate();
    void cmdApply_Click();
    void closeWithoutStoring();

    TLimitSet WorkLimits;
    Bounded<qint16, 1, 8, 1, 10> WorkLimitType;
    Bounded<qint16, 1, 8, 1, 10> WorkLimitEnabled;

    QTableWidget *gridLimit = nullptr;
    QLineEdit *txtLEdit = nullptr;
    QPushButton *cmdApply = nullptr;
    GridEditor *gridEditor() const { return m_editor; }

protected:
    bool event(QEvent *event) override;

private:
    void BuildToolGrid();
    void FillToolGrid();
    void ShowToolPicture(int row);
    void placeWindow();
    bool hasSelection() const;
    void gridClick(int row, int endRow);
    void openEditor(std::int16_t code);
    void txtLEdit_KeyDown(std::int16_t &keyCode, int shift);
    void CommitEdit(int row, const QString &text);

    AppState &m_s;
    MainWindowIface &m_window;
    ProjectCopyGuard m_copy;
    GridEditor *m_editor = nullptr;
    bool m_applyOffered = false; // an edit enabled Apply
    int m_channel = 0;
    int m_limit = 0;
};
