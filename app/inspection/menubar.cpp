/*
 * Turns a constant table of menu rows into QMenu and QAction objects once, in the constructor, and
 * afterwards finds each action in a map keyed by array and index. A click runs from
 * QAction::triggered through a lambda that carries the key into triggered(), which calls the
 * installed handler; the handler can answer through the setters with the same kind of key. Setters
 * ignore a key that is not in the table, and getters answer null, false or an empty string for it.
 */
#include "menubar.h"

#include <QAction>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

namespace
{

using A = MenuArray;

// An item: plain, with a shortcut, checkable (optionally marked), or a separator.
MenuItemSpec item(A a, int i, const char *caption, const char *shortcut = nullptr)
{
    // The four flags are checkable, checked, enabled and visible, in MenuItemSpec's field order;
    // all are bool, so a swapped pair would still compile.
    return {a, i, caption, shortcut, false, false, true, true};
}
MenuItemSpec checkItem(A a, int i, const char *caption, bool checked = false, const char *shortcut = nullptr)
{
    return {a, i, caption, shortcut, true, checked, true, true};
}
MenuItemSpec bar(A a, int i)
{
    // A separator uses up an index like any other item, so the items after it keep their numbers
    // and it can be hidden by key.
    return {a, i, "-", nullptr, false, false, true, true};
}

// Keys must be unique over the whole table: the constructor stores actions by (array, index), so a
// repeated key would leave the earlier action on the menu but out of reach of the setters. One
// menu may mix arrays, as File does with four.
std::vector<MenuSpec> buildTable()
{
    std::vector<MenuSpec> t;
    {
        MenuSpec m{A::mnuFile, "&File", {}};
        m.items = {item(A::mnuFiles, 0, "&New Project...", "Ctrl+N"),
                   item(A::mnuFiles, 1, "&Open Project...", "Ctrl+O"),
                   bar(A::mnuFiles, 2),
                   item(A::mnuFiles, 3, "Save Project", "Ctrl+S"),
                   item(A::mnuFiles, 4, "Save As..."),
                   bar(A::mnuFiles, 5),
                   item(A::mnuFiles, 6, "&Print...", "Ctrl+P"),
                   bar(A::mnuFiles, 7)};
        // Five slots with fixed keys, mnuOldFile 1 to 5, exist from the start, so listing a
        // project takes only setCaption and setVisible, not a new action.
        for (int i = 1; i <= 5; ++i) {
            MenuItemSpec r = item(A::mnuOldFile, i, "");
            r.visible = false; // until UpdateMenusByState shows the entries there are
            m.items.push_back(r);
        }
        // While the five slots are hidden this separator directly follows mnuFiles 7; QMenu by
        // default draws such neighbours as one line.
        m.items.push_back(bar(A::mnuBar3, 0));
        m.items.push_back(item(A::mnuFileItem, 10, "E&xit"));
        t.push_back(std::move(m));
    }
    {
        MenuSpec m{A::mnuConfig, "&Edit", {}};
        m.items = {item(A::mnuEdits, 0, "&Configuration..."),
                   item(A::mnuEdits, 1, "&Limits..."),
                   item(A::mnuEdits, 2, "&Display Preferences..."),
                   bar(A::mnuEdits, 3),
                   item(A::mnuEdits, 4, "&Copy Window", "Ctrl+C"),
                   bar(A::mnuEdits, 5),
                   item(A::mnuEdits, 6, "Load Picture..."),
                   item(A::mnuEdits, 7, "Remove Picture"),
                   bar(A::mnuEdits, 8),
                   item(A::mnuEdits, 9, "Erase History File..."),
                   item(A::mnuEdits, 10, "Erase Template File...")};
        // This is a vector position, equal to the item's index only because the Edit list starts
        // at 0 without gaps. MenuStateKeeper's constructor disables the same item, so the two must
        // change together.
        m.items[7].enabled = false;
        t.push_back(std::move(m));
    }
    t.push_back({A::mnuOptions,
                 "&Project",
                 {item(A::mnuOption, 1, "Show ORVO-NDT Projects"), checkItem(A::mnuOption, 2, "Show Part Picture"),
                  item(A::mnuOption, 3, "Reset Summary Counts"), bar(A::mnuOption, 4),
                  item(A::mnuOption, 5, "Increment Serial Number")}});
    // No action group ties items 5 and 6 together: marking one mode does not clear the other, so a
    // change of mode takes a setChecked call for each.
    t.push_back({A::mnuControls,
                 "&Control",
                 {checkItem(A::mnuControl, 1, "Acquisition", false, "F5"), checkItem(A::mnuControl, 2, "Digital IO"),
                  checkItem(A::mnuControl, 3, "Save Spectrum Data"), bar(A::mnuControl, 4),
                  checkItem(A::mnuControl, 5, "Inspection Mode", true), checkItem(A::mnuControl, 6, "Investigation Mode"),
                  bar(A::mnuControl, 7), item(A::mnuControl, 8, "Reject Last Test"), bar(A::mnuControl, 9),
                  checkItem(A::mnuControl, 10, "Play Sound")}});
    t.push_back({A::mnuDisplays,
                 "&Display",
                 {checkItem(A::mnuDisplay, 1, "Spectrum", true), checkItem(A::mnuDisplay, 2, "Time"),
                  bar(A::mnuDisplay, 3), checkItem(A::mnuDisplay, 4, "Show Cursor"),
                  checkItem(A::mnuDisplay, 5, "Log Y Axis"), checkItem(A::mnuDisplay, 6, "AutoScale Y Axes"),
                  checkItem(A::mnuDisplay, 7, "AutoScale X Axes"), checkItem(A::mnuDisplay, 8, "Show Ranges", true)}});
    {
        static const char *const letters[10] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"};
        MenuSpec m{A::mnuViews, "&View", {}};
        // Indexes start at 1 and the letters at 0, so k = 3 takes letters[2], "C".
        for (int k = 1; k <= 10; ++k)
            m.items.push_back(item(A::mnuView, k, letters[k - 1]));
        m.items.push_back(bar(A::mnuView, 11));
        m.items.push_back(item(A::mnuView, 12, "All"));
        t.push_back(std::move(m));
    }
    t.push_back({A::mnuReportItems,
                 "&Report",
                 {item(A::mnuReport, 1, "Production..."), bar(A::mnuReport, 2),
                  item(A::mnuReport, 3, "Save Spectral Data..."), item(A::mnuReport, 4, "Save Time WaveForm..."),
                  bar(A::mnuReport, 5), item(A::mnuReport, 6, "Configuration Settings...")}});
    t.push_back({A::mnuUserS,
                 "&User",
                 {checkItem(A::mnuUser, 1, "User Level 1 (Inspector)"),
                  checkItem(A::mnuUser, 2, "User Level 2 (Technician)"),
                  checkItem(A::mnuUser, 3, "User Level 3 (Manager)"), bar(A::mnuUser, 4),
                  item(A::mnuUser, 5, "Change Password...")}});
    t.push_back({A::mnuHelpItems,
                 "&Help",
                 {item(A::mnuHelp, 1, "Orvo-NDT Help", "Ctrl+F1"), item(A::mnuHelp, 2, "What's This Help"),
                  bar(A::mnuHelp, 3), item(A::mnuHelp, 4, "&About Orvo-NDT...")}});
    {
        // Both entries have index 0 and differ by array alone.
        MenuSpec m{A::mnuPopupPicture,
                   "Picture",
                   {item(A::mnuLoadPIC, 0, "Load Graphic Picture..."), item(A::mnuRemovePic, 0, "Remove Graphic Picture")}};
        m.items[1].visible = false; // never shown
        t.push_back(std::move(m));
    }
    return t;
}

} // namespace

// Built on the first call and kept until the program ends, so the returned reference and the
// caption pointers stay valid.
const std::vector<MenuSpec> &menuTable()
{
    static const std::vector<MenuSpec> table = buildTable();
    return table;
}

// Qt's parent tree owns what is made here: this object and the pop-up are children of the window,
// and the actions belong to their menus. The maps therefore hold plain pointers that are not
// deleted here.
NdtMenuBar::NdtMenuBar(QMainWindow &window) : QObject(&window)
{
    m_bar = window.menuBar();
    m_bar->setObjectName(QStringLiteral("menuBar"));
    m_bar->setNativeMenuBar(false); // the operator always sees the bar in the window
    for (const MenuSpec &row : menuTable()) {
        const bool popup = row.menu == A::mnuPopupPicture;
        auto *menu = popup ? new QMenu(QString::fromLatin1(row.caption), &window)
                           : m_bar->addMenu(QString::fromLatin1(row.caption));
        menu->setObjectName(QString::fromLatin1(menuArrayName(row.menu)));
        m_menus[row.menu] = menu;
        // Index 0 of a top-level array stands for the menu itself, so setEnabled or setVisible on
        // mnuViews 0 acts on the whole View menu.
        const MenuItemRef top{row.menu, 0};
        m_actions[top] = menu->menuAction();
        m_checked[top] = false;
        if (popup)
            menu->menuAction()->setVisible(false); // never in the bar
        for (const MenuItemSpec &is : row.items) {
            const MenuItemRef ref{is.array, is.index};
            QAction *a = nullptr;
            if (QLatin1String(is.caption) == QLatin1String("-")) {
                a = menu->addSeparator();
            } else {
                a = menu->addAction(QString::fromLatin1(is.caption));
                // Checkable comes first, since a mark shows only on a checkable action.
                a->setCheckable(is.checkable);
                a->setChecked(is.checked);
                if (is.shortcut)
                    a->setShortcut(QKeySequence(QString::fromLatin1(is.shortcut), QKeySequence::PortableText));
                // triggered fires for the user's choice but not for setChecked, so putting marks
                // back in triggered() cannot call the handler again. The key is captured by value
                // because ref ends with this pass of the loop.
                connect(a, &QAction::triggered, this, [this, ref] { triggered(ref); });
            }
            // For example, Save Project becomes "mnuFiles_3".
            a->setObjectName(QStringLiteral("%1_%2").arg(QString::fromLatin1(menuArrayName(is.array))).arg(is.index));
            a->setEnabled(is.enabled);
            a->setVisible(is.visible);
            m_actions[ref] = a;
            m_checked[ref] = is.checked;
        }
    }
}

NdtMenuBar::~NdtMenuBar() = default;

QAction *NdtMenuBar::action(MenuItemRef item) const
{
    const auto it = m_actions.find(item);
    return it == m_actions.end() ? nullptr : it->second;
}

QMenu *NdtMenuBar::menu(MenuArray topLevel) const
{
    const auto it = m_menus.find(topLevel);
    return it == m_menus.end() ? nullptr : it->second;
}

// Say Digital IO is unmarked and gets clicked: Qt marks it, the first setChecked clears it, the
// handler stores true through setChecked, and the last step shows true. If the handler stores
// nothing, the item ends unmarked.
void NdtMenuBar::triggered(MenuItemRef item)
{
    QAction *a = action(item);
    if (a && a->isCheckable())
        a->setChecked(m_checked[item]); // undo Qt's own toggle
    // Must be taken before the handler runs; it turns null when this object is destroyed, and
    // after that no member may be touched.
    const QPointer<NdtMenuBar> alive(this);
    if (m_handler)
        m_handler(item);
    if (!alive) // the handler took the window with it
        return;
    // Looked up and tested again because the handler may have made a plain item checkable.
    if ((a = action(item)) && a->isCheckable())
        a->setChecked(m_checked[item]);
}

void NdtMenuBar::setEnabled(MenuItemRef item, bool enabled)
{
    if (QAction *a = action(item))
        a->setEnabled(enabled);
}

void NdtMenuBar::setChecked(MenuItemRef item, bool checked)
{
    QAction *a = action(item);
    if (!a)
        return;
    m_checked[item] = checked;
    // A plain item such as mnuView 3 becomes checkable at its first mark and stays so when the
    // mark is cleared; clearing a plain item leaves it plain.
    if (checked && !a->isCheckable())
        a->setCheckable(true); // a mark was asked for: show it
    if (a->isCheckable())
        a->setChecked(checked);
}

void NdtMenuBar::setVisible(MenuItemRef item, bool visible)
{
    if (item.array == A::mnuRemovePic)
        visible = false; // hidden for good
    if (QAction *a = action(item))
        a->setVisible(visible);
}

bool NdtMenuBar::isEnabled(MenuItemRef item) const
{
    const QAction *a = action(item);
    return a && a->isEnabled();
}

// Reads the stored mark, not the action, so Qt's own toggle does not show through here.
bool NdtMenuBar::isChecked(MenuItemRef item) const
{
    const auto it = m_checked.find(item);
    return it != m_checked.end() && it->second;
}

bool NdtMenuBar::isVisible(MenuItemRef item) const
{
    const QAction *a = action(item);
    return a && a->isVisible();
}

void NdtMenuBar::setCaption(MenuItemRef item, const QString &caption)
{
    if (QAction *a = action(item))
        a->setText(caption);
}

QString NdtMenuBar::caption(MenuItemRef item) const
{
    const QAction *a = action(item);
    return a ? a->text() : QString();
}
