// Clicks, typed keys, cell pictures and the list editor of the grids' shared editor.
#include "ui/grideditor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// A 13 x 13 box with a dark border, as the windows' check boxes are.
QPixmap boxPicture()
{
    QPixmap pm(13, 13);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setPen(QColor(0x40, 0x40, 0x40));
    // A one-pixel pen draws a rectangle of width 12 over columns 0 to 12, so the border fills the
    // outermost pixels of the 13-pixel picture. The centring test samples exactly those columns.
    p.drawRect(0, 0, 12, 12);
    return pm;
}

// Fixture with a 6 x 5 grid in an active dialog, where row 0 and column 0 serve as headings. The
// hooks only record what the grid's editor reports, so a test drives the widgets with QTest events
// and then compares the recorded lists. The dialog is the parent of the grid, the line edit, the
// button and the list, and deletes them; the raw pointers below do not own them.
class GridClicks : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dialog = std::make_unique<QDialog>();
        dialog->resize(560, 320);
        grid = new QTableWidget(6, 5, dialog.get());
        grid->setGeometry(10, 10, 500, 200);
        for (int c = 0; c < 5; ++c)
            grid->setColumnWidth(c, 80);
        for (int r = 0; r < 6; ++r) {
            grid->setRowHeight(r, 23);
            for (int c = 0; c < 5; ++c)
                grid->setItem(r, c, new QTableWidgetItem(QStringLiteral("r%1c%2").arg(r).arg(c)));
        }
        edit = new QLineEdit(dialog.get());
        ok = new QPushButton(QStringLiteral("&OK"), dialog.get());
        ok->setGeometry(10, 260, 80, 30);
        ok->setDefault(true); // Enter on the grid must still never press it
        QObject::connect(ok, &QPushButton::clicked, [this] { ++okPresses; });
        list = new QComboBox(dialog.get());
        list->addItems({QStringLiteral("Trigger"), QStringLiteral("Response"), QStringLiteral("Unused")});

        GridEditor::Options o;
        o.commitOnFocusLoss = true;
        editor = new GridEditor(grid, edit, o);
        editor->addEditor(list);
        editor->setClickHook([this](const GridEditor::Click &c) {
            clicks.push_back(c);
            // A toggle cell, as the windows have them.
            if (c.col == 4)
                toggles++;
        });
        editor->setDoubleClickHook([this](const GridEditor::Click &c) { doubleClicks.push_back(c); });
        editor->setGridKeyPressHook([this](std::int16_t &code) { typed.push_back(code); });
        editor->setCommitHook([this](const GridEditor::Commit &c) { commits.push_back(c); });
        // List keys are recorded with their code unchanged. The codes 16, 17 and 18 are Shift,
        // Ctrl and Alt themselves; QTest sends a separate Shift press for a shifted key, which
        // would otherwise add an extra entry to the list.
        editor->setKeyDownHook([this](QWidget *which, std::int16_t &key, int shift) {
            if (which == list && key != 16 && key != 17 && key != 18)
                listKeys.push_back({key, shift});
            else
                GridEditKeyDown(*grid, *edit, key, shift);
        });

        dialog->show();
        dialog->activateWindow();
        // Focus takes effect only in an active window, so the wait has to come before setFocus and
        // before the tests that check hasFocus.
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
        grid->setCurrentCell(1, 1);
        grid->setFocus();
    }

    // The result is in viewport coordinates, so the mouse events must be sent to the viewport and
    // not to the grid, whose frame would shift them.
    QPoint centre(int row, int col) const { return grid->visualRect(grid->model()->index(row, col)).center(); }

    std::unique_ptr<QDialog> dialog;
    QTableWidget *grid = nullptr;
    QLineEdit *edit = nullptr;
    QPushButton *ok = nullptr;
    QComboBox *list = nullptr;
    GridEditor *editor = nullptr;
    std::vector<GridEditor::Click> clicks;
    std::vector<GridEditor::Click> doubleClicks;
    std::vector<std::int16_t> typed;
    std::vector<GridEditor::Commit> commits;
    // Pairs of key code and shift state, in the order the list editor's keys arrived.
    std::vector<std::pair<int, int>> listKeys;
    // Counts clicks on column 4, which stands for a check-box column: an extra click there would
    // switch the box back.
    int toggles = 0;
    int okPresses = 0;
};

TEST_F(GridClicks, ADragUpwardsKeepsThePressCellCurrentAndReportsTheEnd)
{
    QWidget *vp = grid->viewport();
    // Press on row 4, release on row 2: one click is reported with row 4 as its start and row 2 as
    // its end. A plain table would make the cell under the pointer current during the drag; here
    // the pressed cell stays current while the selection follows the mouse.
    QTest::mousePress(vp, Qt::LeftButton, {}, centre(4, 2));
    QTest::mouseMove(vp, centre(3, 2));
    QTest::mouseMove(vp, centre(2, 2));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, centre(2, 2));
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].row, 4);
    EXPECT_EQ(clicks[0].col, 2);
    EXPECT_EQ(clicks[0].endRow, 2);
    EXPECT_EQ(clicks[0].endCol, 2);
    EXPECT_TRUE(clicks[0].spansOneColumn());
    EXPECT_TRUE(clicks[0].upwards());
    EXPECT_EQ(grid->currentRow(), 4);
    EXPECT_EQ(grid->currentColumn(), 2);
    // The selection still reaches the end of the drag.
    EXPECT_TRUE(grid->item(2, 2)->isSelected());
    EXPECT_TRUE(grid->item(4, 2)->isSelected());
}

TEST_F(GridClicks, TheTableStillReportsItsCurrentCell)
{
    // Guards the table's own signals: the editor's control over the current cell must not swallow
    // them. One move made by code and one made by a click each have to arrive exactly once and in
    // order.
    std::vector<std::pair<int, int>> entered;
    int selections = 0;
    QObject::connect(grid, &QTableWidget::currentCellChanged,
                     [&](int row, int col, int, int) { entered.push_back({row, col}); });
    QObject::connect(grid, &QTableWidget::itemSelectionChanged, [&] { ++selections; });
    grid->setCurrentCell(3, 2);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centre(4, 4));
    EXPECT_EQ(entered, (std::vector<std::pair<int, int>>{{3, 2}, {4, 4}}));
    EXPECT_GT(selections, 0);
}

TEST_F(GridClicks, ADragAcrossColumnsSaysSo)
{
    QWidget *vp = grid->viewport();
    // From (2, 1) to (3, 3) the column changes, so spansOneColumn is false, and the end row is
    // below the start, so upwards is false. The pressed cell is still the one that stays current.
    QTest::mousePress(vp, Qt::LeftButton, {}, centre(2, 1));
    QTest::mouseMove(vp, centre(3, 3));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, centre(3, 3));
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_FALSE(clicks[0].spansOneColumn());
    EXPECT_FALSE(clicks[0].upwards());
    EXPECT_EQ(grid->currentRow(), 2);
    EXPECT_EQ(grid->currentColumn(), 1);
}

TEST_F(GridClicks, ADoubleClickIsOneClickAndOneDoubleClick)
{
    // The second press arrives as a double click, or as a press followed by one.
    for (bool secondPress : {false, true}) {
        // Both event sequences run on the same fixture, so the records of the first have to be
        // dropped before the second.
        clicks.clear();
        doubleClicks.clear();
        toggles = 0;
        QWidget *vp = grid->viewport();
        const QPoint at = centre(3, 4);
        QTest::mousePress(vp, Qt::LeftButton, {}, at);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, at);
        if (secondPress)
            QTest::mousePress(vp, Qt::LeftButton, {}, at);
        QTest::mouseDClick(vp, Qt::LeftButton, {}, at);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, at);
        EXPECT_EQ(clicks.size(), 1u) << secondPress;
        ASSERT_EQ(doubleClicks.size(), 1u) << secondPress;
        EXPECT_EQ(doubleClicks[0].row, 3);
        EXPECT_EQ(doubleClicks[0].col, 4);
        // Two toggles would leave a check box as it was before the double click, hence exactly one
        // for either sequence.
        EXPECT_EQ(toggles, 1) << secondPress;
    }
}

TEST_F(GridClicks, AHeadingClickChangesNothing)
{
    // Covers a cell of the heading row, a cell of the heading column and a double click on a
    // heading. The current cell must stay at (1, 1), where SetUp put it.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centre(0, 3));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centre(3, 0));
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, centre(0, 2));
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, centre(0, 2));
    EXPECT_TRUE(clicks.empty());
    EXPECT_TRUE(doubleClicks.empty());
    EXPECT_EQ(grid->currentRow(), 1);
    EXPECT_EQ(grid->currentColumn(), 1);
}

TEST_F(GridClicks, TypedKeysReachTheHookAndNothingElse)
{
    QTest::keyClick(grid, Qt::Key_A);
    QTest::keyClick(grid, Qt::Key_Return);
    QTest::keyClick(grid, Qt::Key_Escape);
    QTest::keyClick(grid, Qt::Key_Backspace);
    QTest::keyClick(grid, Qt::Key_R); // no keyboard search onto "r..." cells
    // The hook gets character codes, not key codes: the unshifted A key arrives as 'a' (97), not
    // 65. Enter, Esc and Backspace arrive as 13, 27 and 8.
    EXPECT_EQ(typed, (std::vector<std::int16_t>{'a', 13, 27, 8, 'r'}));
    EXPECT_EQ(grid->currentRow(), 1);
    EXPECT_EQ(grid->currentColumn(), 1);
    EXPECT_TRUE(dialog->isVisible()) << "Esc closed the dialog";
    EXPECT_EQ(okPresses, 0) << "Enter pressed the default button";
    // Arrow keys still move the current cell, Tab leaves the grid.
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(grid->currentRow(), 2);
    QTest::keyClick(grid, Qt::Key_Tab);
    EXPECT_FALSE(grid->hasFocus());
}

TEST_F(GridClicks, WritingCellsNeverMovesTheCurrentCell)
{
    grid->setCurrentCell(3, 2);
    // takeItem passes ownership to the caller, hence the delete. The cell now has no item at all,
    // so setCellText has to create one for the checks below to find.
    delete grid->takeItem(3, 2);
    setCellText(*grid, 3, 2, QStringLiteral("new"));
    setCellText(*grid, 4, 3, QStringLiteral("other"));
    setCellPicture(*grid, 3, 4, boxPicture());
    // The colour value holds red in its lowest byte, the reverse of Qt's RGB order: 0x0000FF must
    // come out as QColor(255, 0, 0), not as blue.
    setCellBackground(*grid, 3, 2, 0x0000FF);
    setCellAlignment(*grid, 3, 2, Qt::AlignRight | Qt::AlignVCenter);
    EXPECT_EQ(grid->currentRow(), 3);
    EXPECT_EQ(grid->currentColumn(), 2);
    EXPECT_EQ(cellText(*grid, 3, 2), QStringLiteral("new"));
    EXPECT_EQ(grid->item(3, 2)->background().color(), QColor(255, 0, 0));
}

TEST_F(GridClicks, CellPicturesAreDrawnCentred)
{
    // Empties the data cells so that no text can darken the sampled pixels, then moves the current
    // cell to (1, 1), away from the picture's cell and its neighbours.
    for (int r = 1; r < 6; ++r)
        for (int c = 1; c < 5; ++c)
            setCellText(*grid, r, c, QString());
    grid->clearSelection();
    grid->setCurrentCell(1, 1);
    setCellPicture(*grid, 3, 4, boxPicture());
    EXPECT_FALSE(cellPicture(*grid, 3, 4).isNull());
    const QImage shot = grid->viewport()->grab().toImage();
    const QRect cell = grid->visualRect(grid->model()->index(3, 4));
    // The box's border stands 6 pixels left and right of the cell's centre.
    const int left = cell.x() + (cell.width() - 13) / 2;
    // Same centring as for the left edge: in a cell 79 pixels wide the box starts (79 - 13) / 2 =
    // 33 pixels in. Row top + 6 is the box's middle row, so the samples there hit its left border,
    // its right border at left + 12, and the blank background 2 pixels outside it.
    const int top = cell.y() + (cell.height() - 13) / 2;
    EXPECT_LT(qGray(shot.pixel(left, top + 6)), 128);
    EXPECT_LT(qGray(shot.pixel(left + 12, top + 6)), 128);
    EXPECT_GT(qGray(shot.pixel(left - 2, top + 6)), 128);
    // A null pixmap takes the picture away again.
    setCellPicture(*grid, 3, 4, QPixmap());
    EXPECT_TRUE(cellPicture(*grid, 3, 4).isNull());
}

TEST_F(GridClicks, TheListEditorSitsOnTheCellAndKeepsTabForItsHandler)
{
    grid->setCurrentCell(2, 3);
    list->setCurrentIndex(1);
    ShowListEditor(*grid, *list);
    const QRect cell = grid->visualRect(grid->currentIndex());
    // The list is a child of the dialog, not of the viewport, so the cell's corner is carried over
    // through global coordinates before the positions are compared.
    const QPoint at = dialog->mapFromGlobal(grid->viewport()->mapToGlobal(cell.topLeft()));
    EXPECT_EQ(list->pos(), at);
    // The list is 8 twips narrower than the cell, and the division drops the fraction: for 79
    // pixels, (1185 - 8) / 15 = 78.47 becomes 78, one pixel less.
    EXPECT_EQ(list->width(), (cell.width() * 15 - 8) / 15);
    EXPECT_TRUE(list->hasFocus());

    QTest::keyClick(list, Qt::Key_Tab);
    EXPECT_TRUE(list->hasFocus()) << "Tab walked the dialog's focus chain";
    QTest::keyClick(list, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(list->hasFocus());
    // Tab and Shift+Tab both arrive as code 9; only the shift state tells them apart.
    EXPECT_EQ(listKeys, (std::vector<std::pair<int, int>>{{9, 0}, {9, kShiftMask}}));
    EXPECT_TRUE(commits.empty());

    // Its own drop-down does not commit; leaving the cell does, once.
    list->showPopup();
    QTest::qWait(10);
    list->hidePopup();
    QTest::qWait(10);
    EXPECT_TRUE(commits.empty());
    grid->setFocus();
    // The focus has already left the list, so this move is a second occasion to commit. Only one
    // commit may result, and it names the edited cell (2, 3), not the new one.
    grid->setCurrentCell(3, 3);
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(commits[0].text, QStringLiteral("Response"));
    EXPECT_EQ(commits[0].row, 2);
    EXPECT_EQ(commits[0].col, 3);
}

} // namespace
