#pragma once
// frmCursors, "Cursor Values": one line per enabled limit window of the shown channel with
// the X and Y of its measured-point marker on the graph that is shown. Opening it switches
// the graph cursors on, closing switches them off; both store the window's place and shown
// state in the setup record and save it.
//
// A resizable window owned by the main window. The dialogs interface offers it; nothing in
// the program opens it.
#include <QWidget>

#include <cstdint>

class AppState;
class MainWindowIface;
class QLabel;

class frmCursors : public QWidget
{
    Q_OBJECT
  public:
    // `owner`: the main window's owner of owned windows.
    frmCursors(AppState &state, MainWindowIface &window, QWidget *owner);
    ~frmCursors() override;

    // Rebuilds the label from the markers; grows the window when the lines need more height.
    void FillCursorLabel();
    // Records the window's outer top, left, width and height (whole twips) in CursorWindow.
    void CheckCurWinPos();
    // The unload step (the close box runs the same).
    void Form_Unload(std::int16_t &cancel);

    QLabel *cLabel = nullptr;

  protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

  private:
    void Form_Load();
    void Form_Resize();
    // The outer frame's size in pixels for the inner size; what the window system adds.
    QSize frameAllowance() const;

    AppState &m_s;
    MainWindowIface &m_window;
    bool m_unloaded = false;
};
