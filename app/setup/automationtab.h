#pragma once
// The configuration dialog's Automation tab: the transport of the digital I/O, the serial
// relay module (port and model), the window titles of the application link, the four digital
// outputs and the sixteen digital-input patterns. Everything edits the dialog's working
// copies WorkPrefs, WorkAutomation and WorkDio; OK or Apply there stores them.
//
// Rules beyond the classic tab:
// - a pattern's project that the pattern file cannot hold exactly (over 256 characters, or a
//   character without a Windows-1252 byte) is refused with a message, and the pattern keeps
//   its project;
// - writing a grid cell never moves the grid's current cell;
// - the port box cannot hold a value outside 1..9.
#include <QList>
#include <QMetaObject>
#include <QString>

#include <array>
#include <cstdint>

class AppState;
class GridEditor;
class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPixmap;
class QRadioButton;
class QSpinBox;
class QTableWidget;
class QWidget;
class frmConfig;

// The dialog's load runs FillAutomationTab; the Input Channels tab runs InitDoGrid after each
// change of a channel's type.
class AutomationTab
{
  public:
    // Builds the tab's controls on the dialog's Automation page.
    AutomationTab(frmConfig &dialog, AppState &state);
    ~AutomationTab();

    // ---- operations
    void FillAutomationTab();
    void ShowDioFrames();
    void InitDoGrid();
    void FillDoRow(int r, int c);
    void ShowDoCell(int r, int c);
    void ShowDoEditor(std::int16_t keyCode);
    void InitDiGrid();
    void FillDiRow(int row);

    // ---- handlers
    void optDIO_Click(int index);
    void cmbRelayType_Click();
    void txtXfer_Change(int index);
    void ToggleDoCells(int row, int endRow, int col, int endCol);
    void CommitDoEdit(const QString &text);
    void txtDIO_KeyDown(std::int16_t &keyCode, int shift);
    void txtDIO_KeyPress(std::int16_t &charCode);
    void PickDiPattern(int row, int endRow, int col, int endCol);

    // The picture sets, indexed by the field's value (a null picture outside the set).
    static const QPixmap &cmdActive(int value);
    static const QPixmap &cmdNormal(int value);
    static const QPixmap &cmdDOtype(int value);
    static const QPixmap &cmdStatus(int value);

    // The label of the text-file transport for a program folder.
    static QString dioAsciiText(const QString &folder);

    // ---- controls (on the dialog's Automation page)
    std::array<QRadioButton *, 3> optDIO{};
    QButtonGroup *optDIOGroup = nullptr;
    QGroupBox *frameDIOrelay = nullptr;
    QLabel *lblComPort = nullptr;
    QLabel *lblModel = nullptr;
    QSpinBox *cwnPort = nullptr;
    QComboBox *cmbRelayType = nullptr;
    QGroupBox *frameDIOascii = nullptr;
    QLabel *lblDIOascii = nullptr;
    QGroupBox *frameDIOxFer = nullptr;
    std::array<QLineEdit *, 2> txtXfer{};
    std::array<QLabel *, 2> lblXfer{};
    QGroupBox *frameDO = nullptr;
    QTableWidget *gridDO = nullptr;
    QLineEdit *txtDIO = nullptr;
    QGroupBox *frameDI = nullptr;
    QTableWidget *gridDI = nullptr;
    GridEditor *doEditor() const { return m_doEditor; }

  private:
    void build();
    // The row the selection of `grid` ends on, seen from its current cell.
    static int selectionEndRow(const QTableWidget &grid);

    frmConfig &m_dlg;
    AppState &m_s;
    GridEditor *m_doEditor = nullptr;
    GridEditor *m_diEditor = nullptr;
    QList<QMetaObject::Connection> m_connections;
};
