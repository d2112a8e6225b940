/*
 * Shows the project's part picture in a window of its own and keeps that window's place in the
 * project preferences. show() builds the window, loads the picture, switches on the main window's
 * picture entries and places the frame; the unload steps switch the entries off, record the frame
 * and clear Shown. The close box and Form_Unload both end in Form::closeEvent, where m_unloading
 * keeps the steps from running twice. FormLoading holds back the picture's layout until show() has
 * placed the window.
 */
#include "frmmtg.h"

#include "appstate.h"
#include "outsidefile.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QResizeEvent>

namespace {

constexpr std::uint32_t kGreen = 0x00FF00;
constexpr std::uint32_t kButtonFace = 0x8000000F;

} // namespace

// Moves the window without changing its size. With a main window at top 0 and height 9000, a
// window at top 7000 and height 3000 would end at 10000, so it goes up to 6000. At height 9500 the
// result would be -500, which is not positive, so main.top is used instead. The left edge follows
// the same rule.
TwipsRect keepInsideMainWindow(TwipsRect w, const TwipsRect &main)
{
    if (main.top + main.height < w.top + w.height) {
        const qint64 top = qint64(main.top) + main.height - w.height;
        w.top = top > 0 ? qint32(top) : main.top;
    }
    if (main.left + main.width < w.left + w.width) {
        const qint64 left = qint64(main.left) + main.width - w.width;
        w.left = left > 0 ? qint32(left) : main.left;
    }
    return w;
}

std::optional<QImage> readPictureFile(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    std::string bytes;
    std::string why;
    if (orvo::readOutsideFile(QFile::encodeName(path).toStdString(), &bytes, &why, std::size_t(kPictureFileLimit)) !=
        orvo::OutsideRead::Ok)
        return std::nullopt;
    QByteArray data = QByteArray::fromStdString(bytes);
    bytes.clear();
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The format from the contents, not the name: a renamed file still shows.
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // The size is asked for before decoding, so an oversized picture is refused before its pixels
    // take memory. At 4 bytes a pixel 8192 x 8192 just fits the limit and 8193 x 8192 does not;
    // the qint64 cast keeps the product from overflowing int. A reader that cannot tell the size
    // goes on to read().
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() * 4 > kPictureDecodedLimit)
        return std::nullopt;
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

// ---- the window -----------------------------------------------------------------------------

class frmMTG::Form : public QWidget
{
  public:
    Form(frmMTG &owner, QWidget *parent) : QWidget(parent, Qt::Window), m_owner(owner)
    {
        setObjectName(QStringLiteral("frmMTG"));
        setWindowTitle(QStringLiteral("Part Picture"));
        setAttribute(Qt::WA_DeleteOnClose);
    }

  protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        m_owner.Form_Resize();
    }
    void closeEvent(QCloseEvent *event) override
    {
        // The close box: the unload steps, then the window goes.
        if (!m_unloading)
            m_owner.unloadSteps();
        // Unloaded from here on, although the widget goes only once control returns.
        m_owner.m_form = nullptr;
        // Clearing both pointers now makes isLoaded() false at once, so a show() before the
        // deferred deletion builds a new window instead of raising this one.
        m_owner.m_picPart = nullptr;
        event->accept();
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_owner.m_picPart && event->type() == QEvent::MouseButtonPress) {
            auto *me = static_cast<QMouseEvent *>(event);
            m_owner.picPart_MouseDown(me->button(), me->globalPosition().toPoint());
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }

  public:
    // Set by Form_Unload once it has run the unload steps itself, so that closeEvent skips them.
    bool m_unloading = false;

  private:
    frmMTG &m_owner;
};

frmMTG::frmMTG(AppState &state) : m_s(state) {}

frmMTG::~frmMTG()
{
    // The object goes with the program: no unload steps, nothing recorded.
    delete m_form.data();
}

void frmMTG::show()
{
    if (m_form) {
        m_form->raise();
        m_form->activateWindow();
        return;
    }
    if (!m_window)
        return;

    // Resize events that arrive while the window is built and placed find this flag set and return
    // from Form_Resize; the call at the end does the layout once.
    FormLoading = true;
    auto *form = new Form(*this, m_window->ownerWindow());
    m_form = form;
    m_picPart = new QLabel(form);
    m_picPart->setObjectName(QStringLiteral("picPart"));
    m_picPart->setScaledContents(true);
    m_picPart->setToolTip(QStringLiteral("BMP or JPG picture file of tested part."));
    m_picPart->installEventFilter(form);

    LoadPartPicture();
    TWindowPos &pos = m_s.Project.Prefs.PictureWindow;
    pos.Shown = BoolYes;

    m_window->setEntryColour(MainEntry::ShowPictureButton, kGreen);
    m_window->setEntryEnabled(MainEntry::PictureLoadPopup, true);
    m_window->setEntryEnabled(MainEntry::EditLoadPicture, true);
    m_window->setEntryEnabled(MainEntry::EditRemovePicture, true);
    m_window->setEntryChecked(MainEntry::ProjectShowPicture, true);

    // The designed size at the main window's top-left, then what is stored.
    const TwipsRect main = m_window->geometryTwips(MainArea::Window);
    TwipsRect outer{main.top, main.left, RecordDefaults::PictureWindowWidth, RecordDefaults::PictureWindowHeight};
    // A stored value replaces the default only when it is positive; zero counts as nothing stored.
    if (pos.Height > 0)
        outer.height = pos.Height;
    if (pos.Width > 0)
        outer.width = pos.Width;
    if (pos.Left > 0)
        outer.left = pos.Left;
    if (pos.Top > 0)
        outer.top = pos.Top;
    // A main window not on the screen yet (the start-up opens the window before it shows
    // itself maximised) has no edges to keep to: its unshown size would pull the window
    // away from where it was left.
    const QWidget *owner = m_window->ownerWindow();
    if (!owner || owner->isVisible())
        outer = keepInsideMainWindow(outer, main);
    applyOuterGeometry(outer);
    form->show();
    // The frame is known once the window is shown: the outer size is what is kept.
    applyOuterGeometry(outer);

    FormLoading = false;
    Form_Resize();
}

// move() places the outer frame but resize() sets the inner area, so the frame's share is taken
// off first: 400 pixels outside with a 16 pixel frame gives 384 inside. The lower bound of 1 keeps
// a very small stored size from turning zero or negative.
void frmMTG::applyOuterGeometry(const TwipsRect &outer)
{
    if (!m_form)
        return;
    const QSize frame = m_form->frameGeometry().size() - m_form->geometry().size();
    m_form->move(twipsToPixels(outer.left), twipsToPixels(outer.top));
    m_form->resize(std::max(1, twipsToPixels(outer.width) - frame.width()),
                   std::max(1, twipsToPixels(outer.height) - frame.height()));
}

void frmMTG::Form_Resize()
{
    if (FormLoading || !m_form || !m_picPart)
        return;
    m_picPart->setGeometry(m_form->rect());
}

void frmMTG::Form_Unload(std::int16_t &cancel)
{
    cancel = 0;
    if (!m_form)
        return;
    // The steps come before close(), because closeEvent clears m_form and recordGeometry() records
    // nothing without it.
    unloadSteps();
    auto *form = static_cast<Form *>(m_form.data());
    form->m_unloading = true;
    form->close();
}

void frmMTG::unloadSteps()
{
    if (m_window) {
        m_window->setEntryColour(MainEntry::ShowPictureButton, kButtonFace);
        m_window->setEntryEnabled(MainEntry::PictureLoadPopup, false);
        m_window->setEntryEnabled(MainEntry::EditLoadPicture, false);
        m_window->setEntryEnabled(MainEntry::EditRemovePicture, false);
        m_window->setEntryChecked(MainEntry::ProjectShowPicture, false);
    }
    recordGeometry();
    m_s.Project.Prefs.PictureWindow.Shown = BoolNo;
}

// Stores the outer frame, the same measure applyOuterGeometry() takes back, so the window does not
// grow or shrink by its frame from one showing to the next.
void frmMTG::recordGeometry()
{
    if (!m_form)
        return;
    const QRect outer = m_form->frameGeometry();
    TWindowPos &pos = m_s.Project.Prefs.PictureWindow;
    pos.Height = pixelsToTwips(outer.height());
    pos.Width = pixelsToTwips(outer.width());
    pos.Left = pixelsToTwips(outer.x());
    pos.Top = pixelsToTwips(outer.y());
}

void frmMTG::CheckMTGwinPos()
{
    recordGeometry();
}

// An empty path or an unreadable file leaves the box as it is; emptying it is up to
// clearPicture().
void frmMTG::LoadPartPicture()
{
    if (!m_picPart)
        return;
    const QString &path = m_s.ProjectHeader.PicturePath;
    if (path.isEmpty())
        return;
    if (std::optional<QImage> image = readPictureFile(path))
        m_picPart->setPixmap(QPixmap::fromImage(*image));
}

void frmMTG::clearPicture()
{
    if (m_picPart)
        m_picPart->setPixmap(QPixmap());
}

void frmMTG::picPart_MouseDown(Qt::MouseButton button, const QPoint &globalPos)
{
    if (button == Qt::RightButton && m_window)
        m_window->showPicturePopup(globalPos);
}
