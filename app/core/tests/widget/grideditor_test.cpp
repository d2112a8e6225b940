/*
 * Checks when the shared grid editor opens, commits, cancels and moves, with a line edit or a list
 * placed over the current cell. Tests send real key, mouse and focus events; the fixture's hooks
 * record each commit and cell change together with where the grid stood at that moment. That shows
 * the order the code must keep: commit first, while the edited cell is still current, then move.
 * Many tests run twice, with and without committing on loss of focus, as leaving the cell or
 * scrolling must commit in either mode. The last tests check the key code translation without the
 * fixture.
 */
#include "ui/grideditor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

namespace {

using Reason = GridEditor::CommitReason;

// A snapshot taken inside the commit hook. Reading the grid after the event would be too late,
// since the current cell has moved by then.
struct Commit {
    int row, col;
    QString text;
    Reason reason;
    int currentRow, currentCol; // where the grid stood when the commit ran
    bool editCellSelected;      // the edited cell still selected then
    QWidget *editor;
};

// Fixture around one grid, one line edit and a button that serves as another place for the focus.
// The window is the parent of these widgets and deletes them. It has no SetUp, so each test must
// call build before anything else.
class GridEditorTest : public ::testing::Test
{
protected:
    // Takes the mode as an argument because the options are handed over when GridEditor is
    // constructed.
    void build(bool commitOnFocusLoss)
    {
        window = std::make_unique<QWidget>();
        window->resize(520, 320);
        grid = new QTableWidget(8, 5, window.get());
        // The height is too small for eight rows, which gives the vertical scroll bar the range
        // that the scrolling test needs.
        grid->setGeometry(10, 10, 420, 150);
        for (int r = 0; r < grid->rowCount(); ++r)
            for (int c = 0; c < grid->columnCount(); ++c)
                grid->setItem(r, c, new QTableWidgetItem(QStringLiteral("r%1c%2").arg(r).arg(c)));
        edit = new QLineEdit(window.get());
        ok = new QPushButton(QStringLiteral("OK"), window.get());
        ok->setGeometry(10, 200, 80, 30);

        GridEditor::Options o;
        o.fixedRows = 1;
        o.fixedCols = 1;
        o.commitOnFocusLoss = commitOnFocusLoss;
        editor = new GridEditor(grid, edit, o);
        editor->setCommitHook([this](const GridEditor::Commit &c) {
            const QTableWidgetItem *it = grid->item(c.row, c.col);
            // Row and column come from the commit itself, the current cell from the grid, so a
            // test can see whether the grid had moved before the commit. The item may be missing,
            // hence the null check before isSelected.
            commits.push_back({c.row, c.col, c.text, c.reason, grid->currentRow(), grid->currentColumn(),
                               it && it->isSelected(), c.editor});
        });
        editor->setLeaveCellHook([this](int row, int col) {
            leaves.push_back({row, col});
            leaveCurrent.push_back({grid->currentRow(), grid->currentColumn()});
        });
        // Typing on the grid opens the line edit; this is how open() gets its first character into
        // the box.
        editor->setGridKeyPressHook([this](std::int16_t &code) { ShowGridEditor(*grid, *edit, code); });
        // As the grid windows do: the shared handling first, then Enter moves one column on.
        editor->setKeyDownHook([this](QWidget *which, std::int16_t &key, int shift) {
            // Keys from a list editor pass through this hook too, but the line edit's handling
            // does not apply to them.
            if (which != edit)
                return;
            GridEditKeyDown(*grid, *edit, key, shift);
            // Recorded after GridEditKeyDown may have changed the code, so a Tab shows up here as
            // Enter.
            keys.push_back({key, shift});
            // Runs for Tab as well, since the call above turned it into Enter. In the last column
            // the cell stays where it is.
            if (key == GridKey::Enter && grid->currentColumn() < grid->columnCount() - 1)
                grid->setCurrentCell(grid->currentRow(), grid->currentColumn() + 1);
        });

        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        grid->setCurrentCell(1, 1);
        grid->setFocus();
        // Placing the current cell can itself run the hooks; the records are emptied so that a
        // test sees only its own events.
        commits.clear();
        leaves.clear();
        leaveCurrent.clear();
    }

    // Types the text as a user would: the first character goes to the grid and opens the box, the
    // rest goes to the box. For "7.5" the grid gets "7" and the line edit gets ".5". The keys are
    // then cleared, so the record starts with the key the test sends next.
    void open(const char *typed)
    {
        QTest::keyClicks(grid, QString::fromLatin1(typed).left(1));
        ASSERT_TRUE(editor->isEditing());
        QTest::keyClicks(edit, QString::fromLatin1(typed).mid(1));
        keys.clear();
    }

    // The key codes the window's handler saw, without the modifier keys themselves.
    std::vector<std::pair<int, int>> keysSeen() const
    {
        std::vector<std::pair<int, int>> out;
        // 16, 17 and 18 are the codes of Shift, Ctrl and Alt. QTest presses them as keys of their
        // own when a click carries modifiers.
        for (const auto &k : keys)
            if (k.first != 16 && k.first != 17 && k.first != 18)
                out.push_back(k);
        return out;
    }

    std::unique_ptr<QWidget> window;
    QTableWidget *grid = nullptr;
    QLineEdit *edit = nullptr;
    QPushButton *ok = nullptr;
    GridEditor *editor = nullptr;
    std::vector<Commit> commits;
    std::vector<std::pair<int, int>> leaves;
    std::vector<std::pair<int, int>> leaveCurrent;
    std::vector<std::pair<int, int>> keys;
};

TEST_F(GridEditorTest, PrintableCharacterStartsTheBoxWithIt)
{
    build(true);
    QTest::keyClicks(grid, QStringLiteral("A"));
    ASSERT_TRUE(editor->isEditing());
    EXPECT_EQ(edit->text(), QStringLiteral("A"));
    EXPECT_EQ(edit->cursorPosition(), 1);
    EXPECT_TRUE(edit->hasFocus());
    // Over the cell, 8 twips (one pixel here) smaller.
    const QRect cell = grid->visualRect(grid->model()->index(1, 1));
    // The line edit is a child of the window, so the cell's corner is mapped from viewport to
    // window coordinates.
    const QPoint at = grid->viewport()->mapTo(window.get(), cell.topLeft());
    EXPECT_EQ(edit->geometry(), QRect(at, QSize(cell.width() - 1, cell.height() - 1)));
    EXPECT_TRUE(commits.empty());
}

TEST_F(GridEditorTest, ControlCodesStartTheBoxWithTheCellText)
{
    build(true);
    // Enter, space and Backspace open the box with the cell's text rather than a typed character,
    // and put the cursor behind its four characters. Cancelling closes the box, so the next code
    // starts from the same state.
    for (std::int16_t code : {std::int16_t(13), std::int16_t(32), std::int16_t(8)}) {
        ShowGridEditor(*grid, *edit, code);
        EXPECT_EQ(edit->text(), QStringLiteral("r1c1"));
        EXPECT_EQ(edit->cursorPosition(), 4);
        editor->cancel();
    }
    // The same result by way of a real key event and the key press hook.
    QTest::keyClick(grid, Qt::Key_Return);
    EXPECT_EQ(edit->text(), QStringLiteral("r1c1"));
    EXPECT_TRUE(commits.empty());
}

// The parameter is passed on to build: true commits when the focus leaves, false does not.
class GridEditorFocusModes : public GridEditorTest, public ::testing::WithParamInterface<bool> {};

TEST_P(GridEditorFocusModes, TabComesBackAsEnterAndCommitsOnceBeforeMoving)
{
    const bool onFocusLoss = GetParam();
    build(onFocusLoss);
    open("7.5");
    QTest::keyClick(edit, Qt::Key_Tab);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].first, GridKey::Enter);
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(commits[0].text, QStringLiteral("7.5"));
    EXPECT_EQ(commits[0].row, 1);
    EXPECT_EQ(commits[0].col, 1);
    // The path differs by mode. With true, the focus going back to the grid commits before the
    // hook moves the cell; with false, the move to column 2 commits. Either way only one commit
    // may follow, with column 1 still current.
    EXPECT_EQ(commits[0].reason, onFocusLoss ? Reason::FocusLost : Reason::LeaveCell);
    EXPECT_EQ(commits[0].currentCol, 1); // committed while the cell was still current
    EXPECT_TRUE(commits[0].editCellSelected);
    EXPECT_EQ(grid->currentColumn(), 2);
    EXPECT_FALSE(editor->isEditing());
    EXPECT_TRUE(grid->hasFocus());
}

TEST_P(GridEditorFocusModes, EnterCommitsOnce)
{
    build(GetParam());
    open("x");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(keys.at(0).first, GridKey::Enter);
    EXPECT_EQ(commits.size(), 1u);
    // Moves on with the box already closed: the finished edit must not be committed again.
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(commits.size(), 1u);
}

TEST_P(GridEditorFocusModes, EscapeNeverCommits)
{
    build(GetParam());
    open("99");
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_FALSE(editor->isEditing());
    EXPECT_TRUE(grid->hasFocus());
    // Leaving the cell and scrolling would both commit an open edit. After Escape neither may do
    // so, which shows the edit was dropped and not merely hidden.
    QTest::keyClick(grid, Qt::Key_Down);
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    EXPECT_TRUE(commits.empty());
    EXPECT_EQ(grid->item(1, 1)->text(), QStringLiteral("r1c1"));
}

TEST_P(GridEditorFocusModes, DownMovesOneRowAfterCommittingTheCell)
{
    build(GetParam());
    grid->setCurrentCell(2, 3);
    commits.clear();
    open("5");
    QTest::keyClick(edit, Qt::Key_Down);
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(commits[0].row, 2);
    // Row 2 is still current in the commit and row 3 only afterwards: a hook that reads the
    // current row must find the edited one.
    EXPECT_EQ(commits[0].currentRow, 2);
    EXPECT_EQ(grid->currentRow(), 3);
    EXPECT_EQ(keys.at(0).first, GridKey::Down);
}

TEST_P(GridEditorFocusModes, UpAndDownStopAtTheDataRows)
{
    build(GetParam());
    open("1");
    // Row 0 is fixed, so row 1 is the upper limit.
    QTest::keyClick(edit, Qt::Key_Up); // first data row: stays
    EXPECT_EQ(grid->currentRow(), 1);
    grid->setCurrentCell(grid->rowCount() - 1, 1);
    // The jump to the last row may have committed the first edit; only the second one counts
    // below.
    commits.clear();
    open("2");
    QTest::keyClick(edit, Qt::Key_Down); // last row: stays
    EXPECT_EQ(grid->currentRow(), grid->rowCount() - 1);
    // Without a move the edit is committed only when the focus leaves counts.
    EXPECT_EQ(commits.size(), GetParam() ? 1u : 0u);
}

TEST_P(GridEditorFocusModes, ClickOnAnotherCellReportsLeavingBeforeTheMove)
{
    build(GetParam());
    open("3");
    const QRect target = grid->visualRect(grid->model()->index(3, 2));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, target.center());
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(commits[0].currentRow, 1);
    EXPECT_EQ(commits[0].currentCol, 1);
    EXPECT_TRUE(commits[0].editCellSelected);
    ASSERT_EQ(leaves.size(), 1u);
    // The leave hook runs before the move as well: the cell it names and the current cell are both
    // (1, 1), although the click was on (3, 2).
    EXPECT_EQ(leaves[0], std::make_pair(1, 1));
    EXPECT_EQ(leaveCurrent[0], std::make_pair(1, 1));
    EXPECT_EQ(grid->currentRow(), 3);
    EXPECT_EQ(grid->currentColumn(), 2);
}

TEST_P(GridEditorFocusModes, ScrollingCommits)
{
    build(GetParam());
    open("4");
    ASSERT_GT(grid->verticalScrollBar()->maximum(), 0);
    grid->verticalScrollBar()->setValue(1);
    ASSERT_EQ(commits.size(), 1u);
    // The reason is Scroll in both modes, so closing the box must not be reported as a loss of
    // focus first. The second scroll finds no open editor and adds nothing.
    EXPECT_EQ(commits[0].reason, Reason::Scroll);
    grid->verticalScrollBar()->setValue(2);
    EXPECT_EQ(commits.size(), 1u);
}

TEST_P(GridEditorFocusModes, FocusToAnotherControlCommitsOnlyWhereAsked)
{
    const bool onFocusLoss = GetParam();
    build(onFocusLoss);
    open("6");
    QTest::mouseClick(ok, Qt::LeftButton);
    // Set explicitly, because on some platforms a click alone does not give a button the focus.
    ok->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(commits.size(), onFocusLoss ? 1u : 0u);
    EXPECT_EQ(editor->isEditing(), !onFocusLoss);
    if (onFocusLoss) {
        EXPECT_EQ(commits[0].reason, Reason::FocusLost);
    }
}

// Bool() supplies false and true, so each test of this group runs in both modes.
INSTANTIATE_TEST_SUITE_P(CommitOnFocusLoss, GridEditorFocusModes, ::testing::Bool());

TEST_F(GridEditorTest, BacktabCountsAsShiftTab)
{
    build(true);
    open("8");
    QTest::keyClick(edit, Qt::Key_Backtab, Qt::ShiftModifier);
    const auto seen = keysSeen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, GridKey::Enter);
    // The code becomes Enter, but the shift state survives. It is all that lets a window's handler
    // tell Shift+Tab from Tab.
    EXPECT_EQ(seen[0].second & kShiftMask, kShiftMask);
    EXPECT_EQ(commits.size(), 1u);
}

TEST_F(GridEditorTest, BorrowedFocusIsNotALoss)
{
    build(true);
    struct Case {
        Qt::FocusReason reason;
        bool commits;
    } cases[] = {{Qt::ActiveWindowFocusReason, false}, {Qt::PopupFocusReason, false},
                 {Qt::MenuBarFocusReason, false},      {Qt::MouseFocusReason, true},
                 {Qt::TabFocusReason, true},           {Qt::OtherFocusReason, true}};
    for (const Case &c : cases) {
        commits.clear();
        std::int16_t code = 'z';
        ShowGridEditor(*grid, *edit, code);
        // The event is sent straight to the line edit without moving the real focus, so its reason
        // is the only thing that varies. Window changes, popups and menus give the focus back
        // later and must not commit; mouse, Tab and other reasons must.
        QFocusEvent out(QEvent::FocusOut, c.reason);
        QApplication::sendEvent(edit, &out);
        EXPECT_EQ(commits.size(), c.commits ? 1u : 0u) << c.reason;
        // Closes the box left open by the reasons that do not commit, so the next case starts
        // afresh.
        editor->cancel();
    }
}

TEST_F(GridEditorTest, MessageBoxDoesNotCommit)
{
    build(true);
    open("11");
    // Has to be scheduled before the message box opens: information() blocks in its own event loop
    // until the box is closed, and the timer fires inside that loop.
    QTimer::singleShot(50, [] {
        if (QWidget *box = QApplication::activeModalWidget())
            box->close();
    });
    QMessageBox::information(window.get(), QStringLiteral("Orvo-NDT"), QStringLiteral("note"));
    EXPECT_TRUE(commits.empty());
    EXPECT_TRUE(editor->isEditing());
    EXPECT_EQ(edit->text(), QStringLiteral("11"));
}

TEST_F(GridEditorTest, PopupMenuDoesNotCommit)
{
    build(true);
    open("12");
    QMenu menu(window.get());
    menu.addAction(QStringLiteral("Copy"));
    menu.popup(window->mapToGlobal(QPoint(50, 50)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    menu.close();
    // Lets the focus events that follow the menu's closing arrive before the checks.
    QTest::qWait(10);
    EXPECT_TRUE(commits.empty());
    EXPECT_TRUE(editor->isEditing());
}

TEST_F(GridEditorTest, WindowDeactivationDoesNotCommit)
{
    build(true);
    open("13");
    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_TRUE(commits.empty());
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // Checked again because coming back changes the focus a second time, and the edit must still
    // be open after it.
    EXPECT_TRUE(commits.empty());
    EXPECT_TRUE(editor->isEditing());
}

TEST_F(GridEditorTest, FixedCellsAreNeverEditedNorCurrent)
{
    build(true);
    // Mouse and keys stop at the data cells.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(0, 2)).center());
    QTest::keyClick(grid, Qt::Key_Up);
    QTest::keyClick(grid, Qt::Key_Left);
    EXPECT_EQ(grid->currentRow(), 1);
    EXPECT_EQ(grid->currentColumn(), 1);
    EXPECT_FALSE(grid->tabKeyNavigation()); // Tab leaves the grid instead of moving the cell
    // A move made by code is corrected too, not only mouse and keyboard: the current row stays out
    // of the fixed row.
    grid->setCurrentCell(0, 3);
    EXPECT_EQ(grid->currentRow(), 1);
    EXPECT_EQ(grid->item(0, 2)->text(), QStringLiteral("r0c2"));
    EXPECT_FALSE(grid->item(0, 2)->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(grid->item(4, 0)->flags() & Qt::ItemIsSelectable);
    EXPECT_TRUE(grid->item(4, 1)->flags() & Qt::ItemIsEnabled);
    // No editor of Qt's own on a double click.
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(2, 2)).center());
    EXPECT_FALSE(grid->isPersistentEditorOpen(grid->currentItem()));
    EXPECT_EQ(grid->viewport()->findChildren<QLineEdit *>().size(), 0);
    // Rows and items added later get the same treatment.
    grid->setRowCount(10);
    // setRowCount alone would leave the new cells without items. The editor has to create them in
    // the fixed column, as the flags that bar editing belong to an item.
    ASSERT_TRUE(grid->item(9, 0));
    EXPECT_FALSE(grid->item(9, 0)->flags() & Qt::ItemIsEditable);
    // A new QTableWidgetItem is editable by default, so the flags must be taken away again when an
    // item is replaced, with its text left as it is.
    grid->setItem(0, 4, new QTableWidgetItem(QStringLiteral("Units")));
    EXPECT_FALSE(grid->item(0, 4)->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(grid->item(0, 4)->text(), QStringLiteral("Units"));
}

TEST_F(GridEditorTest, CommitHookMovingTheCellDoesNotCommitTwice)
{
    build(true);
    // Replaces the fixture's hook with one that moves the current cell during the commit, as a
    // redraw may. Each move would be a reason to commit, so the edit must already count as
    // finished when the hook runs. The zeros are fillers that nothing checks.
    editor->setCommitHook([this](const GridEditor::Commit &c) {
        commits.push_back({0, 0, c.text, Reason::Explicit, 0, 0, false, c.editor});
        grid->setCurrentCell(4, 4); // redraws that make other cells current
        grid->setCurrentCell(1, 1);
    });
    open("21");
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(commits.size(), 1u);
    // The hook returned to row 1, and the Down key then still moves exactly one row on.
    EXPECT_EQ(grid->currentRow(), 2);
}

TEST_F(GridEditorTest, ListEditorCommitsOnTheSameOccasions)
{
    build(true);
    auto *list = new QComboBox(window.get());
    list->addItems({QStringLiteral("Trigger"), QStringLiteral("Response"), QStringLiteral("Unused")});
    // Registers the list as a further editor and hides it until it is needed.
    editor->addEditor(list);
    EXPECT_TRUE(list->isHidden());
    grid->setCurrentCell(2, 1);
    // The list is placed, shown and given the focus by hand; from then on the editor must treat it
    // as the open one.
    placeOverCurrentCell(*grid, *list);
    list->show();
    list->setFocus();
    EXPECT_TRUE(editor->isEditing());
    EXPECT_EQ(editor->openEditor(), list);
    // Its own drop-down borrows the focus only.
    list->showPopup();
    QTest::qWait(10);
    list->hidePopup();
    QTest::qWait(10);
    EXPECT_TRUE(commits.empty());
    list->setCurrentIndex(1);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(4, 3)).center());
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(commits[0].editor, list);
    EXPECT_EQ(commits[0].text, QStringLiteral("Response"));
    EXPECT_EQ(commits[0].row, 2);
    // The click was on row 4, yet row 2 is still current when the list's choice is committed, as
    // with the line edit.
    EXPECT_EQ(commits[0].currentRow, 2);
    EXPECT_TRUE(list->isHidden());
}

// GridEditKeyDown works on a bare grid and line edit with no GridEditor attached. Period is turned
// into Delete and Tab into Enter, and Enter, 65 and 0 stay as they are.
TEST(GridEditKeyDownCodes, PeriodAndOtherKeys)
{
    QTableWidget grid(3, 3);
    QLineEdit edit;
    struct Case {
        std::int16_t in, out;
    } cases[] = {{GridKey::Period, GridKey::Delete}, {65, 65}, {GridKey::Tab, GridKey::Enter},
                 {GridKey::Enter, GridKey::Enter}, {0, 0}};
    for (const Case &c : cases) {
        std::int16_t k = c.in;
        GridEditKeyDown(grid, edit, k, 0);
        EXPECT_EQ(k, c.out) << c.in;
    }
}

// Codes name keys, not characters: 5 gives 53 and F1 gives 112. The shift state adds 1 for Shift,
// 2 for Ctrl and 4 for Alt, so Shift with Alt is 5, while the keypad flag adds nothing. Backtab
// becomes Tab with Shift set even when the event carries no modifier.
TEST(GridKeyCodes, QtKeysMapToClassicCodes)
{
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        std::int16_t code;
        int shift;
    } cases[] = {{Qt::Key_Tab, {}, 9, 0},        {Qt::Key_Backtab, Qt::ShiftModifier, 9, 1},
                 {Qt::Key_Backtab, {}, 9, 1},    {Qt::Key_Return, {}, 13, 0},
                 {Qt::Key_Enter, Qt::KeypadModifier, 13, 0}, {Qt::Key_Escape, {}, 27, 0},
                 {Qt::Key_Up, {}, 38, 0},        {Qt::Key_Down, Qt::ControlModifier, 40, 2},
                 {Qt::Key_Period, {}, 190, 0},   {Qt::Key_A, Qt::ShiftModifier | Qt::AltModifier, 65, 5},
                 {Qt::Key_5, {}, 53, 0},         {Qt::Key_F1, {}, 112, 0}};
    for (const Case &c : cases) {
        QKeyEvent e(QEvent::KeyPress, c.key, c.mods);
        EXPECT_EQ(classicKeyCode(e), c.code) << c.key;
        EXPECT_EQ(classicShiftState(e), c.shift) << c.key;
    }
}

} // namespace
