// The display tools of the main window: the graph buttons and the Display menu, the
// marker value labels, the status-grid selection and the zoom to the selected window.
#include "frmndt_graphs.h"

#include "convert.h"
#include "displaytools.h"
#include "errors.h"
#include "format.h"
#include "frmndt.h"
#include "graphproject.h"
#include "projectfile.h"
#include "ui/textfit.h"

#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>
#include <vector>

namespace
{

constexpr quint32 kGreen = 0x00FF00;
constexpr quint32 kButtonFace = 0x8000000F;
constexpr quint32 kWhite = 0xFFFFFF;
constexpr quint32 kRed = 0x0000FF; // record colours are 0x00BBGGRR
// Key under which paintRangeButton leaves the mask colour on the button and maskColour reads it
// back; both have to use the same string.
constexpr const char *kMaskProperty = "orvoMaskColour";

using Axis = GraphView::Axis;

// Any value other than BoolNo counts as on, so the flag does not have to hold one particular yes
// value.
bool on(qint16 flag)
{
    return flag != BoolNo;
}

} // namespace

// Creates the two extra mode buttons and the value box, then wires all the display buttons. The
// graph buttons and both lock buttons must already exist, because they are connected here and
// paintRangeButton sets an icon on cmdShowRange. The reset button needs its final geometry, since
// the new buttons are placed from it.
void NdtGraphs::buildDisplayTools()
{
    // The picture and spectrum-report buttons stand in the mode frame below the counter reset.
    QWidget *mode = m_w.frameMode;
    const QRect reset = m_w.cmdResetCounts->geometry();
    const int gap = 2;
    // The division rounds down and the second button takes what is left, so the pair ends flush
    // with the reset button. A reset width of 101 gives 49 for the picture button, 2 for the gap
    // and 50 for the spectra button.
    const int w = (reset.width() - gap) / 2;
    cmdShowMTG = new QPushButton(QStringLiteral("Picture"), mode);
    cmdShowMTG->setObjectName(QStringLiteral("cmdShowMTG"));
    cmdShowMTG->setToolTip(QStringLiteral("Show Picture of Part"));
    // QRect::bottom() is the last row inside the rectangle, so the + 1 reaches the first free row
    // and the 6 is the real spacing.
    cmdShowMTG->setGeometry(reset.x(), reset.bottom() + 1 + 6, w, reset.height());
    cmdStoreSpec = new QPushButton(QStringLiteral("Spectra"), mode);
    cmdStoreSpec->setObjectName(QStringLiteral("cmdStoreSpec"));
    cmdStoreSpec->setToolTip(QStringLiteral("Store Spectrum Data After Each Test"));
    cmdStoreSpec->setGeometry(reset.x() + w + gap, cmdShowMTG->y(), reset.width() - w - gap, reset.height());
    for (QPushButton *b : {cmdShowMTG, cmdStoreSpec})
        b->setFocusPolicy(Qt::NoFocus);
    paintRangeButton();

    // The floating value box of the limit editing, above the graphs, hidden until a handle is hit.
    frameValue = new QFrame(m_w.centralWidget());
    frameValue->setObjectName(QStringLiteral("frameValue"));
    frameValue->setFrameShape(QFrame::Box);
    frameValue->resize(twipsToPixels(775), twipsToPixels(300));
    lblValue = new QLabel(frameValue);
    lblValue->setObjectName(QStringLiteral("lblValue"));
    lblValue->setTextFormat(Qt::PlainText);
    lblValue->setGeometry(twipsToPixels(15), 0, twipsToPixels(745), frameValue->height());
    frameValue->hide();
    frameValue->raise();

    // clicked, never toggled: the handlers decide the state, the buttons only report a click.
    connect(cmdSpec, &QPushButton::clicked, this, [this] { cmdSpec_Click(); });
    connect(cmdTime, &QPushButton::clicked, this, [this] { cmdTime_Click(); });
    connect(cmdLog, &QPushButton::clicked, this, [this] { cmdLog_Click(); });
    connect(cmdScaleY, &QPushButton::clicked, this, [this] { cmdScaleY_Click(); });
    connect(cmdScaleX, &QPushButton::clicked, this, [this] { cmdScaleX_Click(); });
    connect(cmdShowRange, &QPushButton::clicked, this, [this] { cmdShowRange_Click(); });
    connect(cmdCursor, &QPushButton::clicked, this, [this] { cmdCursor_Click(); });
    for (int i = 0; i < 2; ++i)
        connect(cmdLockLimit[i], &QPushButton::clicked, this, [this, i] { cmdLockLimit_Click(i); });
    connect(cmdShowMTG, &QPushButton::clicked, this, [this] { cmdShowMTG_Click(); });
    connect(cmdStoreSpec, &QPushButton::clicked, this, [this] { cmdStoreSpec_Click(); });

    // A table widget receives its mouse events on the viewport and not on itself, so a filter on
    // the grid alone would miss the clicks in the cells.
    m_w.gridStatus->viewport()->installEventFilter(this);
}

// Returns -1 for a null button or one without a stored mask. No colour can collide with that,
// because the mask is stored from an unsigned 32-bit value widened to 64 bits.
qint64 NdtGraphs::maskColour(const QWidget *button)
{
    const QVariant v = button ? button->property(kMaskProperty) : QVariant();
    return v.isValid() ? v.toLongLong() : -1;
}

// Two red range markers on white, drawn with the mask colour transparent: white while the
// ranges are shown (the markers stay), red while they are not (only the white remains).
void NdtGraphs::paintRangeButton()
{
    const quint32 mask = ShowRanges ? kWhite : kRed;
    QPixmap pic(16, 16);
    pic.fill(Qt::white);
    {
        // The inner block ends the painter before the mask is set, as a pixmap must not get a new
        // mask while it is being painted on. Without antialiasing the lines hold pure red only,
        // which the exact colour match of the mask depends on.
        QPainter p(&pic);
        p.setPen(QPen(Qt::red, 2));
        p.drawLine(4, 1, 4, 15);
        p.drawLine(12, 1, 12, 15);
    }
    const QColor maskColour = mask == kWhite ? QColor(Qt::white) : QColor(Qt::red);
    pic.setMask(pic.createMaskFromColor(maskColour, Qt::MaskInColor));
    cmdShowRange->setIcon(QIcon(pic));
    cmdShowRange->setProperty(kMaskProperty, qint64(mask));
}

void NdtGraphs::colourToggle(QPushButton *button, bool isOn)
{
    paintWidget(button, isOn ? kGreen : kButtonFace);
}

void NdtGraphs::checkDisplayItem(int index, bool isOn)
{
    // The index is the item number in the Display menu, the same one mnuDisplay_Click switches on.
    // Both places have to change together if the menu is renumbered.
    m_w.menus().setChecked({MenuArray::mnuDisplay, index}, isOn);
}

// ---- the toggles ----------------------------------------------------------------------------

void NdtGraphs::toggleGraph(qint16 &shown, int item)
{
    // The reference is one of the two graph flags in the shared state, so the flip takes effect at
    // once for the calls below that lay out and fill the graphs.
    shown = yesNo(!on(shown));
    // Switching a graph drops the window selection. A caller that wants to keep it, such as
    // ZoomToSelectedLimit, has to save the number first and put it back afterwards.
    m_s.SelectedLimit = 0;
    InitGraphButtons();
    if (m_s.TestMode == 0)
        RefreshPlots();
    if (m_s.Project.Prefs.CursorWindow.Shown)
        UpdateCursorLabels();
    ShowGraphs();
    checkDisplayItem(item, on(shown));
}

void NdtGraphs::cmdSpec_Click()
{
    toggleGraph(m_s.SpecGraphShown, 1);
}

void NdtGraphs::cmdTime_Click()
{
    toggleGraph(m_s.TimeGraphShown, 2);
}

void NdtGraphs::cmdLog_Click()
{
    LogScaleY = !LogScaleY;
    colourToggle(cmdLog, LogScaleY);
    // Only the spectrum graph gets the logarithmic scale. The flag and the scale are both switched
    // before the Y ranges are set again.
    sGraph->setLogScale(Axis::Y, LogScaleY);
    SetYAxisRanges();
    checkDisplayItem(5, LogScaleY);
}

void NdtGraphs::cmdScaleY_Click()
{
    AutoScaleY = !AutoScaleY;
    colourToggle(cmdScaleY, AutoScaleY);
    SetYAxisRanges();
    checkDisplayItem(6, AutoScaleY);
}

void NdtGraphs::cmdScaleX_Click()
{
    AutoScaleX = !AutoScaleX;
    colourToggle(cmdScaleX, AutoScaleX);
    SetXAxisRanges();
    checkDisplayItem(7, AutoScaleX);
}

void NdtGraphs::cmdShowRange_Click()
{
    ShowRanges = !ShowRanges;
    ShowWindowsByKind();
    // Has to follow the flip of ShowRanges, because the icon is chosen from that flag.
    paintRangeButton();
    checkDisplayItem(8, ShowRanges);
}

void NdtGraphs::cmdCursor_Click()
{
    m_s.CursorsOn = yesNo(!on(m_s.CursorsOn));
    colourToggle(cmdCursor, on(m_s.CursorsOn));
    // The preference mirrors the live flag so that the saved project holds the same state, which
    // is why both are set before SaveProject runs.
    m_s.Project.Prefs.CursorWindow.Shown = m_s.CursorsOn;
    checkDisplayItem(4, on(m_s.CursorsOn));
    m_s.ProjectHeader.Initialized = 1;
    (void)SaveProject(m_s, 2); // a failed write is reported by the save itself
    // Called without testing CursorWindow.Shown, unlike the other callers: when the cursors have
    // just been switched off, this is the call that hides their labels.
    UpdateCursorLabels();
}

void NdtGraphs::cmdLockLimit_Click(int /*index*/)
{
    // Steps 0 to 1 and 1 back to 0. The value is also the index of the one lock button left
    // visible, so it must stay 0 or 1; HitTestLimitHandles looks for limit handles only while it
    // is not 0.
    LimitEditOn = LimitEditOn + 1 > 1 ? 0 : LimitEditOn + 1;
    cmdLockLimit[0]->hide();
    cmdLockLimit[1]->hide();
    cmdLockLimit[LimitEditOn]->show();
}

void NdtGraphs::cmdShowMTG_Click()
{
    PictureWindowIface &picture = m_w.picture();
    // The preference flag decides between closing and opening, so the same button serves both
    // ways. The cancel value is only there for the call and is not read afterwards.
    if (m_s.Project.Prefs.PictureWindow.Shown) {
        std::int16_t cancel = 0;
        picture.Form_Unload(cancel);
    } else {
        picture.show(); // modeless, owned by the main window, created when missing
    }
}

void NdtGraphs::cmdStoreSpec_Click()
{
    qint32 &store = m_s.Project.Prefs.StoreSpectra;
    // Adding in 64 bits keeps the largest 32-bit value from overflowing. 0 becomes 1, 1 becomes 2
    // and wraps to 0, and a stray stored value such as 7 or -5 also ends at 0.
    const qint64 next = qint64(store) + 1;
    store = next < 0 || next > 1 ? 0 : qint32(next);
    const MenuItemRef item{MenuArray::mnuControl, 3};
    if (store == 1) {
        m_w.menus().setChecked(item, true);
        colourToggle(cmdStoreSpec, true);
        // Switching the option on also generates a report at once. A nonzero result is an error
        // code and is reported, but the option, its menu tick and its colour stay on.
        if (const int e = m_w.reports().GenerateReport(2, 0))
            m_w.reportAttemptError(QStringLiteral("Save Spectrum Data"), QStringLiteral("GenerateReport"), e,
                                   classicErrorDescription(e));
    } else {
        m_w.menus().setChecked(item, false);
        colourToggle(cmdStoreSpec, false);
    }
}

void NdtGraphs::mnuDisplay_Click(int index)
{
    // The menu runs the same handlers as the buttons, so the tick and the button colour are set in
    // one place. Item numbers not listed here do nothing.
    switch (index) {
    case 1:
        cmdSpec_Click();
        break;
    case 2:
        cmdTime_Click();
        break;
    case 4:
        cmdCursor_Click();
        break;
    case 5:
        cmdLog_Click();
        break;
    case 6:
        cmdScaleY_Click();
        break;
    case 7:
        cmdScaleX_Click();
        break;
    case 8:
        cmdShowRange_Click();
        break;
    default:
        break;
    }
}

// ---- marker value labels ----------------------------------------------------------------------

int NdtGraphs::LabelPlacement(int k, const GraphView &g) const
{
    // The placement depends on where the marker lies within the present axis ranges, so it must be
    // worked out again after a zoom or a marker move.
    const float x = float(g.markerX(k));
    const float y = float(g.markerY(k));
    const GraphView::Range xr = g.range(Axis::X);
    const GraphView::Range yr = g.range(Axis::Y);
    return displaytools::labelPlacement(displaytools::relativePosition(x, float(xr.minimum), float(xr.maximum)),
                                        displaytools::relativePosition(y, float(yr.minimum), float(yr.maximum)));
}

void NdtGraphs::UpdateCursorLabels()
{
    if (m_s.TestMode != 0 || !displayChannelValid())
        return;
    const int c = m_s.DisplayChannel;
    const bool cursors = on(m_s.CursorsOn);
    auto update = [&](GraphView &g, bool spectrum) {
        for (int k = 1; k <= GraphView::WindowCount; ++k) {
            // Axis 0 puts a window on the time graph and 1 or more on the spectrum graph. Each
            // graph hides the label of a window that belongs to the other one, is not enabled, or
            // has the cursors off.
            const qint16 axis = m_s.Project.Limits.XAxis(c, k);
            const bool kind = spectrum ? axis >= 1 : axis == 0;
            if (!(kind && m_s.Project.Prefs.LimitEnabled(c, k) >= 1 && cursors)) {
                g.hideLabel(k);
                continue;
            }
            const double x = g.markerX(k);
            const double y = g.markerY(k);
            g.setLabelText(k, FormatValue(x) + QStringLiteral(", ") + FormatValue(y));
            g.setLabelPosition(k, x, y);
            g.setLabelPlacement(k, LabelPlacement(k, g));
        }
    };
    // Labels of a graph that is not shown are left as they were; toggleGraph calls this method
    // again when the graph comes back and the cursor window is on.
    if (on(m_s.SpecGraphShown))
        update(*sGraph, true);
    if (on(m_s.TimeGraphShown))
        update(*tGraph, false);
    markDirty();
}

// ---- status grid and zoom -----------------------------------------------------------------------

void NdtGraphs::ZoomToSelectedLimit()
{
    const int ch = m_s.DisplayChannel;
    // Copied now because the graph toggles below set SelectedLimit to 0.
    const int k = m_s.SelectedLimit;
    const bool channel = ch >= 0 && ch <= 8;
    lblDisplayChannel->setText(QStringLiteral("Ch") + QString::number(ch) + QStringLiteral(":  ") +
                               (channel ? m_s.Project.Channels.ChanName(ch) : QString()) + QStringLiteral("    "));
    // A long name widens the label to the left: it stays right-aligned with the spectrum graph.
    lblDisplayChannel->resize(twipsToPixels(ChannelLabelWidth), lblDisplayChannel->height());
    // The width was just set back to the base value, so the label can shrink again after a longer
    // name. The move has to come last, since it needs the final width.
    growToText(*lblDisplayChannel);
    lblDisplayChannel->move(sGraph->x() + sGraph->width() - lblDisplayChannel->width(), lblDisplayChannel->y());
    const bool window = channel && ch >= 1 && k >= 1 && k <= GraphView::WindowCount;
    const qint16 axis = window ? m_s.Project.Limits.XAxis(ch, k) : qint16(-1);
    if (window) {
        // The click handlers are toggles, so they may be called only when the graph is off;
        // otherwise they would hide the graph the window belongs to.
        if (axis == 0 && !on(m_s.TimeGraphShown))
            cmdTime_Click();
        else if (axis != 0 && !on(m_s.SpecGraphShown))
            cmdSpec_Click();
        // Showing the graph dropped the selection; the zoom keeps the window chosen.
        m_s.SelectedLimit = k;
    }
    const double af = m_s.Project.Acq.AnalysisFreq;
    if (window && axis == 1) {
        const double lo = m_s.Project.Limits.XRange(ch, k, 1);
        const double hi = m_s.Project.Limits.XRange(ch, k, 2);
        // Leaves 2.5 percent of the window's width free on each side: a range of 100 to 500 gives
        // a margin of 10 and shows 90 to 510.
        const double margin = 0.025 * (hi - lo);
        sGraph->setRange(Axis::X, lo - margin, hi + margin);
    } else {
        sGraph->setRange(Axis::X, 0.0, af);
    }
    // Window 0 stands for no selection, and an invalid channel falls back to the windows of
    // channel 0.
    const graphaxes::Range tx = graphaxes::timeXRange(graphproject::channelWindows(m_s.Project, channel ? ch : 0),
                                                      af, m_s.Project.Acq.BlockSize, window ? k : 0);
    tGraph->setRange(Axis::X, tx.minimum, tx.maximum);
    markDirty();
    SetYAxisCaptions();
    ShowGraphs();
}

void NdtGraphs::gridStatus_MouseUp(int button, float x, float y)
{
    QTableWidget *grid = m_w.gridStatus;
    std::vector<int> heights, widths;
    // Hidden rows and columns count as size 0, which keeps the indexes in step with the grid while
    // the offsets match what is on screen.
    for (int r = 0; r < grid->rowCount(); ++r)
        heights.push_back(grid->isRowHidden(r) ? 0 : grid->rowHeight(r));
    for (int c = 0; c < grid->columnCount(); ++c)
        widths.push_back(grid->isColumnHidden(c) ? 0 : grid->columnWidth(c));
    const int ch = displaytools::statusGridRowAt(y, heights);
    const int k = displaytools::statusGridColAt(x, widths);
    // Rows 1 to 4 are channels and columns 1 to 10 their windows; column 0 selects the channel
    // without a window. Other hits leave before any state changes.
    if (ch < 1 || ch > 4 || k < 0 || k > 10)
        return;
    const bool channelChanged = ch != m_s.DisplayChannel;
    m_s.DisplayChannel = ch;
    const bool windowChanged = k != m_s.SelectedLimit;
    m_s.SelectedLimit = k;
    if (channelChanged) {
        // A click on another channel only switches the channel. With channel 1 shown, a click on
        // row 2, column 3 selects channel 2 and no window; a second click there selects window 3.
        m_s.SelectedLimit = 0;
        RefreshPlots();
        Refresh_Limits();
        ZoomToSelectedLimit();
        ReloadTemplateOverlays();
    } else if (m_s.SelectedLimit >= 1) {
        if (button == 2 && m_s.UserLevel == 3)
            m_w.windows().show(SetupWindow::frmLimitTool, false);
        // A window that is not enabled is still selected, but the view stays where it is. Clicking
        // the selected window again zooms to it again.
        if (m_s.Project.Prefs.LimitEnabled(m_s.DisplayChannel, m_s.SelectedLimit) == 1)
            ZoomToSelectedLimit();
    } else if (windowChanged) {
        // Reached with column 0 of the channel already shown. It returns to the full axes, and
        // only if a window was selected before.
        ZoomToSelectedLimit();
    }
    yieldToUi();
}
