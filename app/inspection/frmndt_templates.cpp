// The template grid of the main window, the current slot, the overlays on both graphs and
// erasing the template files.
#include "frmndt_graphs.h"

#include "frmndt.h"
#include "graphaxes.h"
#include "messages.h"
#include "recordui.h"
#include "templatefile.h"

#include <QApplication>
#include <QGroupBox>
#include <QTableWidget>

#include <algorithm>

namespace
{

constexpr quint32 kWhite = 0xFFFFFF;

// Sets 0 and 1 are the grid's two columns, slots 1..5 its rows below the header. The methods that
// work on the current slot leave early when this fails, so a stray set or slot never reaches the
// plot numbering or the template info.
bool slotValid(const AppState &s)
{
    return s.TemplateSet >= 0 && s.TemplateSet <= 1 && s.TemplateSlot >= 1 && s.TemplateSlot <= 5;
}

// Gives the ten slots consecutive plot numbers: set 0 takes 11..15 and set 1 takes 16..20, so set
// 1, slot 3 is 1 * 5 + 10 + 3 = 18. There is no range check here; the set and slot must be valid
// beforehand.
int overlayPlot(const AppState &s)
{
    return s.TemplateSet * 5 + 10 + s.TemplateSlot;
}

// Template data exist for channels 1..4 only; a project without a response channel shows
// channel 0, for which nothing is read.
bool templateChannel(int c)
{
    return c >= 1 && c <= 4;
}

// A null item is accepted because RefreshTemplateGrid passes on whatever the grid returns for a
// cell.
void setCellFont(QTableWidgetItem *item, bool emphasised)
{
    if (!item)
        return;
    QFont f = item->font();
    f.setBold(emphasised);
    f.setItalic(emphasised);
    f.setUnderline(emphasised);
    f.setPointSize(emphasised ? 10 : 8);
    item->setFont(f);
}

} // namespace

// Reads the number that colourTemplateCell stored in the item, not its background brush. The
// result is -1 both for a cell that does not exist and for one that was never coloured through
// that method, such as the header cells.
qint64 NdtGraphs::templateCellColour(int row, int column) const
{
    QTableWidgetItem *item = gridTemplate->item(row, column);
    if (!item)
        return -1;
    const QVariant v = item->data(Qt::UserRole);
    return v.isValid() ? v.toLongLong() : -1;
}

// The plain colour number is kept beside the brush, because the brush holds what recordColour made
// of it with the palette. Both must be written together, or templateCellColour reports something
// other than what is drawn.
void NdtGraphs::colourTemplateCell(int row, int column, quint32 colour)
{
    QTableWidgetItem *item = gridTemplate->item(row, column);
    if (!item)
        return;
    item->setData(Qt::UserRole, qint64(colour));
    item->setBackground(recordColour(qint32(colour), QApplication::palette()));
}

// Paints the grid's current cell, not the cell of the current slot, so callers have to move the
// current cell first. The header row and a grid with no current cell (row -1) are left alone.
void NdtGraphs::setTemplateCellColour(std::uint32_t colour)
{
    const int r = gridTemplate->currentRow();
    const int c = gridTemplate->currentColumn();
    if (r >= 1 && c >= 0)
        colourTemplateCell(r, c, colour);
}

// The accepted plots run from FirstTemplatePlot up to, but not including, TracePlot, so a wrong
// number cannot wipe the trace. The curve is replaced by a single point at 0, 0.
void NdtGraphs::clearOverlay(Graph graph, int plot)
{
    if (plot < GraphView::FirstTemplatePlot || plot >= GraphView::TracePlot)
        return;
    GraphView &g = graph == Graph::Spectrum ? *sGraph : *tGraph;
    const float zero[1] = {0.0f};
    g.setPlotData(plot, std::span<const float>(zero), std::span<const float>(zero));
    markDirty();
}

void NdtGraphs::clearTemplateOverlay(int plot)
{
    clearOverlay(Graph::Time, plot);
    clearOverlay(Graph::Spectrum, plot);
    yieldToUi();
}

// Moving the current cell has to come before SetSlotPlotAttributes, which colours whichever cell
// is current. Slot and set serve directly as row and column because row 0 is the header.
void NdtGraphs::SetTemplatePlotAttributes()
{
    // The slot's own cell, not whichever cell a reload of the overlays left current.
    if (slotValid(m_s) && m_s.TemplateSlot < gridTemplate->rowCount())
        gridTemplate->setCurrentCell(m_s.TemplateSlot, m_s.TemplateSet);
    SetSlotPlotAttributes();
}

std::optional<QRect> NdtGraphs::templateGridScreenGeometry() const
{
    if (!gridTemplate)
        return std::nullopt;
    return QRect(gridTemplate->mapToGlobal(QPoint(0, 0)), gridTemplate->size());
}

// Copies the visibility and trace colour of the current slot to the same plot number on both
// graphs, then shows the state in the grid: the trace colour when visible, white when hidden. It
// loads no curve data; that is the work of BuildTemplateAxes.
void NdtGraphs::SetSlotPlotAttributes()
{
    if (!slotValid(m_s))
        return;
    const int p = overlayPlot(m_s);
    const TTemplateInfo &info = m_s.TemplateInfo(m_s.TemplateSlot);
    for (GraphView *g : {tGraph, sGraph}) {
        g->setPlotVisible(p, info.Visible != 0);
        (void)g->setPlotColor(p, quint32(info.TraceColor));
    }
    setTemplateCellColour(info.Visible != 0 ? quint32(info.TraceColor) : kWhite);
    markDirty();
}

// Takes the Y values from TemplateTime and TemplateSpectrum as they stand and computes the X
// values from the slot's block size and analysis frequency. The caller must have read the data of
// the wanted channel just before, since the two buffers are shared by all slots.
void NdtGraphs::BuildTemplateAxes()
{
    if (!slotValid(m_s))
        return;
    const TTemplateInfo &info = m_s.TemplateInfo(m_s.TemplateSlot);
    const int p = overlayPlot(m_s);
    const qint32 n = std::clamp<qint32>(info.BlockSize, 0, 65536);
    const double f = info.AnalysisFreq;
    // Both values end up as divisors below. Writing the test as !(f > 0) also turns away a NaN
    // frequency, which f <= 0 would let through.
    if (n <= 0 || !(f > 0))
        return;
    // The sample rate is 2.56 times the analysis frequency: 1000 Hz gives 2560 samples a second
    // and a step of 0.000390625 s. The first point sits at one step, not at 0.
    const double dt = 1.0 / (f * 2.56);
    // The count is cut to the buffer's size, because the span handed to the graph below takes its
    // length from t and must not reach past TemplateTime.
    const int nTime = std::min<int>(n, int(m_s.TemplateTime.size()));
    std::vector<float> t(std::size_t(std::max(nTime, 0)));
    for (int i = 1; i <= nTime; ++i)
        t[std::size_t(i - 1)] = float(i * dt);
    tGraph->setPlotData(p, std::span<const float>(t),
                        std::span<const float>(m_s.TemplateTime.data(), t.size()));

    // With 1000 Hz and a block of 1024 the spacing is 2560 / 1024 = 2.5 Hz and lineCount gives 400
    // lines, so the last one lands on 1000 Hz.
    const double df = f * 2.56 / n;
    const int lines = std::min<int>(graphaxes::lineCount(n), int(m_s.TemplateSpectrum.size()));
    std::vector<float> x(std::size_t(std::max(lines, 0)));
    for (int i = 1; i <= lines; ++i)
        x[std::size_t(i - 1)] = float(i * df);
    sGraph->setPlotData(p, std::span<const float>(x),
                        std::span<const float>(m_s.TemplateSpectrum.data(), x.size()));
    markDirty();
}

// Works on the set and slot held in the state, and expects the grid's current cell to match them,
// since the last step colours that cell. The curve is built only for a stored channel of a visible
// slot, but the attributes are applied in either case.
void NdtGraphs::LoadTemplateSlot()
{
    if (!slotValid(m_s))
        return;
    (void)ReadTemplateData(m_s, 0);
    const int c = m_s.DisplayChannel;
    const TTemplateInfo &info = m_s.TemplateInfo(m_s.TemplateSlot);
    if (templateChannel(c) && info.ChannelStored(c)) {
        (void)ReadTemplateData(m_s, c);
        if (m_s.TemplateInfo(m_s.TemplateSlot).Visible == 1)
            BuildTemplateAxes();
    }
    SetSlotPlotAttributes();
}

// Rebuilds the grid for the project's number of samples, then loads every slot shown and finishes
// on set 0, slot 1. The headings are ordinary cells in row 0, which is why the slot rows start at
// 1.
void NdtGraphs::InitTemplateGrid()
{
    QTableWidget *g = gridTemplate;
    g->setToolTip(QStringLiteral("Pass and Fail Templates"));
    // The upper limit of 5 agrees with slotValid, and the lower limit keeps at least one slot row.
    // Three samples give four rows, header included.
    const int samples = std::clamp<int>(m_s.Project.Prefs.Samples, 1, 5);
    g->clear();
    g->setRowCount(samples + 1);
    g->setColumnCount(2);
    int width = 0;
    for (int c = 0; c < 2; ++c) {
        auto *head = new QTableWidgetItem(c == 0 ? QStringLiteral("Pass") : QStringLiteral("Fail"));
        // The header row is no slot: a click on it leaves the current cell where it is.
        head->setFlags(Qt::NoItemFlags);
        head->setForeground(QApplication::palette().color(QPalette::Active, QPalette::ButtonText));
        head->setTextAlignment(Qt::AlignCenter);
        head->setBackground(QApplication::palette().color(QPalette::Button));
        setCellFont(head, false);
        g->setItem(0, c, head);
        g->setColumnWidth(c, twipsToPixels(475));
        width += g->columnWidth(c);
    }
    for (int r = 0; r <= samples; ++r)
        g->setRowHeight(r, twipsToPixels(315));
    for (int r = 1; r <= samples; ++r)
        for (int c = 0; c < 2; ++c) {
            auto *item = new QTableWidgetItem(QStringLiteral("%1").arg(r, 2, 10, QLatin1Char(' ')).trimmed());
            item->setTextAlignment(Qt::AlignCenter);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            g->setItem(r, c, item);
            colourTemplateCell(r, c, kWhite);
        }
    // The set and slot in the state act as the loop's cursor, because LoadTemplateSlot takes no
    // arguments. The current cell follows them so that each slot's colour goes into its own cell.
    for (int c = 0; c < 2; ++c)
        for (int r = 1; r <= samples; ++r) {
            m_s.TemplateSet = qint16(c);
            m_s.TemplateSlot = qint16(r);
            g->setCurrentCell(r, c);
            LoadTemplateSlot();
        }
    // The loop above leaves the state on the last slot of set 1, so the starting selection has to
    // be set afterwards.
    m_s.TemplateSlot = 1;
    SelectTemplateSet(m_s, 0);
    const int top = twipsToPixels(180);
    const int height = std::max(0, m_w.frameMode->height() - top - twipsToPixels(60));
    g->setGeometry(g->x(), top, width + twipsToPixels(60), height);
    RefreshTemplateGrid();
}

// Clears the emphasis from every slot cell before giving it to the selected one, so at most one
// cell stands out and the old selection need not be known. An out-of-range selection leaves them
// all plain.
void NdtGraphs::RefreshTemplateGrid()
{
    QTableWidget *g = gridTemplate;
    for (int r = 1; r < g->rowCount(); ++r)
        for (int c = 0; c < g->columnCount(); ++c)
            setCellFont(g->item(r, c), false);
    if (m_s.TemplateSlot >= 1 && m_s.TemplateSlot < g->rowCount() && m_s.TemplateSet >= 0 &&
        m_s.TemplateSet < g->columnCount()) {
        g->setCurrentCell(m_s.TemplateSlot, m_s.TemplateSet);
        setCellFont(g->item(m_s.TemplateSlot, m_s.TemplateSet), true);
    }
}

// Borrows the set and slot in the state as a cursor, so they are saved first and put back at the
// end. The grid's current cell is not put back: it stays on the last row of the last column.
void NdtGraphs::ReloadTemplateOverlays()
{
    const qint16 set = m_s.TemplateSet;
    const qint16 slot = m_s.TemplateSlot;
    QTableWidget *g = gridTemplate;
    for (int c = 0; c < g->columnCount(); ++c)
        for (int r = 1; r < g->rowCount(); ++r) {
            m_s.TemplateSet = qint16(c);
            m_s.TemplateSlot = qint16(r);
            g->setCurrentCell(r, c);
            LoadTemplateSlot();
        }
    m_s.TemplateSlot = slot;
    SelectTemplateSet(m_s, set);
    yieldToUi();
}

void NdtGraphs::SetTemplateGridTip()
{
    gridTemplate->setToolTip(
        m_s.TestMode != 0 ? QStringLiteral("Click to Select Template / Right Click to view Attributes.")
                          : QStringLiteral("Click to Overlay Template / Right Click to view Attributes."));
}

// Button 2 selects the slot and, at user level 3, opens the master tool without changing any
// overlay. Other buttons flip the visibility of every slot from the current row to the far end of
// the selection.
void NdtGraphs::gridTemplate_MouseUp(int button)
{
    QTableWidget *g = gridTemplate;
    const int rows = g->rowCount();
    if (rows < 2)
        return;
    int first = std::max(1, g->currentRow());
    int last = first;
    const QList<QTableWidgetSelectionRange> sel = g->selectedRanges();
    if (!sel.isEmpty()) {
        // With the current row at 4 and rows 2..4 selected, the top row is not the current one, so
        // last becomes 2 and the loop visits 4, 3, 2. With the current row at 2 it visits 2, 3, 4.
        const QTableWidgetSelectionRange &range = sel.last();
        // The end of the selection is the row the drag ended on, away from the current cell.
        last = range.topRow() == g->currentRow() ? range.bottomRow() : range.topRow();
    }
    last = std::max(1, last);
    first = std::min(first, rows - 1);
    last = std::min(last, rows - 1);
    const int step = first > last ? -1 : 1;
    SelectTemplateSet(m_s, qint16(std::clamp(g->currentColumn(), 0, 1)));
    m_s.TemplateSlot = qint16(std::clamp(g->currentRow(), 1, rows - 1));

    if (button == 2) {
        if (m_s.UserLevel == 3) {
            (void)ReadTemplateData(m_s, 0);
            if (showMasterTool)
                showMasterTool();
        }
        g->setCurrentCell(m_s.TemplateSlot, m_s.TemplateSet);
        RefreshTemplateGrid();
        return;
    }

    (void)ReadTemplateData(m_s, 0);
    if (m_s.MasterToolOpen && showMasterTool)
        showMasterTool();
    const int c = m_s.DisplayChannel;
    // The end test stands after the body so that a single cell (first equal to last) is still
    // handled once and the same loop can run in either direction.
    for (int r = first;; r += step) {
        m_s.TemplateSlot = qint16(r);
        // NoUpdate moves the current cell without touching the selection; the move is needed
        // because SetSlotPlotAttributes colours the current cell.
        g->setCurrentCell(r, m_s.TemplateSet, QItemSelectionModel::NoUpdate);
        TTemplateInfo &info = m_s.TemplateInfo(r);
        // Each slot flips on its own, so a mixed selection stays mixed: visible, hidden, visible
        // becomes hidden, visible, hidden.
        info.Visible = info.Visible == 0 ? 1 : 0;
        (void)WriteTemplateInfo(m_s);
        // Tested after the flip, so data is read only for a slot that has just become visible and
        // has something saved. Hiding a slot needs no data.
        if (info.SavedAt > 0 && info.BlockSize > 0 && info.Visible == 1 && templateChannel(c)) {
            (void)ReadTemplateData(m_s, c);
            BuildTemplateAxes();
        }
        SetSlotPlotAttributes();
        if (r == last)
            break;
    }
    m_s.TemplateSlot = qint16(first);
    g->setCurrentCell(first, m_s.TemplateSet, QItemSelectionModel::NoUpdate);
    RefreshTemplateGrid();
    // Both graphs are drawn right here, so the mark set by the slot updates is dropped to spare a
    // second drawing. With the window hidden the mark stays.
    if (m_w.isVisible()) {
        sGraph->replot();
        tGraph->replot();
        m_dirty = false;
    }
}

// Empties all five slots of both sets, whatever number of rows the grid shows. With ask set, any
// answer but Ok returns before a template is touched, and Cancel is the preset answer; without it
// the erasing starts at once.
void NdtGraphs::EraseTemplates(bool &ask)
{
    if (ask) {
        const QString cr = QStringLiteral("\r");
        const auto answer = showMessage(QStringLiteral("--------- Warning ------------") + cr +
                                            QStringLiteral("Erase Template File will permanently delete") +
                                            cr + QStringLiteral("all template data. Click OK to Delete."),
                                        MessageService::Icon::None, MessageService::Buttons::OkCancel, QString(),
                                        MessageService::Answer::Cancel);
        if (answer != MessageService::Answer::Ok)
            return;
    }
    const qint16 set = m_s.TemplateSet;
    const qint16 slot = m_s.TemplateSlot;
    QTableWidget *g = gridTemplate;
    for (int s = 0; s <= 1; ++s) {
        m_s.TemplateSet = qint16(s);
        (void)ReadTemplateData(m_s, 0);
        for (int k = 1; k <= 5; ++k) {
            m_s.TemplateSlot = qint16(k);
            // Slots beyond the grid's rows are emptied too; they have no cell to colour.
            const bool hasRow = k < g->rowCount();
            if (hasRow)
                g->setCurrentCell(k, s);
            (void)ClearTemplate(m_s, *this);
            if (hasRow) {
                SetSlotPlotAttributes();
            } else {
                // SetSlotPlotAttributes would colour the current cell, which here still belongs to
                // another slot, so only the visibility of the two plots is brought up to date.
                const int p = overlayPlot(m_s);
                const bool shown = m_s.TemplateInfo(k).Visible != 0;
                sGraph->setPlotVisible(p, shown);
                tGraph->setPlotVisible(p, shown);
            }
        }
    }
    // The loops moved the set and slot in the state through all ten templates; the user's
    // selection is restored from the copies taken before them.
    m_s.TemplateSlot = slot;
    SelectTemplateSet(m_s, set);
    if (slot >= 1 && slot < g->rowCount())
        g->setCurrentCell(slot, set);
    markDirty();
}
