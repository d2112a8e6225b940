/*
 * Lists the marker coordinates of the displayed channel in a window of its own and keeps the
 * cursor switch, menu check mark, button colour and stored setup in step with it. The constructor
 * creates the label and then runs Form_Load, which restores the stored place, fills the label and
 * saves the project. Closing goes through closeEvent, which undoes the switches and saves again.
 * Stored sizes are in twips and cover the outer frame, while Qt resizes the inner area, so
 * frameAllowance is subtracted wherever a stored size is applied.
 */
#include "frmcursors.h"

#include "appstate.h"
#include "colors.h"
#include "convert.h"
#include "format.h"
#include "mainwindow_iface.h"
#include "projectfile.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>

#include <algorithm>

namespace {

constexpr std::uint32_t kGreen = 0x00FF00;
constexpr std::uint32_t kButtonFace = 0x8000000F;
constexpr int kLineHeight = 235; // twips per line of the read-out
// Added once to the height of the lines: 3 lines need 3 * 235 + 360 = 1065 twips.
constexpr int kHeightAllowance = 360;

} // namespace

frmCursors::frmCursors(AppState &state, MainWindowIface &window, QWidget *owner)
    : QWidget(owner, Qt::Window), m_s(state), m_window(window)
{
    setObjectName(QStringLiteral("frmCursors"));
    // The platform window exists from here on, so the frame's allowances are known when the
    // window places and sizes itself.
    create();
    setWindowTitle(QStringLiteral("Cursor Values"));
    cLabel = new QLabel(this);
    cLabel->setObjectName(QStringLiteral("cLabel"));
    cLabel->setTextFormat(Qt::PlainText);
    cLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    cLabel->setAutoFillBackground(true);
    // The designed size: the one the defaults give the stored geometry.
    const QSize allowance = frameAllowance();
    resize(std::max(1, twipsToPixels(RecordDefaults::CursorWindowWidth) - allowance.width()),
           std::max(1, twipsToPixels(RecordDefaults::CursorWindowHeight) - allowance.height()));
    Form_Load();
}

frmCursors::~frmCursors() = default;

QSize frmCursors::frameAllowance() const
{
    return frameGeometry().size() - size();
}

// Needs the label to exist, since it colours and fills it. The stored size is applied before
// FillCursorLabel, which may then enlarge the window beyond it.
void frmCursors::Form_Load()
{
    m_window.setEntryColour(MainEntry::CursorButton, kGreen);
    TWindowPos &pos = m_s.Project.Prefs.CursorWindow;
    pos.Shown = BoolYes;
    m_s.CursorsOn = BoolYes;
    m_window.setEntryChecked(MainEntry::DisplayShowCursor, m_s.CursorsOn != BoolNo);

    // Each stored value only when above 0, in the classic order; no edge rule.
    const QSize allowance = frameAllowance();
    // Each axis is moved on its own, so a value that is not stored leaves the window where it is
    // on that axis.
    if (pos.Top > 0)
        move(frameGeometry().x(), twipsToPixels(pos.Top));
    if (pos.Left > 0)
        move(twipsToPixels(pos.Left), frameGeometry().y());
    if (pos.Width > 0)
        resize(std::max(1, twipsToPixels(pos.Width) - allowance.width()), height());
    if (pos.Height > 0)
        resize(width(), std::max(1, twipsToPixels(pos.Height) - allowance.height()));

    const colors::ColorResult panel = colors::toQColor(quint32(m_s.Project.Colors.PanelColor), QApplication::palette());
    if (panel) {
        QPalette p = cLabel->palette();
        p.setColor(QPalette::Window, panel.color);
        cLabel->setPalette(p);
    }
    FillCursorLabel();
    m_s.ProjectHeader.Initialized = 1;
    (void)SaveProject(m_s, 2); // a failed write is reported by the save itself
}

void frmCursors::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    Form_Resize();
}

void frmCursors::Form_Resize()
{
    // The outer frame's size less the classic allowances, kept inside the inner area.
    const QSize outer = frameGeometry().size();
    const int left = twipsToPixels(30);
    // The 60 twips are the 30-twip margin on both sides. The second limit keeps the label inside
    // the inner area.
    const int w = std::min(twipsToPixels(pixelsToTwips(outer.width()) - 60), width() - left);
    const int h = std::min(twipsToPixels(pixelsToTwips(outer.height()) - kHeightAllowance), height() - left);
    cLabel->setGeometry(left, left, std::max(0, w), std::max(0, h));
}

void frmCursors::FillCursorLabel()
{
    QString text;
    int lines = 0;
    const int c = m_s.DisplayChannel;
    // In any other test mode, or for a channel outside 1 to 8, the text stays empty and the
    // previous values are wiped from the label.
    if (m_s.TestMode == 0 && c >= 1 && c <= 8) {
        const bool spectrumShown = m_s.SpecGraphShown != BoolNo;
        for (int k = 1; k <= 10; ++k) {
            if (m_s.Project.Prefs.LimitEnabled(c, k) <= 0)
                continue;
            const qint16 axis = m_s.Project.Limits.XAxis(c, k);
            bool spectrum = false;
            if (axis >= 1 && spectrumShown)
                spectrum = true;
            else if (axis == 0 && !spectrumShown)
                spectrum = false;
            else
                continue; // its marker stands on the graph that is not shown
            const MarkerPosition m = m_window.markerPosition(spectrum, k);
            text += FormatValue(m.x) + QStringLiteral(", ") + FormatValue(m.y) + QStringLiteral("\r\n");
            ++lines;
        }
    }
    cLabel->setText(text);
    const int needed = lines * kLineHeight + kHeightAllowance;
    // The window only grows here. Fewer lines leave the height alone, so a larger size set by the
    // user is kept.
    if (needed > pixelsToTwips(frameGeometry().height()))
        resize(width(), std::max(1, twipsToPixels(needed) - frameAllowance().height()));
}

void frmCursors::CheckCurWinPos()
{
    const QRect outer = frameGeometry();
    TWindowPos &pos = m_s.Project.Prefs.CursorWindow;
    pos.Top = pixelsToTwips(outer.y());
    pos.Left = pixelsToTwips(outer.x());
    pos.Width = pixelsToTwips(outer.width());
    pos.Height = pixelsToTwips(outer.height());
}

// The work is done in closeEvent, which close() triggers. The argument is not read, so a caller
// cannot stop the closing with it.
void frmCursors::Form_Unload(std::int16_t & /*cancel*/)
{
    close();
}

void frmCursors::closeEvent(QCloseEvent *event)
{
    // A repeated close skips this block, so the place and the project are not written twice.
    if (!m_unloaded) {
        m_unloaded = true;
        m_window.setEntryColour(MainEntry::CursorButton, kButtonFace);
        m_s.CursorsOn = BoolNo;
        m_s.Project.Prefs.CursorWindow.Shown = BoolNo;
        m_window.setEntryChecked(MainEntry::DisplayShowCursor, m_s.CursorsOn != BoolNo);
        // The place is recorded before the save, so the project is written with the window's last
        // position.
        CheckCurWinPos();
        m_s.ProjectHeader.Initialized = 1;
        (void)SaveProject(m_s, 2);
    }
    event->accept();
}
