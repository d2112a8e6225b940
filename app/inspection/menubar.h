#pragma once
// The main window's menu bar and its picture pop-up, built from one table of items
// (array, index, caption, shortcut, check mark, initial state) over QMenuBar, QMenu and
// QAction. It implements MenuIface, so everything that set item states through the
// widgetless keeper sets the real actions the same way.
//
// Check marks are kept here, not by Qt: Qt toggles a checkable action before its handler
// runs, so the mark is put back before the handler and set again from what the handler
// asked for afterwards. A handler that leaves its state alone (the current user level
// chosen again) thereby leaves its mark where it was.
#include "menustate.h"

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <vector>

class QAction;
class QMainWindow;
class QMenu;
class QMenuBar;

struct MenuItemSpec {
    MenuArray array;
    int index;
    const char *caption; // "&" marks the access letter; "-" is a separator
    const char *shortcut; // portable key text ("Ctrl+N"), or null
    bool checkable;
    bool checked;
    bool enabled;
    bool visible;
};

// The items of one top-level menu, in the order they stand.
struct MenuSpec {
    MenuArray menu; // the top-level control (mnuFile, ..., mnuPopupPicture)
    const char *caption;
    std::vector<MenuItemSpec> items;
};

// The nine menus of the bar, left to right, then the pop-up.
const std::vector<MenuSpec> &menuTable();

class NdtMenuBar : public QObject, public MenuIface
{
    Q_OBJECT
  public:
    // Builds the bar into window's menuBar() and the pop-up as a menu of the window.
    explicit NdtMenuBar(QMainWindow &window);
    ~NdtMenuBar() override;

    // Called with the item after Qt triggered its action.
    void setHandler(std::function<void(MenuItemRef)> handler) { m_handler = std::move(handler); }

    // The action of an item (a top-level menu: its menu action), or null.
    QAction *action(MenuItemRef item) const;
    // A top-level menu by its control (mnuFile .. mnuHelpItems, mnuPopupPicture), or null.
    QMenu *menu(MenuArray topLevel) const;
    QMenu *popupPicture() const { return menu(MenuArray::mnuPopupPicture); }
    QMenuBar *bar() const { return m_bar; }

    // ---- MenuIface
    void setEnabled(MenuItemRef item, bool enabled) override;
    void setChecked(MenuItemRef item, bool checked) override;
    void setVisible(MenuItemRef item, bool visible) override;
    bool isEnabled(MenuItemRef item) const override;
    bool isChecked(MenuItemRef item) const override;
    bool isVisible(MenuItemRef item) const override;
    void setCaption(MenuItemRef item, const QString &caption) override;
    QString caption(MenuItemRef item) const override;

  private:
    void triggered(MenuItemRef item);

    QMenuBar *m_bar = nullptr;
    std::map<MenuArray, QMenu *> m_menus;
    std::map<MenuItemRef, QAction *> m_actions;
    std::map<MenuItemRef, bool> m_checked;
    std::function<void(MenuItemRef)> m_handler;
};
