/*
 * Builds and measures the parts of a small grid window. The make functions return widgets owned by
 * the parent passed in, so callers must not delete them separately. placeGrid has to run after the
 * column widths and row heights are set, because it reads them once and does not follow later
 * changes. Sizes are returned in twips, while Qt is given pixels.
 */
#include "toolwindow.h"

#include "convert.h"
#include "mainwindow_iface.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>

namespace ToolWindow {

QTableWidget *makeGrid(QWidget *parent, int rows, int columns, const QString &name)
{
    auto *grid = new QTableWidget(rows, columns, parent);
    grid->setObjectName(name);
    grid->setTextElideMode(Qt::ElideNone);
    grid->horizontalHeader()->setMinimumSectionSize(1);
    // Without this, the style's minimum section size would stop rows and columns from being made
    // very small.
    grid->verticalHeader()->setMinimumSectionSize(1);
    grid->setSelectionMode(QAbstractItemView::ContiguousSelection);
    grid->setFrameShape(QFrame::NoFrame);
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return grid;
}

QLineEdit *makeEditBox(QWidget *parent)
{
    auto *box = new QLineEdit(parent);
    box->setObjectName(QStringLiteral("txtLEdit"));
    return box;
}

QPushButton *makeApplyButton(QWidget *parent)
{
    auto *apply = new QPushButton(QStringLiteral("Apply"), parent);
    apply->setObjectName(QStringLiteral("cmdApply"));
    apply->setAutoDefault(false);
    apply->setFocusPolicy(Qt::TabFocus);
    apply->setEnabled(false);
    return apply;
}

QSize placeGrid(QTableWidget &grid)
{
    int width = 0;
    for (int c = 0; c < grid.columnCount(); ++c)
        width += pixelsToTwips(grid.columnWidth(c));
    int height = 60;
    for (int r = 0; r < grid.rowCount(); ++r)
        height += pixelsToTwips(grid.rowHeight(r));
    // Only the placed grid is kept to at least 1 pixel; without columns the returned width is
    // still 0.
    grid.setGeometry(0, 0, std::max(1, twipsToPixels(width)), std::max(1, twipsToPixels(height)));
    return QSize(width, height);
}

int frameAllowance(const MainWindowIface &window)
{
    const TwipsRect outer = window.geometryTwips(MainArea::Window);
    const TwipsRect inner = window.geometryTwips(MainArea::ClientArea);
    return std::max(0, outer.width - inner.width);
}

} // namespace ToolWindow
