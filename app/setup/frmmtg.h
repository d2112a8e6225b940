#pragma once
// frmMTG: the part-picture window. A resizable window above the main window that shows the
// picture file the project header names, stretched over its whole inner area. Its position,
// size and shown state live in the project's TPreferences.PictureWindow (outer frame, twips);
// the window records them but never saves the project.
//
// The object lives as long as the program; the window itself exists from its load (show())
// to its unload (the close box or Form_Unload). The unload steps never run when the program
// ends or the object goes, so the geometry the shutdown stored keeps Shown set.
//
// A picture file comes from outside: it is read without blocking, only when it is a regular
// file of sensible size, and a file that cannot be decoded is treated like a missing one.
#include "dialogs_iface.h"
#include "mainwindow_iface.h"

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class AppState;

// The two edge rules of the load: the window (outer frame, twips) kept inside the main
// window's lower and right edges. Upper and left edges are not tested.
TwipsRect keepInsideMainWindow(TwipsRect window, const TwipsRect &main);

// The picture in a file the program does not own: nothing when the file is missing, not a
// regular file, larger than the limit, or not a picture the image readers decode.
std::optional<QImage> readPictureFile(const QString &path);
// Picture files above this size are refused (a damaged or hostile file).
inline constexpr qint64 kPictureFileLimit = qint64(64) << 20;
// Pictures that would take more memory than this once decoded are refused.
inline constexpr qint64 kPictureDecodedLimit = qint64(256) << 20;

class frmMTG : public PictureWindowIface
{
  public:
    explicit frmMTG(AppState &state);
    ~frmMTG() override;
    frmMTG(const frmMTG &) = delete;
    frmMTG &operator=(const frmMTG &) = delete;

    // The main window whose entries the window sets and which owns it; without one, show()
    // does nothing.
    void setMainWindow(MainWindowIface *window) { m_window = window; }

    // ---- PictureWindowIface
    void show() override;
    bool isLoaded() const override { return m_form != nullptr; }
    void Form_Unload(std::int16_t &cancel) override;
    void LoadPartPicture() override;
    void clearPicture() override;
    void CheckMTGwinPos() override;

    // The window while it is loaded (null otherwise), and its picture box.
    QWidget *form() const { return m_form; }
    QLabel *picPart() const { return m_picPart; }

    bool FormLoading = false;

  private:
    class Form;
    friend class Form;
    void Form_Resize();
    void unloadSteps();
    void recordGeometry();
    void applyOuterGeometry(const TwipsRect &outer);
    void picPart_MouseDown(Qt::MouseButton button, const QPoint &globalPos);

    AppState &m_s;
    MainWindowIface *m_window = nullptr;
    QPointer<QWidget> m_form;
    QPointer<QLabel> m_picPart;
};
