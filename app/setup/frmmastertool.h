#pragma once
// frmMasterTool: the attributes of one template slot (TemplateSlot of the current set) in a
// small tool window under the main window's template grid. It reloads the slot's record at
// every activation; "Apply" stores the record and refreshes the slot's overlays, the delete
// button empties the slot.
//
// Rules beyond the classic window:
// - the return from the window's own colour dialog or message box reloads nothing, so a
//   colour just picked stays;
// - Apply and Delete act at the manager's level only, and store nothing when another
//   project was loaded since the last reload (and say so);
// - a failed write of the template file is reported, the record in memory stays as it was
//   and the window keeps its copy, so Apply can be repeated.
#include "projectcopy.h"
#include "records.h"

#include <QWidget>

class AppState;
class GridEditor;
class MainWindowIface;
class QLineEdit;
class QPushButton;
class QTableWidget;

class frmMasterTool : public QWidget
{
    Q_OBJECT
  public:
    // `owner`: the main window's owner of owned windows (the tool stays above it).
    frmMasterTool(AppState &state, MainWindowIface &window, QWidget *owner);
    ~frmMasterTool() override;

    // Reloads the copy and the grid for the current slot (every activation).
    void Form_Activate();
    void cmdApply_Click();
    void cmdDelete_Click();
    // Closes without applying (the level went below the manager's).
    void closeWithoutStoring();

    TTemplateInfo WorkTemplate;

    QTableWidget *gridMaster = nullptr;
    QLineEdit *txtLEdit = nullptr;
    QPushButton *cmdApply = nullptr;
    QPushButton *cmdDelete = nullptr;
    GridEditor *gridEditor() const { return m_editor; }

    // The rows of gridMaster.
    enum Row { RowHeader = 0, RowDate, RowFmax, RowLines, RowVisible, RowColor, RowSerial, RowCount };

  protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

  private:
    void BuildMasterGrid();
    void placeWindow();
    void FillMasterGrid();
    void RefreshMasterCell(int row);
    void gridClick(int row, int endRow);
    void openEditor();
    void txtLEdit_KeyDown(std::int16_t &keyCode, int shift);
    void CommitEdit(int row, const QString &text);
    // Whether Apply or Delete may store: the manager's level and the project of the copy.
    bool mayStore();
    // A message or dialog of the window's own: its return activates nothing.
    template <typename F> auto ownDialog(F &&f);

    AppState &m_s;
    MainWindowIface &m_window;
    ProjectCopyGuard m_copy;
    GridEditor *m_editor = nullptr;
    int m_ownDialogs = 0;          // own dialogs open now
    bool m_returnFromDialog = false; // the window was deactivated by one of them
    bool m_placed = false;           // placed again once its frame was known
};
