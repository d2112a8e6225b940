#pragma once
// The main window's menus, addressed as the window always addressed them: by control
// array and index (mnuControl 1, mnuFiles 0, ...). A top-level menu is its array with
// index 0 (mnuViews 0 is the "&View" menu itself).
//
// MenuIface is the one way to set and read an item's enabled, checked and visible state.
// MenuStateKeeper keeps that state without any widgets, so the window and its tests work
// before the menu bar exists; the menu bar implements the same interface over its actions.
#include "mainwindow_iface.h"

#include <QString>

#include <map>
#include <optional>
#include <utility>

enum class MenuArray {
    // item arrays
    mnuFiles,     // 0-7
    mnuOldFile,   // 1-5
    mnuBar3,      // 0
    mnuFileItem,  // 10
    mnuEdits,     // 0-10
    mnuOption,    // 1-5
    mnuControl,   // 1-10
    mnuDisplay,   // 1-8
    mnuView,      // 1-12
    mnuReport,    // 1-6
    mnuUser,      // 1-5
    mnuHelp,      // 1-4
    mnuLoadPIC,   // 0
    mnuRemovePic, // 0
    // top-level menus (index 0)
    mnuFile,
    mnuConfig,
    mnuOptions,
    mnuControls,
    mnuDisplays,
    mnuViews,
    mnuReportItems,
    mnuUserS,
    mnuHelpItems,
    mnuPopupPicture,
};

// The control's name ("mnuFiles", "mnuViews", ...).
const char *menuArrayName(MenuArray array);

struct MenuItemRef {
    MenuArray array;
    int index = 0;
    friend auto operator<=>(const MenuItemRef &, const MenuItemRef &) = default;
};

// The menu item a main-window entry stands for; nothing for entries that are buttons,
// frames or graphs.
std::optional<MenuItemRef> menuItemFor(MainEntry entry);

class MenuIface
{
  public:
    virtual ~MenuIface() = default;
    virtual void setEnabled(MenuItemRef item, bool enabled) = 0;
    virtual void setChecked(MenuItemRef item, bool checked) = 0;
    virtual void setVisible(MenuItemRef item, bool visible) = 0;
    virtual bool isEnabled(MenuItemRef item) const = 0;
    virtual bool isChecked(MenuItemRef item) const = 0;
    virtual bool isVisible(MenuItemRef item) const = 0;
    // The caption ("&" marks the access letter); the recent-project items change theirs.
    virtual void setCaption(MenuItemRef item, const QString &caption) = 0;
    virtual QString caption(MenuItemRef item) const = 0;
};

// Menu state without widgets. Items start enabled, visible and unchecked, except for the
// states the window's design gives them: "Inspection Mode" (mnuControl 5), "Spectrum"
// (mnuDisplay 1) and "Show Ranges" (mnuDisplay 8) checked; "Remove Picture" (mnuEdits 7)
// disabled; the picture pop-up menu's bar entry, "Remove Graphic Picture" and the recent
// projects invisible.
class MenuStateKeeper : public MenuIface
{
  public:
    MenuStateKeeper();

    void setEnabled(MenuItemRef item, bool enabled) override { m_items[item].enabled = enabled; }
    void setChecked(MenuItemRef item, bool checked) override { m_items[item].checked = checked; }
    void setVisible(MenuItemRef item, bool visible) override { m_items[item].visible = visible; }
    bool isEnabled(MenuItemRef item) const override { return state(item).enabled; }
    bool isChecked(MenuItemRef item) const override { return state(item).checked; }
    bool isVisible(MenuItemRef item) const override { return state(item).visible; }
    void setCaption(MenuItemRef item, const QString &caption) override { m_items[item].caption = caption; }
    QString caption(MenuItemRef item) const override { return state(item).caption; }

  private:
    struct State {
        bool enabled = true;
        bool checked = false;
        bool visible = true;
        QString caption;
    };
    State state(MenuItemRef item) const;
    std::map<MenuItemRef, State> m_items;
};
