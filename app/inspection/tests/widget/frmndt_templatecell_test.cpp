// The template grid as the operator sees it: the current slot's cell in its slot's colour.
#include "frmndt_graphs.h"
#include "ndt_fixture.h"
#include "recordui.h"

#include <QImage>
#include <QTableWidget>

namespace {

class TemplateCellTest : public NdtTest
{
  protected:
    QTableWidget *grid() { return w->findChild<NdtGraphs *>()->gridTemplate; }

    // The grid as painted, and where a cell stands in that picture.
    QImage picture() { return grid()->grab().toImage(); }
    QRect cellRect(int row, int column)
    {
        return grid()->visualRect(grid()->model()->index(row, column)).translated(grid()->viewport()->pos());
    }
};

TEST_F(TemplateCellTest, TheCurrentCellIsPaintedInItsSlotsColourAndFramed)
{
    writeProject(1);
    start();
    w->showNormal();
    w->resize(1280, 800);
    w->optMODE_Click(1);
    w->cwbACQ_Click();
    deliver({Part::Good}); // captured into pass slot 1, which stays current
    ASSERT_TRUE(settle());
    w->cwbACQ_Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->phase() == frmNDT::Phase::Off; }, 5000));
    QApplication::processEvents();
    ASSERT_EQ(grid()->currentRow(), 1);
    ASSERT_EQ(grid()->currentColumn(), 0);
    const QColor trace = recordColour(state.TemplateInfo(1).TraceColor, QApplication::palette());
    ASSERT_NE(trace.rgb(), QColor(Qt::white).rgb());

    QImage img = picture();
    QRect cell = cellRect(1, 0);
    // Inside the cell, away from its text and its mark, the slot's colour.
    EXPECT_EQ(img.pixelColor(cell.left() + 4, cell.top() + 4).rgb(), trace.rgb());
    EXPECT_EQ(img.pixelColor(cell.right() - 4, cell.bottom() - 4).rgb(), trace.rgb());
    // The mark of the current cell: its edge is drawn in another colour.
    EXPECT_NE(img.pixelColor(cell.left() + 1, cell.center().y()).rgb(), trace.rgb());
    // Another cell is not marked.
    const QRect other = cellRect(2, 0);
    EXPECT_EQ(img.pixelColor(other.left() + 1, other.center().y()).rgb(), QColor(Qt::white).rgb());

    // A click hides the overlay: the current cell turns white, still marked.
    grid()->setCurrentCell(1, 0);
    w->findChild<NdtGraphs *>()->gridTemplate_MouseUp(1);
    QApplication::processEvents();
    img = picture();
    EXPECT_EQ(img.pixelColor(cell.left() + 4, cell.top() + 4).rgb(), QColor(Qt::white).rgb());
    EXPECT_NE(img.pixelColor(cell.left() + 1, cell.center().y()).rgb(), QColor(Qt::white).rgb());
    // Shown again: the colour is back while it is current.
    w->findChild<NdtGraphs *>()->gridTemplate_MouseUp(1);
    QApplication::processEvents();
    EXPECT_EQ(picture().pixelColor(cell.left() + 4, cell.top() + 4).rgb(), trace.rgb());
    EXPECT_TRUE(picture().save(QStringLiteral(ORVO_TEST_ARTIFACTS "/template-grid-current-cell.png")));
}

} // namespace
