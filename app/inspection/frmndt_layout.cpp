// The graph part's controls, the window layout at any size and the status-grid layout.
#include "frmndt_graphs.h"

#include "convert.h"
#include "format.h"
#include "frmndt.h"
#include "format.h"
#include "graphaxes.h"
#include "ui/textfit.h"

#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include <algorithm>

namespace
{

constexpr quint32 kWhite = 0xFFFFFF;
// Init_Channels uses this value as the mark of a status cell whose limit is disabled, besides
// painting with it.
constexpr quint32 kButtonFace = 0x8000000F;

int px(qint64 twips)
{
    return twipsToPixels(twips);
}


// The template grid's cells: each in its own background, the selection never painted over it,
// and the current cell framed in the text colour, so the slot just clicked or captured into
// shows its colour at once. On a dark slot colour the text turns white to stay readable.
class TemplateCellDelegate : public QStyledItemDelegate
{
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Works on a copy of the option, because the one passed in is const and both its state and its
    // palette have to change. The base class then draws from that copy.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem o = option;
        o.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        // qGray weighs the channels as (11r + 16g + 5b) / 32, so pure blue gives 39 and turns the
        // text white, while pure yellow gives 215 and keeps the normal text colour. A cell without
        // a background brush keeps its palette.
        if (const QVariant bg = index.data(Qt::BackgroundRole); bg.canConvert<QBrush>())
            if (qGray(bg.value<QBrush>().color().rgb()) < 128)
                o.palette.setColor(QPalette::Text, Qt::white);
        QStyledItemDelegate::paint(painter, o, index);
        const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
        if (view && view->currentIndex() == index) {
            // The view uses one painter for its cells, so the pen and brush must be put back or
            // they would leak into the next cell.
            painter->save();
            painter->setPen(QPen(o.palette.color(QPalette::Text), 2));
            painter->setBrush(Qt::NoBrush);
            // A pen two pixels wide reaches one pixel to either side of its line. Drawing one
            // pixel further in keeps the whole frame inside the cell.
            painter->drawRect(QRectF(option.rect).adjusted(1, 1, -1, -1));
            painter->restore();
        }
    }
};

// Design sizes (twips) of what the layout does not compute.
constexpr int kButtonWidth = 1260;
constexpr int kButtonHeight = 360;
constexpr int kRelayWidth = 1800;

} // namespace

// Has to run before Form_Resize and LayoutGraphArea, which use these controls without a null test.
// Most positions set here are provisional; those two functions place the controls.
void NdtGraphs::buildControls()
{
    // Returns the pointer it was given, type included, so that creating, naming and storing a
    // control fit in one expression.
    auto named = [](auto *w, const char *name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };
    QWidget *central = m_w.centralWidget();

    // The relay and digital-I/O frame of the top row; its switch comes with the relays.
    frameRelay = named(new QGroupBox(QStringLiteral("Digital I/O"), central), "frameRelay");
    // The height is copied from frameACQ, which must have its final height by now. Form_Resize
    // moves this frame but does not size it again.
    frameRelay->setFixedSize(px(kRelayWidth), m_w.frameACQ->height());

    QWidget *d = m_w.frameDisplay;
    // The slot is the address of the member pointer, so the loop below can store each new button
    // in its member.
    struct ButtonSpec {
        QPushButton **slot;
        const char *name;
        const char *text;
        const char *tip;
    };
    const ButtonSpec buttons[] = {
        {&cmdSpec, "cmdSpec", "Spectrum", "Spectrum / FRF Display"},
        {&cmdTime, "cmdTime", "Time", "Time Display"},
        {&cmdLog, "cmdLog", "Log Y", "Log Scale Y Axis"},
        {&cmdScaleY, "cmdScaleY", "Scale Y", "Autoscale Y Axis"},
        {&cmdScaleX, "cmdScaleX", "Scale X", "Autoscale X Axis"},
        {&cmdCursor, "cmdCursor", "Cursor", "Show Cursor Values"},
        {&cmdShowRange, "cmdShowRange", "Ranges", "Show Frequency Ranges"},
        {&cmdLockLimit[0], "cmdLockLimit0", "Locked", "Graphical Limit Changes are Disabled."},
        {&cmdLockLimit[1], "cmdLockLimit1", "Unlocked", "Graphical Limit Changes are Enabled"},
    };
    // Buttons get a size here and their place in LayoutGraphArea. Without a focus policy a click
    // leaves the keyboard focus where it was.
    for (const ButtonSpec &b : buttons) {
        *b.slot = named(new QPushButton(QString::fromLatin1(b.text), d), b.name);
        (*b.slot)->setToolTip(QString::fromLatin1(b.tip));
        (*b.slot)->resize(px(kButtonWidth), px(kButtonHeight));
        (*b.slot)->setFocusPolicy(Qt::NoFocus);
    }
    cmdLockLimit[1]->hide(); // LimitEditOn 0

    sGraph = named(new GraphView(d), "sGraph");
    tGraph = named(new GraphView(d), "tGraph");
    tGraph->hide();
    lblDisplayChannel = named(new QLabel(d), "lblDisplayChannel");
    // Text is shown literally, even where a name happens to look like rich-text markup.
    lblDisplayChannel->setTextFormat(Qt::PlainText);
    lblDisplayChannel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The x of 0 is temporary: Form_Resize aligns the label with the right edge of sGraph and
    // keeps the y given here.
    lblDisplayChannel->setGeometry(0, px(120), px(ChannelLabelWidth), px(kButtonHeight));

    gridTemplate = named(new QTableWidget(6, 2, m_w.frameMode), "gridTemplate");
    gridTemplate->horizontalHeader()->hide();
    gridTemplate->verticalHeader()->hide();
    gridTemplate->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gridTemplate->setSelectionMode(QAbstractItemView::ContiguousSelection);
    gridTemplate->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    gridTemplate->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    gridTemplate->setFocusPolicy(Qt::NoFocus);
    // Mouse events of an item view arrive at its viewport, not at the table, so the filter sits
    // there and eventFilter compares against the viewport.
    gridTemplate->viewport()->installEventFilter(this);
    // setItemDelegate does not take ownership; the grid as parent is what deletes the delegate.
    gridTemplate->setItemDelegate(new TemplateCellDelegate(gridTemplate));
    // The grid starts 180 twips down and is 240 shorter than the frame, which leaves 60 below it.
    // Form_Resize later changes its x alone.
    gridTemplate->setGeometry(0, px(180), 2 * px(475) + px(60),
                              std::max(0, m_w.frameMode->height() - px(240)));

    // Until a project is loaded the graphs stand in their formatted start state.
    sGraph->format(QStringLiteral("Hz"));
    tGraph->format(QStringLiteral("Seconds"));
}

// Turns mouse releases on the two grids into calls of their MouseUp handlers, with 2 for the right
// button and 1 for any other. The event is not consumed, so the grids still handle it themselves.
bool NdtGraphs::eventFilter(QObject *watched, QEvent *event)
{
    // The null test comes first because the filter may be asked about other objects while there is
    // no template grid.
    if (gridTemplate && watched == gridTemplate->viewport() && event->type() == QEvent::MouseButtonRelease) {
        // The button is read now and copied into the lambda, since the event object no longer
        // exists when the queued call runs. With this object as context, the call is dropped if
        // the object is destroyed first.
        const auto *me = static_cast<QMouseEvent *>(event);
        // Release is delivered after the view moved its current cell and selection.
        QMetaObject::invokeMethod(
            this, [this, right = me->button() == Qt::RightButton] { gridTemplate_MouseUp(right ? 2 : 1); },
            Qt::QueuedConnection);
    }
    if (watched == m_w.gridStatus->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto *me = static_cast<QMouseEvent *>(event);
        // Unlike the template grid, this handler runs at once, before the grid has processed the
        // release. The position is in viewport coordinates.
        gridStatus_MouseUp(me->button() == Qt::RightButton ? 2 : 1, float(me->position().x()),
                           float(me->position().y()));
    }
    return QObject::eventFilter(watched, event);
}

// ---- window layout --------------------------------------------------------------------------

void NdtGraphs::Form_Resize()
{
    // A minimized window has no useful size to lay out, so the last layout stays.
    if (m_w.isMinimized())
        return;
    QWidget *central = m_w.centralWidget();
    if (!central)
        return;
    const int outerMinHeight = px(7500);
    // Everything between the outer height and the central widget counts here, including the title
    // bar and menu bar. It is measured before the window may be resized below.
    const int chrome = m_w.frameGeometry().height() - central->height();
    // Where this layout puts frameMode (the window's own placement ran just before).
    const int modeLeft = px(60) + m_w.frameCorp->width() + m_w.frameACQ->width() + frameRelay->width();
    // The narrowest width at which frameOverall is still fully visible. It follows the label
    // column, because sizeStatusGrid sets the width of frameOverall.
    const int minWidth = modeLeft + m_w.frameOverall->x() + m_w.frameOverall->width();
    if (!m_w.isMaximized() && !m_w.isFullScreen()) {
        // Snap back; a shown window is laid out again by the resize this causes.
        const int extra = std::max(0, m_w.frameGeometry().height() - m_w.height());
        // The minimum height applies to the outer window, but resize() takes the size without the
        // frame, so the frame's share is subtracted. With a minimum of 500 pixels and a frame of
        // 30, the window is given at least 470.
        if (m_w.height() + extra < outerMinHeight || m_w.width() < minWidth)
            m_w.resize(std::max(m_w.width(), minWidth), std::max(m_w.height(), outerMinHeight - extra));
    }
    // Read after the possible resize above, not before it.
    const int innerWidth = central->width();
    const int innerHeight = central->height();

    // Each frame starts at the right edge of the one before. The sum in modeLeft predicts this
    // chain, so a gap or a further frame has to be added in both places.
    QWidget *row[] = {m_w.frameCorp, m_w.frameACQ, frameRelay, m_w.frameMode};
    m_w.frameCorp->move(px(60), 0);
    for (int i = 1; i < 4; ++i)
        row[i]->move(row[i - 1]->x() + row[i - 1]->width(), m_w.frameCorp->y());
    // A minimum width left on the frame would keep the resize below from making it narrower.
    m_w.frameMode->setMinimumWidth(0);
    // Takes the rest of the row and leaves the same margin on the right as frameCorp has on the
    // left.
    m_w.frameMode->resize(std::max(0, innerWidth - m_w.frameMode->x() - m_w.frameCorp->x()),
                          m_w.frameMode->height());
    gridTemplate->move(m_w.frameMode->width() - gridTemplate->width() - px(120), gridTemplate->y());

    QWidget *d = m_w.frameDisplay;
    const int top = m_w.frameACQ->y() + m_w.frameACQ->height();
    d->setGeometry(m_w.frameCorp->x(), top, std::max(0, innerWidth - 2 * m_w.frameCorp->x()),
                   std::max(0, innerHeight - top));
    // Needs the new geometry of frameDisplay, from which it derives the graph sizes.
    LayoutGraphArea();

    m_w.frameUser1->setGeometry(d->geometry());
    m_w.lblUser1->setGeometry(px(120), px(120), std::max(0, m_w.frameUser1->width() - 2 * px(120)),
                              std::max(0, m_w.frameUser1->height() - 2 * px(120)));

    // Half the difference between outer and inner height, in twips, halves to even.
    m_s.FormBorderOffset = qint32(graphaxes::roundHalfEven(double(pixelsToTwips(chrome)) / 2.0));

    // Comes after LayoutGraphArea, because it lines up with the right edge that sGraph has just
    // been given.
    lblDisplayChannel->move(sGraph->x() + sGraph->width() - lblDisplayChannel->width(),
                            lblDisplayChannel->y());
    yieldToUi();
}

// Chains the buttons from left to right, then gives the space under them to one graph or splits it
// between two. It places the graphs but does not show or hide them.
void NdtGraphs::LayoutGraphArea()
{
    cmdSpec->move(px(30), px(120));
    struct Next {
        QPushButton *b;
        int gap;
    };
    // Each gap, in twips, lies before its button. From cmdSpec at 30 with a width of 1260, cmdTime
    // comes to 1350 and cmdLog to 1350 + 1260 + 120 = 2730.
    const Next next[] = {{cmdTime, 60},    {cmdLog, 120},       {cmdScaleY, 120},     {cmdScaleX, 60},
                         {cmdCursor, 120}, {cmdShowRange, 120}, {cmdLockLimit[0], 60}};
    QPushButton *prev = cmdSpec;
    for (const Next &n : next) {
        n.b->move(prev->x() + prev->width() + px(n.gap), cmdSpec->y());
        prev = n.b;
    }
    // The two lock buttons share one place, so just one of them should be visible at a time.
    cmdLockLimit[1]->move(cmdLockLimit[0]->pos());

    QWidget *d = m_w.frameDisplay;
    sGraph->move(px(30), sGraph->y());
    tGraph->move(sGraph->x(), tGraph->y());
    // Uses the x that sGraph was given above, so the right margin equals the left one.
    const int width = std::max(0, d->width() - 2 * sGraph->x());
    const int h =
        std::max(0, int(graphaxes::roundHalfEven(d->height() - cmdSpec->y() - cmdSpec->height() - px(30))));
    const int t = cmdSpec->y() + cmdSpec->height();
    // With at most one graph shown, both get the full area, so whichever is visible fills it.
    if (!m_s.SpecGraphShown || !m_s.TimeGraphShown) {
        sGraph->setGeometry(sGraph->x(), t, width, h);
        tGraph->setGeometry(tGraph->x(), t, width, h);
        return;
    }
    // A ratio out of range falls back to an even split instead of the nearest bound: 0.85 becomes
    // 0.5, not 0.8.
    if (GraphSplitRatio < 0.2f || GraphSplitRatio > 0.8f)
        GraphSplitRatio = 0.5f;
    // Both heights are cut to whole pixels. With a height of 301 and a ratio of 0.5 each graph
    // gets 150, and one pixel stays free at the bottom.
    const int sh = int(GraphSplitRatio * h);
    sGraph->setGeometry(sGraph->x(), t, width, sh);
    tGraph->setGeometry(tGraph->x(), sGraph->y() + sGraph->height(), width,
                        int((1.0f - GraphSplitRatio) * h));
}

// ---- status grid ----------------------------------------------------------------------------

void NdtGraphs::LayoutStatusGrid()
{
    // Row r stands for channel r + 1, column 0 holds the channel label and columns 1 to 10 the
    // limits. This must run before Init_Channels, which writes labels just into items that exist.
    QTableWidget *g = m_w.gridStatus;
    // The grid's design type: small enough for a channel label in its column.
    QFont f = g->font();
    f.setPointSize(8);
    g->setFont(f);
    g->setRowCount(8);
    g->setColumnCount(11);
    for (int k = 1; k <= 10; ++k)
        g->setColumnWidth(k, px(375));
    for (int r = 0; r < 8; ++r) {
        const bool response = m_s.Project.Channels.ChanType(r + 1) == QLatin1String("R");
        for (int k = 0; k <= 10; ++k) {
            // Existing items are reused, so a repeated call keeps the colours already in the grid.
            // The table owns the items it is given.
            if (!g->item(r, k)) {
                auto *item = new QTableWidgetItem;
                g->setItem(r, k, item);
            }
            g->item(r, k)->setTextAlignment(Qt::AlignCenter);
            // Column 1 shows A and column 10 shows J, the same letters that select limits 1 to 10
            // as lower-case keys. Column 0 is left for the label.
            if (response && k >= 1)
                g->item(r, k)->setText(QString(QChar(u'A' + (k - 1))));
        }
        // A row of another channel type is practically invisible: here it takes no height.
        g->setRowHidden(r, !response);
        if (response)
            g->setRowHeight(r, px(315));
    }
    // Comes after the loop, because the grid height depends on which rows are hidden.
    // Init_Channels may widen the label column later.
    sizeStatusGrid(px(1400));
}

// Fits the grid tightly around its cells and carries everything that depends on its width along:
// the trigger label, lblOverall, frameOverall and the controls to the right. The width is in
// pixels.
void NdtGraphs::sizeStatusGrid(int labelWidth)
{
    QTableWidget *g = m_w.gridStatus;
    g->setColumnWidth(0, labelWidth);
    m_w.frameTChnl->resize(labelWidth, m_w.frameTChnl->height());
    m_w.lblTChnl->resize(labelWidth - 2 * m_w.lblTChnl->x(), m_w.lblTChnl->height());
    // Widths and heights as the grid reports them.
    int w = 0;
    for (int k = 0; k <= 10; ++k)
        w += g->columnWidth(k);
    int h = 0;
    for (int r = 0; r < 8; ++r)
        h += g->isRowHidden(r) ? 0 : g->rowHeight(r);
    // The grid's border takes room on both sides; without it the cells would not fit the viewport.
    const int frame = 2 * g->frameWidth();
    g->resize(w + frame, h + frame);
    m_w.lblOverall->setGeometry(m_w.lblOverall->x(), g->y() + g->height() + 2, g->width(),
                                m_w.lblOverall->height());
    m_w.frameOverall->resize(g->width() + 2 * g->x(), m_w.frameOverall->height());
    // A label column grown to its texts pushes the counts along instead of running under them.
    if (m_summaryLeft < 0)
        m_summaryLeft = m_w.lblSummary->x();
    // m_summaryLeft keeps the design position from the first call, so the controls can move back.
    // With a design position of 200 and a needed one of 236 they move right by 36; when the frame
    // shrinks again they return to 200.
    const int left = std::max(m_summaryLeft, m_w.frameOverall->x() + m_w.frameOverall->width() + px(60));
    const int shift = left - m_w.lblSummary->x();
    // One shift for all four keeps their spacing. cmdShowMTG and cmdStoreSpec must exist by the
    // time this runs.
    for (QWidget *c : {static_cast<QWidget *>(m_w.lblSummary), static_cast<QWidget *>(m_w.cmdResetCounts),
                       static_cast<QWidget *>(cmdShowMTG), static_cast<QWidget *>(cmdStoreSpec)})
        c->move(c->x() + shift, c->y());
}

// Brings labels, cell colours and the label column in line with the project's channels. Channels
// of type F or T share the single trigger label, so with several of them the last one's name
// remains.
void NdtGraphs::Init_Channels()
{
    const TChannelSetup &ch = m_s.Project.Channels;
    for (int c = 1; c <= 8; ++c) {
        const QString type = ch.ChanType(c);
        if (type == QLatin1String("F") || type == QLatin1String("T")) {
            m_w.lblTChnl->setText(QStringLiteral("Ch") + QString::number(c) + QStringLiteral(": ") +
                                  ch.ChanName(c));
            paintWidget(m_w.lblTChnl, kWhite);
        } else if (type == QLatin1String("R")) {
            if (QTableWidgetItem *item = m_w.gridStatus->item(c - 1, 0))
                item->setText(QStringLiteral("Ch") + QString::number(c) + QStringLiteral(": ") +
                              trimBlanks(ch.ChanName(c)));
            for (int k = 1; k <= 10; ++k) {
                // Cells change just when they cross between disabled and enabled. An enabled cell
                // that already carries another colour, such as a result, keeps it.
                const qint64 now = m_w.statusCellColour(c - 1, k);
                const bool enabled = m_s.Project.Prefs.LimitEnabled(c, k) > 0;
                if (enabled && now == qint64(kButtonFace))
                    m_w.setStatusCellColour(c - 1, k, kWhite);
                else if (!enabled && now != qint64(kButtonFace))
                    m_w.setStatusCellColour(c - 1, k, kButtonFace);
            }
        }
    }
    // Where a channel's label is wider than the design's column, the column grows to it (the
    // trigger label above lines up with it).
    QTableWidget *g = m_w.gridStatus;
    // Taken before the column grows, because the trigger label was measured against this width.
    const int before = g->columnWidth(0);
    growColumnToText(*g, 0);
    int width = g->columnWidth(0);
    // The column must grow by what the trigger label lacks: with a column of 93, room for 80 and a
    // need of 100, it becomes 113. The wider of this and the grid's own need wins.
    if (const std::optional<TextFit> t = measureText(*m_w.lblTChnl); t && !t->fits())
        width = std::max(width, before + t->need.width() - t->room.width());
    if (width != before)
        sizeStatusGrid(width);
    // Limits may have been switched on or off with the new setup, so the limit items of the View
    // menu are brought up to date too.
    m_w.EnableViewMenu();
}
