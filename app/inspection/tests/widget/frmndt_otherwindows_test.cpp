// The other windows opened from the main window: the project browser from its button and
// Project item 1, the display preferences from the Edit menu, the About box from Help.
#include "ndt_fixture.h"

#include "frmabout.h"
#include "frmdisplayprefs.h"
#include "frmlistview.h"
#include "frmndt_graphs.h"
#include "graphview.h"
#include "menubar.h"
#include "setupwindows.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

namespace {

class OtherWindowsTest : public NdtTest
{
  protected:
    void SetUp() override
    {
        NdtTest::SetUp();
        writeProject();
        windows = std::make_unique<SetupWindows>(state);
        windows->setProgramFolder(folder());
        adjustDeps = [this](frmNDT::Deps &d) { d.windows = windows.get(); };
        start();
        windows->setMainWindow(w.get());
        ASSERT_EQ(state.UserLevel, 3);
    }
    void TearDown() override
    {
        if (w)
            w->close();
        windows.reset();
        NdtTest::TearDown();
    }
    void trigger(MenuArray array, int index)
    {
        QAction *a = w->menuItems()->action({array, index});
        ASSERT_NE(a, nullptr);
        ASSERT_TRUE(a->isEnabled());
        a->trigger();
    }
    QPushButton *cmdLView() const { return w->findChild<QPushButton *>(QStringLiteral("cmdLView")); }

    std::unique_ptr<SetupWindows> windows;
};

} // namespace

TEST_F(OtherWindowsTest, TheProjectBrowserOpensFromItsButtonAndItsMenuItem)
{
    ASSERT_NE(cmdLView(), nullptr);
    QTest::mouseClick(cmdLView(), Qt::LeftButton);
    frmListView *browser = windows->projectBrowser();
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->isVisible());
    EXPECT_EQ(browser->parentWidget(), w.get());
    EXPECT_EQ(frmNDT::widgetColour(cmdLView()), 0x00FF00);
    EXPECT_TRUE(w->menus().isChecked({MenuArray::mnuOption, 1}));
    ASSERT_GE(browser->LView->topLevelItemCount(), 1);
    EXPECT_EQ(browser->LView->topLevelItem(0)->text(0), QStringLiteral("ndt.ndt"));

    // Project item 1 only brings the open browser to the front.
    trigger(MenuArray::mnuOption, 1);
    EXPECT_EQ(windows->projectBrowser(), browser);
    browser->close();
    QApplication::processEvents();
    EXPECT_EQ(frmNDT::widgetColour(cmdLView()), 0x8000000F);
    EXPECT_FALSE(w->menus().isChecked({MenuArray::mnuOption, 1}));
    trigger(MenuArray::mnuOption, 1);
    ASSERT_NE(windows->projectBrowser(), nullptr);
    EXPECT_TRUE(windows->projectBrowser()->isVisible());
}

// OK and Apply recolour the main window and store the colours in the project.
TEST_F(OtherWindowsTest, TheDisplayPreferencesRecolourTheMainWindow)
{
    trigger(MenuArray::mnuEdits, 2);
    frmDisplayPrefs *prefs = windows->displayPrefs();
    ASSERT_NE(prefs, nullptr);
    msgs.colors << std::optional<qint32>(rgbColor(20, 40, 60));
    QTest::mouseClick(prefs->cmdPlot[0], Qt::LeftButton);
    QTest::mouseClick(prefs->cmdOK[1], Qt::LeftButton);
    auto *graphs = dynamic_cast<NdtGraphs *>(&w->graphs());
    ASSERT_NE(graphs, nullptr);
    EXPECT_EQ(graphs->sGraph->plotAreaColor(), quint32(rgbColor(20, 40, 60)));
    AppState onDisk;
    onDisk.ProjectPath = stem();
    ASSERT_FALSE(ReadProjectSetup(onDisk));
    EXPECT_EQ(onDisk.Project.Colors.GraphColor(1), rgbColor(20, 40, 60));
    QTest::mouseClick(prefs->cmdOK[0], Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(windows->isLoaded(SetupWindow::frmDisplayPrefs));
}

TEST_F(OtherWindowsTest, HelpShowsTheAboutBoxModally)
{
    QString version;
    bool refusedMeanwhile = false;
    windows->setOnModalShown([&](SetupWindow which, QWidget *dialog) {
        ASSERT_EQ(which, SetupWindow::frmAbout);
        version = static_cast<frmAbout *>(dialog)->lblVersion->text();
        // The File menu refuses to open a project while the About box is loaded.
        const int before = msgs.messageCount();
        w->mnuFiles_Click(1);
        refusedMeanwhile = msgs.messageCount() == before + 1 &&
                           msgs.texts().last().startsWith(QStringLiteral("All Orvo-NDT Windows Must Be Closed"));
        dialog->close();
    });
    trigger(MenuArray::mnuHelp, 4);
    EXPECT_TRUE(version.startsWith(QStringLiteral("Version ")));
    EXPECT_TRUE(refusedMeanwhile);
    EXPECT_FALSE(windows->isLoaded(SetupWindow::frmAbout));
}
