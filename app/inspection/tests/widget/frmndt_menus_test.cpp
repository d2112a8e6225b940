// The main window's menu bar: its structure, shortcuts and initial states, and a picture of
// every menu opened.
#include "ndt_fixture.h"
#include "textsfit.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace {

using A = MenuArray;

class MenuBarTest : public NdtTest
{
  protected:
    NdtMenuBar &bar() { return *w->menuItems(); }
    QAction *act(A a, int i) { return bar().action({a, i}); }
    // The captions of a menu's actions in order ("-" for a separator), hidden ones included.
    QStringList captions(QMenu *m)
    {
        QStringList out;
        for (QAction *a : m->actions())
            out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    }
};

TEST_F(MenuBarTest, NineMenusInOrderWithEveryItemAtItsIndex)
{
    writeProject();
    start();
    ASSERT_NE(w->menuItems(), nullptr);
    QStringList titles;
    for (QAction *a : w->menuBar()->actions())
        if (a->isVisible())
            titles << a->text();
    EXPECT_EQ(titles, (QStringList{"&File", "&Edit", "&Project", "&Control", "&Display", "&View", "&Report", "&User",
                                   "&Help"}));

    // The File menu as it reads, the recent entries between its last two separators.
    QStringList file = captions(bar().menu(A::mnuFile));
    EXPECT_EQ(file.mid(0, 8), (QStringList{"&New Project...", "&Open Project...", "-", "Save Project", "Save As...",
                                           "-", "&Print...", "-"}));
    EXPECT_EQ(file.mid(13), (QStringList{"-", "E&xit"}));

    struct Row {
        A array;
        int index;
        const char *caption;
    };
    const Row rows[] = {
        {A::mnuFiles, 0, "&New Project..."}, {A::mnuFiles, 2, "-"}, {A::mnuFiles, 6, "&Print..."},
        {A::mnuFileItem, 10, "E&xit"}, {A::mnuBar3, 0, "-"},
        {A::mnuEdits, 0, "&Configuration..."}, {A::mnuEdits, 1, "&Limits..."},
        {A::mnuEdits, 2, "&Display Preferences..."}, {A::mnuEdits, 4, "&Copy Window"},
        {A::mnuEdits, 6, "Load Picture..."}, {A::mnuEdits, 7, "Remove Picture"},
        {A::mnuEdits, 9, "Erase History File..."}, {A::mnuEdits, 10, "Erase Template File..."},
        {A::mnuOption, 1, "Show ORVO-NDT Projects"}, {A::mnuOption, 2, "Show Part Picture"},
        {A::mnuOption, 3, "Reset Summary Counts"}, {A::mnuOption, 4, "-"}, {A::mnuOption, 5, "Increment Serial Number"},
        {A::mnuControl, 1, "Acquisition"}, {A::mnuControl, 2, "Digital IO"}, {A::mnuControl, 3, "Save Spectrum Data"},
        {A::mnuControl, 5, "Inspection Mode"}, {A::mnuControl, 6, "Investigation Mode"},
        {A::mnuControl, 8, "Reject Last Test"}, {A::mnuControl, 10, "Play Sound"},
        {A::mnuDisplay, 1, "Spectrum"}, {A::mnuDisplay, 2, "Time"}, {A::mnuDisplay, 3, "-"},
        {A::mnuDisplay, 4, "Show Cursor"}, {A::mnuDisplay, 5, "Log Y Axis"}, {A::mnuDisplay, 6, "AutoScale Y Axes"},
        {A::mnuDisplay, 7, "AutoScale X Axes"}, {A::mnuDisplay, 8, "Show Ranges"},
        {A::mnuView, 1, "A"}, {A::mnuView, 10, "J"}, {A::mnuView, 11, "-"}, {A::mnuView, 12, "All"},
        {A::mnuReport, 1, "Production..."}, {A::mnuReport, 3, "Save Spectral Data..."},
        {A::mnuReport, 4, "Save Time WaveForm..."}, {A::mnuReport, 6, "Configuration Settings..."},
        {A::mnuUser, 1, "User Level 1 (Inspector)"}, {A::mnuUser, 2, "User Level 2 (Technician)"},
        {A::mnuUser, 3, "User Level 3 (Manager)"}, {A::mnuUser, 5, "Change Password..."},
        {A::mnuHelp, 1, "Orvo-NDT Help"}, {A::mnuHelp, 2, "What's This Help"}, {A::mnuHelp, 3, "-"},
        {A::mnuHelp, 4, "&About Orvo-NDT..."},
        {A::mnuLoadPIC, 0, "Load Graphic Picture..."}, {A::mnuRemovePic, 0, "Remove Graphic Picture"},
    };
    for (const Row &r : rows) {
        QAction *a = act(r.array, r.index);
        ASSERT_NE(a, nullptr) << menuArrayName(r.array) << ' ' << r.index;
        EXPECT_EQ(a->isSeparator() ? QStringLiteral("-") : a->text(), QString::fromLatin1(r.caption))
            << menuArrayName(r.array) << ' ' << r.index;
    }
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(act(A::mnuView, i)->text(), QString(QChar(u'A' + i - 1)));
    EXPECT_EQ(act(A::mnuFiles, 8), nullptr); // no index past the table
}

TEST_F(MenuBarTest, ShortcutsAndInitialStates)
{
    writeProject();
    start();
    struct Key {
        A array;
        int index;
        QKeySequence key;
    };
    const Key keys[] = {{A::mnuFiles, 0, QKeySequence(Qt::CTRL | Qt::Key_N)},
                        {A::mnuFiles, 1, QKeySequence(Qt::CTRL | Qt::Key_O)},
                        {A::mnuFiles, 3, QKeySequence(Qt::CTRL | Qt::Key_S)},
                        {A::mnuFiles, 6, QKeySequence(Qt::CTRL | Qt::Key_P)},
                        {A::mnuEdits, 4, QKeySequence(Qt::CTRL | Qt::Key_C)},
                        {A::mnuControl, 1, QKeySequence(Qt::Key_F5)},
                        {A::mnuHelp, 1, QKeySequence(Qt::CTRL | Qt::Key_F1)}};
    int withShortcut = 0;
    for (const MenuSpec &m : menuTable())
        for (const MenuItemSpec &is : m.items)
            if (!act(is.array, is.index)->shortcut().isEmpty())
                ++withShortcut;
    EXPECT_EQ(withShortcut, int(std::size(keys))); // no other item has one
    for (const Key &k : keys)
        EXPECT_EQ(act(k.array, k.index)->shortcut(), k.key) << menuArrayName(k.array) << ' ' << k.index;

    // The design's states, as the start-up leaves them at level 3 with acquisition off.
    EXPECT_TRUE(bar().isChecked({A::mnuControl, 5}));
    EXPECT_TRUE(bar().isChecked({A::mnuDisplay, 1}));
    EXPECT_TRUE(bar().isChecked({A::mnuDisplay, 8}));
    EXPECT_TRUE(act(A::mnuControl, 5)->isChecked());
    EXPECT_FALSE(bar().isVisible({A::mnuPopupPicture, 0}));
    EXPECT_FALSE(bar().isVisible({A::mnuRemovePic, 0}));
    bar().setVisible({A::mnuRemovePic, 0}, true);
    EXPECT_FALSE(bar().isVisible({A::mnuRemovePic, 0})) << "hidden for good";
    EXPECT_TRUE(bar().isVisible({A::mnuOldFile, 1})) << "the project itself is the first recent entry";
    EXPECT_EQ(bar().caption({A::mnuOldFile, 1}), stem());
    for (int i = 2; i <= 5; ++i)
        EXPECT_FALSE(bar().isVisible({A::mnuOldFile, i})) << i;
}

TEST_F(MenuBarTest, AFreshBarHasTheDesignsStates)
{
    QMainWindow window;
    NdtMenuBar fresh(window);
    EXPECT_FALSE(fresh.isEnabled({A::mnuEdits, 7}));
    for (int i = 1; i <= 5; ++i)
        EXPECT_FALSE(fresh.isVisible({A::mnuOldFile, i}));
    EXPECT_TRUE(fresh.isChecked({A::mnuControl, 5}));
    EXPECT_FALSE(fresh.isChecked({A::mnuControl, 6}));
}

TEST_F(MenuBarTest, ThePicturePopupOpensAtTheScreenPoint)
{
    writeProject();
    start();
    w->showNormal();
    MainWindowIface &iface = *w;
    iface.showPicturePopup(QPoint(200, 150));
    QMenu *popup = bar().popupPicture();
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }, 2000));
    EXPECT_EQ(popup->pos(), QPoint(200, 150));
    EXPECT_TRUE(act(A::mnuLoadPIC, 0)->isVisible());
    EXPECT_FALSE(act(A::mnuRemovePic, 0)->isVisible());
    popup->hide();
}

// Every menu opened, each saved as a picture beside the window's.
TEST_F(MenuBarTest, EveryMenuOpensWithItsTextsInFull)
{
    writeProject();
    start();
    w->showNormal();
    w->resize(1280, 800);
    QApplication::processEvents();
    expectTextsFit(*w, QStringLiteral("mainwindow-menubar.png"));
    const QString artifacts = QStringLiteral(ORVO_TEST_ARTIFACTS);
    ASSERT_TRUE(QDir().mkpath(artifacts));
    for (const MenuSpec &m : menuTable()) {
        QMenu *menu = bar().menu(m.menu);
        ASSERT_NE(menu, nullptr);
        menu->popup(w->mapToGlobal(QPoint(10, 30)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000));
        // Each shown caption fits the menu's width.
        const QFontMetrics fm(menu->font());
        for (QAction *a : menu->actions()) {
            if (!a->isVisible() || a->isSeparator())
                continue;
            const QRect r = menu->actionGeometry(a);
            EXPECT_LE(fm.horizontalAdvance(QString(a->text()).remove(QLatin1Char('&'))), r.width())
                << a->text().toStdString();
        }
        const QString name = QStringLiteral("menu-%1.png").arg(QString::fromLatin1(menuArrayName(m.menu)));
        EXPECT_TRUE(menu->grab().save(artifacts + QLatin1Char('/') + name));
        menu->hide();
    }
}

} // namespace
