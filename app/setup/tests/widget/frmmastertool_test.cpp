// The template editor over the real template files: fail slot 3 of the project's ".n02".
#include "config_fixture.h"

#include "filelayer.h"
#include "frmmastertool.h"
#include "setupwindows.h"
#include "templatefile.h"

#include <QCoreApplication>

#include <cerrno>

namespace {

// Byte positions (from 0) of fail slot 3's record in the template file.
constexpr int kRecord = 128;
// Takes 32 bytes, 136 to 167. The delete test checks the fields from byte 128 up to byte 191 and
// leaves no gap, so a shift in one position moves all the ones behind it.
constexpr int kSerial = 136;
// Four bytes with the lowest first: the colour 0x0000FF is expected in the file as ff 00 00 00.
constexpr int kColour = 184;
constexpr int kVisible = 188;

// A message service whose colour dialog deactivates the editor while it is open, as a real
// modal dialog does.
class DeactivatingColours : public FakeMessageService
{
  public:
    // Stays null until a test has its editor open; with null this behaves like the plain fake.
    QWidget *window = nullptr;
    std::optional<qint32> chooseColor(qint32 initial, const QString &title) override
    {
        // sendEvent runs the handler before it returns, so the editor has already seen the
        // deactivation when the colour is handed back. The matching activation is not sent here;
        // the test sends it itself.
        if (window) {
            QEvent off(QEvent::WindowDeactivate);
            QCoreApplication::sendEvent(window, &off);
        }
        return FakeMessageService::chooseColor(initial, title);
    }
};

class MasterToolTest : public ConfigTest
{
  protected:
    // The order matters: the template files must exist before WriteTemplateInfo, and set and slot
    // must be chosen before it, because the call takes only the state. The windows are made last,
    // when memory and file agree.
    void SetUp() override
    {
        ConfigTest::SetUp();
        state.UserLevel = 3;
        ASSERT_FALSE(InitTemplateFiles(state).isError());
        // Fail slot 3 filled, as a capture leaves it.
        SelectTemplateSet(state, 1);
        state.TemplateSlot = 3;
        TTemplateInfo &t = state.TemplateInfo(3);
        t.SavedAt = 39146.58834; // 05-Mar-2007 14:07:12
        // The two leading blanks are there on purpose: the grid is expected to show SN-77 without
        // them.
        t.SerialNo = QStringLiteral("  SN-77");
        t.BlockSize = 1024;
        t.AnalysisFreq = 2000.0f;
        t.ChannelStored(2) = BoolYes;
        t.Visible = 0;
        ASSERT_FALSE(WriteTemplateInfo(state).isError());
        // Taken from the slot as set up, so the cancel test can compare against it without knowing
        // the colour's value.
        colourBefore = t.TraceColor;
        windows = std::make_unique<SetupWindows>(state, noPicture);
        windows->setMainWindow(&window);
        // Passes a level change on to the setup windows, as
        // BelowTheManagersLevelItClosesAndStoresNothing needs. It uses the windows pointer, so it
        // must not run after TearDown has reset it.
        window.onUserLevelApplied = [this](std::int16_t level) { windows->userLevelChanged(level); };
    }
    void TearDown() override
    {
        // The windows work on the fixture's state and main window, so they go before the base
        // class tears its part down.
        windows.reset();
        ConfigTest::TearDown();
    }

    // The slot is set before the call to show, which takes the set and slot from the state.
    // Returns null after a recorded but non-fatal failure, so callers assert the pointer before
    // using it. The window is not the caller's to delete.
    frmMasterTool *open(int slot = 3)
    {
        state.TemplateSlot = qint16(slot);
        windows->show(SetupWindow::frmMasterTool, false);
        frmMasterTool *t = windows->masterTool();
        EXPECT_NE(t, nullptr);
        if (t) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(t));
        }
        return t;
    }

    QByteArray failFile() const { return bytes(state.ProjectPath + QStringLiteral(".n02")); }
    // Both ends count: range(b, 136, 167) gives 167 - 136 + 1 = 32 bytes. If the file is too
    // short, mid returns fewer bytes and the comparison fails.
    static QByteArray range(const QByteArray &b, int from, int to) { return b.mid(from, to - from + 1); }

    QString value(frmMasterTool *t, int row) const { return cellText(*t->gridMaster, row, 1); }
    // visualRect gives viewport coordinates, which is why the mouse helpers send their events to
    // the viewport and not to the grid itself.
    static QPoint centre(QTableWidget *g, int r) { return g->visualRect(g->model()->index(r, 1)).center(); }
    static void click(frmMasterTool *t, int row)
    {
        QTest::mouseClick(t->gridMaster->viewport(), Qt::LeftButton, {}, centre(t->gridMaster, row));
    }
    // Qt delivers a real double click as press, release, double click, release. All four are sent
    // so that the grid also goes through the single click that comes first.
    static void doubleClick(frmMasterTool *t, int row)
    {
        QWidget *vp = t->gridMaster->viewport();
        const QPoint at = centre(t->gridMaster, row);
        QTest::mousePress(vp, Qt::LeftButton, {}, at);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, at);
        QTest::mouseDClick(vp, Qt::LeftButton, {}, at);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, at);
    }
    // Types a serial number into the box opened by a double click on row 6, over its text.
    static void typeSerial(frmMasterTool *t, const QString &text)
    {
        doubleClick(t, frmMasterTool::RowSerial);
        ASSERT_TRUE(t->txtLEdit->isVisible());
        t->txtLEdit->selectAll();
        QTest::keyClick(t->txtLEdit, Qt::Key_Delete);
        QTest::keyClicks(t->txtLEdit, text);
    }
    // Stands for the user going to another window and coming back. Both events are needed: an
    // activation alone is how the return from the colour dialog looks in these tests.
    static void reactivate(QWidget *w)
    {
        QEvent off(QEvent::WindowDeactivate);
        QCoreApplication::sendEvent(w, &off);
        QEvent on(QEvent::WindowActivate);
        QCoreApplication::sendEvent(w, &on);
    }
    bool ticked(frmMasterTool *t) const
    {
        // Compared as images, because QPixmap has no equality operator while QImage compares the
        // pixels.
        return cellPicture(*t->gridMaster, frmMasterTool::RowVisible, 1).toImage() ==
               CellPictures::checkBox(true).toImage();
    }

    // Declared before the windows that are built with it, so it is destroyed after them.
    NoPicture noPicture;
    std::unique_ptr<SetupWindows> windows;
    qint32 colourBefore = 0;
};

} // namespace

TEST_F(MasterToolTest, AFilledAndAnEmptySlotShowTheirValuesAndTheCaptionNamesSetAndSlot)
{
    frmMasterTool *t = open(3);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(state.MasterToolOpen, BoolYes);
    EXPECT_EQ(t->windowTitle(), QStringLiteral("Fail Template 3"));
    const QStringList fixed{"Template", "Date/Time", "Fmax (Hz)", "Spec Lines", "Visible", "Trace Color", "Serial No"};
    for (int r = 0; r < frmMasterTool::RowCount; ++r)
        EXPECT_EQ(cellText(*t->gridMaster, r, 0), fixed[r]);
    EXPECT_EQ(value(t, 0), QStringLiteral("Value"));
    // The fraction gives the time: 0.58834 x 86400 = 50832.6 seconds, which is 14 hours, 7 minutes
    // and 12 seconds, with the rest cut off. The whole part, 39146, counts days from 30-Dec-1899.
    EXPECT_EQ(value(t, 1), QStringLiteral("05-Mar-2007 14:07:12"));
    EXPECT_EQ(value(t, 2), QStringLiteral("2000."));
    // The slot stores a block size of 1024, not a line count: 1024 / 2.56 = 400.
    EXPECT_EQ(value(t, 3), QStringLiteral("400"));
    EXPECT_FALSE(ticked(t));
    EXPECT_EQ(value(t, 6), QStringLiteral("SN-77"));
    EXPECT_FALSE(t->cmdApply->isEnabled());
    EXPECT_EQ(t->cmdApply->text(), QStringLiteral("Apply"));
    EXPECT_EQ(t->cmdDelete->toolTip(), QStringLiteral("Erase the Template Data"));
    EXPECT_EQ(t->cmdDelete->size(), QSize(25, 25));
    // Row and column numbers are those of the window: rows 1 to 3 and column 0 are fixed.
    EXPECT_EQ(t->gridMaster->currentRow(), frmMasterTool::RowVisible);
    EXPECT_EQ(t->gridMaster->currentColumn(), 1);
    EXPECT_EQ(t->gridMaster->rowHeight(1), 36);
    EXPECT_EQ(t->gridMaster->rowHeight(2), 21);
    expectTextsFit(*t, QStringLiteral("frmmastertool.png"));

    // Showing it again follows the newly chosen slot: an empty one.
    state.TemplateSlot = 4;
    // The window is already open, so this must refresh the same object; the pointer check below
    // would fail if a second one were made.
    windows->show(SetupWindow::frmMasterTool, false);
    EXPECT_EQ(windows->masterTool(), t);
    EXPECT_EQ(t->windowTitle(), QStringLiteral("Fail Template 4"));
    // A save time of 0 is day zero of the count, so an empty slot shows this date and not a blank.
    EXPECT_EQ(value(t, 1), QStringLiteral("30-Dec-1899 00:00:00"));
    EXPECT_EQ(value(t, 2), QStringLiteral("0."));
    EXPECT_EQ(value(t, 3), QStringLiteral("0"));
    EXPECT_EQ(value(t, 6), QString());
    expectTextsFit(*t, QStringLiteral("frmmastertool-empty.png"));

    SelectTemplateSet(state, 0);
    state.TemplateSlot = 2;
    windows->show(SetupWindow::frmMasterTool, false);
    EXPECT_EQ(t->windowTitle(), QStringLiteral("Pass Template 2"));
}

TEST_F(MasterToolTest, ItStandsUnderTheTemplateGridWithTheRightEdgesLinedUp)
{
    // Top, left, width and height in twips, 15 to the pixel. The window's top is then (3000 +
    // 1890) / 15 = 326 and its right edge (4500 + 1020) / 15 = 368. It must be set before open,
    // which places the window.
    window.geometry[MainArea::TemplateGrid] = {3000, 4500, 1020, 1890};
    frmMasterTool *t = open();
    ASSERT_NE(t, nullptr);
    const QRect outer = t->frameGeometry();
    EXPECT_EQ(outer.top(), (3000 + 1890) / 15);
    // Left plus width is used because QRect::right() is one pixel less than that.
    EXPECT_EQ(outer.left() + outer.width(), (4500 + 1020) / 15);
    // The buttons stand below the grid, Apply with its right edge on the grid's.
    EXPECT_GE(t->cmdApply->y(), t->gridMaster->geometry().bottom());
    EXPECT_EQ(t->cmdApply->geometry().right(), t->gridMaster->geometry().right());
    EXPECT_EQ(t->cmdDelete->y(), t->cmdApply->y());
    EXPECT_LE(t->cmdApply->geometry().bottom(), t->height());
}

TEST_F(MasterToolTest, ALongSerialNumberIsStoredAsItsFirst32Characters)
{
    // 26 letters, 10 digits and 4 more letters make 40 characters; the first 32 end with the digit
    // 5.
    const QString typed = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd");
    frmMasterTool *t = open();
    ASSERT_NE(t, nullptr);
    typeSerial(t, typed);
    // The edit box is still open, as no Enter was pressed, so the click on Apply has to take over
    // its text before storing.
    t->cmdApply->click();
    EXPECT_EQ(range(failFile(), kSerial, kSerial + 31), typed.left(32).toLatin1());
    // The grid shows what was typed until the next reload.
    EXPECT_EQ(value(t, 6), typed);
    EXPECT_EQ(window.calls.filter(QStringLiteral("SetTemplatePlotAttributes")).size(), 1);
    // Reloading replaces the 40 typed characters by the 32 that were stored, which shows that the
    // grid's longer text was not the slot's content.
    reactivate(t);
    EXPECT_EQ(value(t, 6), typed.left(32));
}

TEST_F(MasterToolTest, TogglingVisibleThenApplyStoresOne)
{
    frmMasterTool *t = open();
    ASSERT_NE(t, nullptr);
    click(t, frmMasterTool::RowVisible);
    EXPECT_TRUE(ticked(t));
    EXPECT_TRUE(t->cmdApply->isEnabled());
    t->cmdApply->click();
    // The field is a 32-bit number with the lowest byte first, so 1 is stored as 01 00 00 00.
    EXPECT_EQ(range(failFile(), kVisible, kVisible + 3), QByteArray::fromHex("01000000"));
    EXPECT_EQ(state.TemplateInfo(3).Visible, 1);
}

TEST_F(MasterToolTest, DeleteEmptiesTheSlotButKeepsItsColour)
{
    const QByteArray before = failFile();
    frmMasterTool *t = open();
    ASSERT_NE(t, nullptr);
    // Delete writes at once; no Apply follows.
    t->cmdDelete->click();
    const QByteArray after = failFile();
    EXPECT_EQ(range(after, kColour, kColour + 3), range(before, kColour, kColour + 3));
    EXPECT_EQ(range(after, kRecord, kRecord + 7), QByteArray(8, '\0'));
    // An empty serial number is 32 blanks, not zero bytes, unlike the numeric fields around it.
    EXPECT_EQ(range(after, kSerial, kSerial + 31), QByteArray(32, ' '));
    // The bytes between the serial number and the colour: 136 + 32 = 168, up to 183, just before
    // the colour at 184.
    EXPECT_EQ(range(after, 168, 183), QByteArray(16, '\0'));
    EXPECT_EQ(range(after, kVisible, kVisible + 3), QByteArray(4, '\0'));
    // The grid shows the empty slot at once; the overlays went and the slot's cell follows.
    EXPECT_EQ(value(t, 2), QStringLiteral("0."));
    EXPECT_EQ(value(t, 6), QString());
    EXPECT_EQ(window.overlays.cleared.size(), 2);
    EXPECT_EQ(window.overlays.cleared.front().second, 10 + 5 + 3);
    EXPECT_EQ(window.calls.filter(QStringLiteral("SetTemplatePlotAttributes")).size(), 1);
}

TEST_F(MasterToolTest, ApplyWithNoChangeLeavesTheFileAsItWas)
{
    const QByteArray before = hash(state.ProjectPath + QStringLiteral(".n02"));
    frmMasterTool *t = open();
    ASSERT_NE(t, nullptr);
    click(t, frmMasterTool::RowSerial); // enables Apply, changes nothing
    ASSERT_TRUE(t->cmdApply->isEnabled());
    t->cmdApply->click();
    // Equal hashes show equal content. Whether the file was written again with the same bytes is
    // not tested.
    EXPECT_EQ(hash(state.ProjectPath + QStringLiteral(".n02")), before);
    EXPECT_TRUE(t->cmdApply->isEnabled());
}

TEST_F(MasterToolTest, TwoClicksOnVisibleRestoreItAndADragTogglesNothing)
{
    frmMasterTool *t = open();
    ASSERT_NE(t, nullptr);
    click(t, frmMasterTool::RowVisible);
    EXPECT_TRUE(t->cmdApply->isEnabled());
    // WorkTemplate is the window's own copy of the slot. Clicks change only this copy; the state
    // and the file follow on Apply.
    EXPECT_EQ(t->WorkTemplate.Visible, 1);
    click(t, frmMasterTool::RowVisible);
    EXPECT_EQ(t->WorkTemplate.Visible, 0);
    EXPECT_FALSE(ticked(t));

    // A selection over several rows: no toggle, no colour dialog.
    QWidget *vp = t->gridMaster->viewport();
    // The first drag starts on the Visible row, the second starts on the colour row and ends on
    // Visible, so both the press and the release side are covered. An opened colour dialog would
    // show up in msgs.calls.
    QTest::mousePress(vp, Qt::LeftButton, {}, centre(t->gridMaster, 4));
    QTest::mouseMove(vp, centre(t->gridMaster, 6));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, centre(t->gridMaster, 6));
    QTest::mousePress(vp, Qt::LeftButton, {}, centre(t->gridMaster, 5));
    QTest::mouseMove(vp, centre(t->gridMaster, 4));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, centre(t->gridMaster, 4));
    EXPECT_EQ(t->WorkTemplate.Visible, 0);
    EXPECT_TRUE(msgs.calls.isEmpty());
}

TEST_F(MasterToolTest, AnOddVisibleValueShowsTickedAndTheNextClickHidesIt)
{
    // Changed in memory only, before opening; the window takes its copy from there, not from the
    // file.
    state.TemplateInfo(3).Visible = 7; // as a damaged file may hold it
    frmMasterTool *t = open();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(ticked(t));
    click(t, frmMasterTool::RowVisible);
    // Any value but 0 counts as ticked, so the click turns 7 into 0. Turning it into 1 would leave
    // the box ticked and the click without visible effect.
    EXPECT_EQ(t->WorkTemplate.Visible, 0);
}

TEST_F(MasterToolTest, SerialNumberEditing)
{
    frmMasterTool *t = open();
    ASSERT_NE(t, nullptr);
    GridEditor *ed = t->gridEditor();

    // Esc: nothing stored.
    typeSerial(t, QStringLiteral("DROPPED"));
    QTest::keyClick(t->txtLEdit, Qt::Key_Escape);
    EXPECT_FALSE(ed->isEditing());
    // Trimmed because the slot's text may carry blanks around the number, such as the two from
    // SetUp.
    EXPECT_EQ(t->WorkTemplate.SerialNo.text().trimmed(), QStringLiteral("SN-77"));
    EXPECT_EQ(value(t, 6), QStringLiteral("SN-77"));

    // A letter typed on the grid opens the box on the stored number, without the letter.
    t->gridMaster->setCurrentCell(frmMasterTool::RowSerial, 1);
    t->gridMaster->setFocus();
    QTest::keyClick(t->gridMaster, Qt::Key_Q);
    ASSERT_TRUE(t->txtLEdit->isVisible());
    EXPECT_EQ(t->txtLEdit->text(), QStringLiteral("SN-77"));
    // The cursor stands behind the last of the five characters, so the typing below appends: SN-77
    // becomes SN-77-B.
    EXPECT_EQ(t->txtLEdit->cursorPosition(), 5);

    // Enter stores it and makes the first cell that may be current the current one.
    QTest::keyClicks(t->txtLEdit, QStringLiteral("-B"));
    QTest::keyClick(t->txtLEdit, Qt::Key_Return);
    EXPECT_FALSE(t->txtLEdit->isVisible());
    EXPECT_EQ(t->WorkTemplate.SerialNo.text().trimmed(), QStringLiteral("SN-77-B"));
    EXPECT_EQ(value(t, 6), QStringLiteral("SN-77-B"));
    EXPECT_EQ(t->gridMaster->currentRow(), frmMasterTool::RowVisible);
    EXPECT_EQ(t->gridMaster->currentColumn(), 1);
    // A number typed through the keyboard alone can be applied.
    EXPECT_TRUE(t->cmdApply->isEnabled());
}

TEST_F(MasterToolTest, AReactivationDropsEditsButTheReturnFromTheColourDialogKeepsTheColour)
{
    DeactivatingColours colours;
    // Puts this test's service in place of the fixture's. Declared after colours, it is destroyed
    // first, so the service is no longer in use when colours goes.
    ScopedMessageService use(colours);
    frmMasterTool *t = open();
    ASSERT_NE(t, nullptr);
    colours.window = t;

    click(t, frmMasterTool::RowVisible);
    reactivate(t);
    EXPECT_EQ(t->WorkTemplate.Visible, 0);
    EXPECT_FALSE(ticked(t));

    // The answer for the next colour dialog. With nothing queued the fake acts as if the user had
    // cancelled.
    colours.colors << qint32(0x0000FF);
    click(t, frmMasterTool::RowColor);
    ASSERT_EQ(colours.calls.size(), 1);
    EXPECT_EQ(colours.calls.front().kind, FakeMessageService::Kind::Color);
    EXPECT_EQ(colours.calls.front().text, QStringLiteral("0")); // no starting colour of its own
    // The deactivation already came from inside chooseColor, so only the activation is missing. A
    // reload at this point would throw away the colour just chosen.
    QEvent back(QEvent::WindowActivate);
    QCoreApplication::sendEvent(t, &back);
    EXPECT_EQ(t->WorkTemplate.TraceColor, 0x0000FF);
    EXPECT_TRUE(t->cmdApply->isEnabled());
    t->cmdApply->click();
    EXPECT_EQ(range(failFile(), kColour, kColour + 3), QByteArray::fromHex("ff000000"));

    // The next activation from elsewhere reloads again.
    state.TemplateInfo(3).TraceColor = 0x00FF00;
    reactivate(t);
    EXPECT_EQ(t->WorkTemplate.TraceColor, 0x00FF00);
}

TEST_F(MasterToolTest, ACancelledColourDialogChangesNothing)
{
    frmMasterTool *t = open();
    ASSERT_NE(t, nullptr);
    click(t, frmMasterTool::RowColor); // the fake cancels
    ASSERT_EQ(msgs.calls.size(), 1);
    EXPECT_EQ(t->WorkTemplate.TraceColor, colourBefore);
    // A cancelled dialog leaves Apply disabled, whereas a click on the Visible or Serial row
    // enables it.
    EXPECT_FALSE(t->cmdApply->isEnabled());
}

TEST_F(MasterToolTest, AFailedWriteIsReportedOnceAndASecondApplyWrites)
{
    frmMasterTool *t = open();
    ASSERT_NE(t, nullptr);
    click(t, frmMasterTool::RowVisible);
    {
        // The fault lasts until the end of this block, so the second Apply below can open the file
        // again.
        FileFaults faults;
        faults.failOpen(state.ProjectPath + QStringLiteral(".n02"), EACCES);
        t->cmdApply->click();
    }
    ASSERT_EQ(msgs.messageCount(), 1);
    EXPECT_TRUE(msgs.texts().front().startsWith(
        QStringLiteral("An error occurred.  Attempting to Save the Template File.\n(WriteTemplateInfo)   Err No. = ")))
        << msgs.texts().front().toStdString();
    EXPECT_EQ(msgs.calls.front().icon, MessageService::Icon::Critical);
    EXPECT_TRUE(t->isVisible());
    // The window keeps the edit after the failure, so the user can press Apply again without
    // repeating it.
    EXPECT_EQ(t->WorkTemplate.Visible, 1);
    EXPECT_EQ(state.TemplateInfo(3).Visible, 0); // memory still holds what the file holds
    // The main window is told to redraw only after a successful write.
    EXPECT_TRUE(window.calls.filter(QStringLiteral("SetTemplatePlotAttributes")).isEmpty());

    t->cmdApply->click();
    EXPECT_EQ(msgs.messageCount(), 1);
    EXPECT_EQ(range(failFile(), kVisible, kVisible + 3), QByteArray::fromHex("01000000"));
}

TEST_F(MasterToolTest, BelowTheManagersLevelItClosesAndStoresNothing)
{
    frmMasterTool *t = open();
    ASSERT_NE(t, nullptr);
    // Becomes null when the window is deleted, which happens some time after closing. That is why
    // the test waits for it with events running.
    QPointer<frmMasterTool> alive(t);
    click(t, frmMasterTool::RowVisible);
    const QByteArray before = failFile();
    window.userLevelApplied(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 2000));
    EXPECT_EQ(state.MasterToolOpen, BoolNo);
    EXPECT_EQ(failFile(), before);

    // A window still open when the level dropped unnoticed stores nothing either.
    t = open();
    ASSERT_NE(t, nullptr);
    alive = t;
    // Set directly, so no level change is announced and the window stays open. Apply and Delete
    // must therefore check the level themselves.
    state.UserLevel = 2;
    click(t, frmMasterTool::RowVisible);
    t->cmdApply->click();
    t = open();
    ASSERT_NE(t, nullptr);
    alive = t;
    state.UserLevel = 2;
    t->cmdDelete->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 2000));
    EXPECT_EQ(failFile(), before);
}

TEST_F(MasterToolTest, AnotherProjectLoadedMeanwhileIsRefusedWithTheMessage)
{
    frmMasterTool *t = open();
    ASSERT_NE(t, nullptr);
    click(t, frmMasterTool::RowVisible);
    const QByteArray before = failFile();
    const QString refused = QStringLiteral("The project was changed while this window was open.\nNothing was stored.");
    ++state.projectGeneration;
    t->cmdApply->click();
    // The first refusal made the window accept the new project, so the number has to change once
    // more for Delete to be refused as well.
    ++state.projectGeneration;
    t->cmdDelete->click();
    EXPECT_EQ(failFile(), before);
    EXPECT_EQ(msgs.texts(), (QStringList{refused, refused}));
    // The refusal reloaded the copy; the next Apply stores for this project.
    EXPECT_EQ(t->WorkTemplate.Visible, 0);
    click(t, frmMasterTool::RowVisible);
    t->cmdApply->click();
    EXPECT_EQ(range(failFile(), kVisible, kVisible + 3), QByteArray::fromHex("01000000"));
}

TEST_F(MasterToolTest, TheCloseBoxDropsUnappliedEditsAndClearsTheFlag)
{
    frmMasterTool *t = open();
    ASSERT_NE(t, nullptr);
    QPointer<frmMasterTool> alive(t);
    click(t, frmMasterTool::RowVisible);
    t->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 2000));
    EXPECT_EQ(state.MasterToolOpen, BoolNo);
    // Only the window's own copy had been changed, so dropping the window is enough to drop the
    // edit.
    EXPECT_EQ(state.TemplateInfo(3).Visible, 0);
    EXPECT_FALSE(windows->isLoaded(SetupWindow::frmMasterTool));
}
