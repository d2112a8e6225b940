// The template editor and the part-picture window with the real main window and the setup
// windows, as main.cpp puts them together.
#include "ndt_fixture.h"

#include "frmmastertool.h"
#include "frmmtg.h"
#include "frmndt_graphs.h"
#include "menubar.h"
#include "setupwindows.h"
#include "templatefile.h"
#include "ui/grideditor.h"
#include "userlevel.h"

#include <QCryptographicHash>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>

namespace {

// Runs the real main window together with SetupWindows and follows the template editor and the
// part-picture window through opening, project changes and quitting. The fixture creates
// SetupWindows while the main window's dependencies are adjusted and ties the two together before
// the load. The tests then act through the grid, buttons and menus and look at the shared
// AppState, the widgets and the files on disk. The pass file is compared by hash to show that an
// action stored nothing; a file that cannot be opened hashes to an empty array.
QByteArray hashOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
                                       : QByteArray();
}

// Differs from 0xFFFFFF, the white of an emptied cell, so the tests can tell the two apart.
constexpr qint32 kSlot2Colour = 0x00C08040;

class SetupWindowsTest : public NdtTest
{
  protected:
    void SetUp() override
    {
        NdtTest::SetUp();
        // Each start() makes a new SetupWindows and destroys the one before it. A window pointer
        // obtained earlier is then stale and has to be fetched again, and the old main window must
        // be gone first because its Deps held a plain pointer.
        adjustDeps = [this](frmNDT::Deps &d) {
            windows = std::make_unique<SetupWindows>(state);
            d.windows = windows.get();
        };
        // The main window is made known before its load runs, because the load itself can already
        // open the picture window.
        beforeLoad = [this](RecordingNdt &ndt) { windows->setMainWindow(&ndt); };
    }
    void TearDown() override
    {
        // The base class lets go of the main window first; SetupWindows has to live until then,
        // since the main window points to it.
        NdtTest::TearDown();
        windows.reset();
    }

    // Both template files, pass slot 2 captured and shown in its own colour.
    void writeTemplates()
    {
        // A separate AppState prepares the files, so the fixture's state learns of them only
        // through the load, as after an earlier run of the program.
        AppState s;
        s.ProjectPath = stem();
        s.Project.Acq.BlockSize = kSamples;
        s.Project.Acq.AnalysisFreq = 20000.0;
        for (int c = 1; c <= 4; ++c)
            s.Project.Channels.ChanType(c) = c == 1 ? QStringLiteral("T") : QStringLiteral("R");
        ASSERT_FALSE(InitTemplateFiles(s).isError());
        SelectTemplateSet(s, 0);
        s.TemplateSlot = 2;
        s.TemplateInfo(2).Visible = 1;
        s.TemplateInfo(2).TraceColor = kSlot2Colour;
        s.TestResult.Info.SerialNumber = QStringLiteral("SLOT-2");
        // The slot number, colour and serial number have to be in place by now, because the save
        // below stores what the state holds at that moment.
        s.CaptureTemplate = BoolYes;
        ASSERT_EQ(SaveProject(s, 5), SaveResult::Written);
    }

    NdtGraphs &graphs() { return *w->findChild<NdtGraphs *>(); }
    // A right click on a slot of the template grid, as the grid reports it.
    frmMasterTool *rightClickSlot(int row, int column)
    {
        // The window laid out as it stands on the screen.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        // The mouse handler is given just the button, 2 for right and 1 for left, so the slot has
        // to be the current cell beforehand. The result is null when no editor is open.
        graphs().gridTemplate->setCurrentCell(row, column);
        graphs().gridTemplate_MouseUp(2);
        return windows->masterTool();
    }
    static void reactivate(QWidget *t)
    {
        // The events are sent directly and handled before sendEvent returns, so leaving and
        // re-entering the editor does not depend on the platform's window focus.
        QEvent off(QEvent::WindowDeactivate);
        QCoreApplication::sendEvent(t, &off);
        QEvent on(QEvent::WindowActivate);
        QCoreApplication::sendEvent(t, &on);
    }
    static void clickVisible(frmMasterTool *t)
    {
        QTableWidget *g = t->gridMaster;
        // An item view takes mouse events on its viewport, and visualRect gives viewport
        // coordinates, so the click goes there and not to the table itself.
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {},
                          g->visualRect(g->model()->index(frmMasterTool::RowVisible, 1)).center());
    }
    QString passFile() const { return stem() + QStringLiteral(".n01"); }

    std::unique_ptr<SetupWindows> windows;
};

} // namespace

TEST_F(SetupWindowsTest, ARightClickAtTheManagersLevelOpensTheEditorOnTheCapturedSlot)
{
    writeProject();
    writeTemplates();
    start();
    // The level is a precondition: at level 1 the same right click opens nothing, as a later test
    // shows.
    ASSERT_EQ(state.UserLevel, 3);
    frmMasterTool *t = rightClickSlot(2, 0);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(t));
    EXPECT_EQ(t->parentWidget(), w.get());
    EXPECT_EQ(state.MasterToolOpen, BoolYes);
    EXPECT_EQ(t->windowTitle(), QStringLiteral("Pass Template 2"));
    EXPECT_EQ(cellText(*t->gridMaster, frmMasterTool::RowSerial, 1), QStringLiteral("SLOT-2"));
    EXPECT_EQ(cellText(*t->gridMaster, frmMasterTool::RowLines, 1), QStringLiteral("3200"));
    // It stands under the template grid, right edges lined up.
    const QRect grid(graphs().gridTemplate->mapToGlobal(QPoint(0, 0)), graphs().gridTemplate->size());
    // QRect::bottom() is the last row inside the rectangle: a grid at 100 with height 50 has
    // bottom 149, so the editor starts at 150.
    EXPECT_EQ(t->frameGeometry().top(), grid.bottom() + 1);
    EXPECT_EQ(t->frameGeometry().right(), grid.right());
}

TEST_F(SetupWindowsTest, AfterAChannelChangeTheEditorKeepsItsSlotAndColoursTheSlotsOwnCell)
{
    writeProject();
    writeTemplates();
    start();
    frmMasterTool *t = rightClickSlot(2, 0);
    ASSERT_NE(t, nullptr);
    // Taken after the start and the opening of the editor, so a write during either does not count
    // against Apply.
    const QByteArray before = hashOf(passFile());

    // A change of the displayed channel walks every slot; the return to the editor shows
    // pass slot 2 again, and its Apply leaves the pass file as it was.
    graphs().ReloadTemplateOverlays();
    reactivate(t);
    EXPECT_EQ(t->windowTitle(), QStringLiteral("Pass Template 2"));
    EXPECT_EQ(cellText(*t->gridMaster, frmMasterTool::RowSerial, 1), QStringLiteral("SLOT-2"));
    QTableWidget *g = graphs().gridTemplate;
    g->setCurrentCell(g->rowCount() - 1, 1); // where the walk leaves it
    // Nothing was edited, and click() does nothing on a disabled button, so Apply is enabled by
    // hand.
    t->cmdApply->setEnabled(true);
    t->cmdApply->click();
    EXPECT_EQ(hashOf(passFile()), before);
    // Apply moves the grid from the last row of column 1 back to the editor's own slot before it
    // colours a cell.
    EXPECT_EQ(g->currentRow(), 2);
    EXPECT_EQ(g->currentColumn(), 0);
    EXPECT_EQ(graphs().templateCellColour(2, 0), kSlot2Colour);
    // The cell that was current when Apply was pressed stays white, so the colour followed the
    // slot and not the grid's position.
    EXPECT_EQ(graphs().templateCellColour(g->rowCount() - 1, 1), 0xFFFFFF);

    // Delete: the slot's own cell goes white.
    graphs().ReloadTemplateOverlays();
    g->setCurrentCell(g->rowCount() - 1, 1);
    t->cmdDelete->click();
    EXPECT_EQ(g->currentRow(), 2);
    EXPECT_EQ(graphs().templateCellColour(2, 0), 0xFFFFFF);
    // Deleting clears the time of the capture but leaves the slot its trace colour for the next
    // one.
    EXPECT_EQ(state.TemplateInfo(2).SavedAt, 0.0);
    EXPECT_EQ(state.TemplateInfo(2).TraceColor, kSlot2Colour);
}

TEST_F(SetupWindowsTest, LevelOneThroughSetUserLevelClosesTheEditorForGood)
{
    writeProject();
    writeTemplates();
    start();
    // A QPointer turns null when its object is destroyed, which tells a destroyed editor from one
    // that is merely hidden.
    QPointer<frmMasterTool> t = rightClickSlot(2, 0);
    ASSERT_FALSE(t.isNull());
    state.UserLevel = 1;
    SetUserLevel(*w, 1, true, true, state.ProjectHeader.LastUserLevel);
    // The destruction may need a turn of the event loop, so it is awaited for up to two seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.isNull(); }, 2000));
    EXPECT_EQ(state.MasterToolOpen, BoolNo);
    // A left click on the grid does not bring it back, nor does a right click at this level.
    graphs().gridTemplate->setCurrentCell(3, 1);
    graphs().gridTemplate_MouseUp(1);
    EXPECT_EQ(windows->masterTool(), nullptr);
    rightClickSlot(2, 0);
    EXPECT_EQ(windows->masterTool(), nullptr);
}

TEST_F(SetupWindowsTest, AProjectLoadedWhileTheEditorIsOpenStoresNothing)
{
    writeProject();
    writeTemplates();
    start();
    frmMasterTool *t = rightClickSlot(2, 0);
    ASSERT_NE(t, nullptr);
    // Changes the Visible row first, so there is an edit that Apply could store.
    clickVisible(t);
    const QByteArray before = hashOf(passFile());
    msgs.calls.clear();
    // The very same project file is loaded again; even that counts as a change of project for the
    // open editor.
    w->setOpenDialogFileName(stem() + QStringLiteral(".ndt"));
    w->init_TProject(false);
    // The editor survived the load, so it is Apply that has to refuse.
    ASSERT_EQ(windows->masterTool(), t);
    t->cmdApply->click();
    EXPECT_EQ(hashOf(passFile()), before);
    EXPECT_TRUE(msgs.texts().contains(
        QStringLiteral("The project was changed while this window was open.\nNothing was stored.")));
}

TEST_F(SetupWindowsTest, QuittingWithThePictureOpenStoresItsGeometryWithShownSet)
{
    // Left, top, width and height are in twips at 15 to the pixel: 1500, 1500, 1800, 2100 is a
    // window at (100, 100) of 120 by 140 pixels. The last value is Shown.
    writeProject(1, [](AppState &s) { s.Project.Prefs.PictureWindow = {1500, 1500, 1800, 2100, BoolYes}; });
    start();
    // The start-up opened it, through the setup windows, and set the main window's entries.
    frmMTG *pic = windows->pictureWindow();
    ASSERT_NE(pic, nullptr);
    ASSERT_TRUE(pic->isLoaded());
    EXPECT_EQ(&w->picture(), pic);
    EXPECT_EQ(frmNDT::widgetColour(graphs().cmdShowMTG), 0x00FF00);
    pic->form()->move(160, 140);
    w->close();
    // A fresh state read from the file proves that the geometry reached the disk.
    AppState s;
    s.ProjectPath = stem();
    ASSERT_FALSE(ReadProjectSetup(s).isError());
    const TWindowPos &p = s.Project.Prefs.PictureWindow;
    // The picture window goes down with the program here, which must not be stored as if the
    // operator had closed it.
    EXPECT_EQ(p.Shown, BoolYes);
    // The move to (160, 140) is stored as 2400 and 2100 twips.
    EXPECT_EQ(p.Left, 160 * 15);
    EXPECT_EQ(p.Top, 140 * 15);
    EXPECT_EQ(p.Width, 1800 / 15 * 15);

    // The picture button closes it and opens it again where it was.
    w.reset();
    start();
    // Fetched again because start() has built a new SetupWindows with a picture window of its own.
    pic = windows->pictureWindow();
    ASSERT_TRUE(pic->isLoaded());
    EXPECT_EQ(pic->form()->frameGeometry().topLeft(), QPoint(160, 140));
    // Where the main window stood before it was shown does not move it at the start.
    pic->form()->move(700, 500);
    w->close();
    w.reset();
    start();
    pic = windows->pictureWindow();
    ASSERT_TRUE(pic->isLoaded());
    EXPECT_EQ(pic->form()->frameGeometry().topLeft(), QPoint(700, 500));
    // The button toggles: the first click closes the window and clears Shown in the state at once,
    // the second opens it again.
    graphs().cmdShowMTG->click();
    EXPECT_FALSE(pic->isLoaded());
    EXPECT_EQ(state.Project.Prefs.PictureWindow.Shown, BoolNo);
    graphs().cmdShowMTG->click();
    EXPECT_TRUE(pic->isLoaded());
}

TEST_F(SetupWindowsTest, AProjectChangeWithThePictureOpenShowsTheNewProjectsPictureOrNone)
{
    // BMP keeps the pixels without loss, so the colour can be compared exactly once it is shown.
    auto image = [this](const QString &name, const QColor &c) {
        QImage img(20, 20, QImage::Format_RGB32);
        img.fill(c);
        const QString path = folder() + QLatin1Char('/') + name;
        EXPECT_TRUE(img.save(path, "BMP"));
        return path;
    };
    const QString red = image(QStringLiteral("red.bmp"), Qt::red);
    const QString blue = image(QStringLiteral("blue.bmp"), Qt::blue);
    auto project = [&](const QString &picturePath) {
        return [picturePath](AppState &s) {
            s.Project.Prefs.PictureWindow = {1500, 1500, 1800, 2100, BoolYes};
            s.ProjectHeader.PicturePath = picturePath;
        };
    };
    writeProject(1, project(red));
    start();
    frmMTG *pic = windows->pictureWindow();
    ASSERT_TRUE(pic->isLoaded());
    // An invalid QColor stands for no picture. The images are of one colour, so a single pixel is
    // enough to tell them apart.
    auto shown = [&] {
        const QPixmap pm = pic->picPart()->pixmap();
        return pm.isNull() ? QColor() : pm.toImage().pixelColor(5, 5);
    };
    EXPECT_EQ(shown(), QColor(Qt::red));

    // The project is rewritten under the same name while the picture window stays open;
    // init_TProject has to refresh it from the new header.
    writeProject(1, project(blue));
    w->setOpenDialogFileName(stem() + QStringLiteral(".ndt"));
    w->init_TProject(false);
    ASSERT_TRUE(pic->isLoaded());
    EXPECT_EQ(shown(), QColor(Qt::blue));

    writeProject(1, project(QString()));
    w->init_TProject(false);
    // With an empty path the blue picture of the project before must be cleared, not left
    // standing.
    EXPECT_FALSE(shown().isValid());
}

TEST_F(SetupWindowsTest, TheProjectMenuOpensThePictureAndItsRightClickShowsThePictureMenu)
{
    writeProject(1, [](AppState &s) { s.Project.Prefs.PictureWindow = {1500, 1500, 1800, 2100, BoolNo}; });
    start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    // The window object exists even while the picture is closed; isLoaded() tells whether it is
    // open.
    frmMTG *pic = windows->pictureWindow();
    ASSERT_FALSE(pic->isLoaded());
    NdtMenuBar *bar = w->menuItems();
    ASSERT_NE(bar, nullptr);
    // This one item opens and closes the picture and carries the check mark, while the load item
    // is enabled just as long as the picture is open.
    QAction *show = bar->action({MenuArray::mnuOption, 2});
    QAction *load = bar->action({MenuArray::mnuLoadPIC, 0});
    ASSERT_NE(show, nullptr);
    ASSERT_NE(load, nullptr);
    EXPECT_FALSE(load->isEnabled());
    show->trigger();
    ASSERT_TRUE(pic->isLoaded());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pic->form()));
    EXPECT_TRUE(show->isChecked());
    EXPECT_TRUE(load->isEnabled());

    QLabel *part = pic->picPart();
    QTest::mousePress(part, Qt::RightButton, {}, QPoint(10, 12));
    QMenu *popup = bar->popupPicture();
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }, 2000));
    EXPECT_EQ(popup->title(), QStringLiteral("Picture"));
    popup->hide();

    show->trigger();
    EXPECT_FALSE(pic->isLoaded());
    EXPECT_FALSE(show->isChecked());
    EXPECT_FALSE(load->isEnabled());
}
