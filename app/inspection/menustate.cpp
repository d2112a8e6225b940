/*
 * Ties the three ways of naming a menu item together: the array's text name, the main-window
 * entry, and the (array, index) key under which state is kept. Callers turn an entry into a key
 * with menuItemFor and pass that key to a MenuIface. The keeper stores only items that were
 * written or start out unusual, and answers with defaults for the rest.
 */
#include "menustate.h"

const char *menuArrayName(MenuArray array)
{
    // There is no default label, so a compiler that checks enum switches can point out an
    // enumerator added without a name. The menu bar builds its object names from these strings.
    switch (array) {
    case MenuArray::mnuFiles:
        return "mnuFiles";
    case MenuArray::mnuOldFile:
        return "mnuOldFile";
    case MenuArray::mnuBar3:
        return "mnuBar3";
    case MenuArray::mnuFileItem:
        return "mnuFileItem";
    case MenuArray::mnuEdits:
        return "mnuEdits";
    case MenuArray::mnuOption:
        return "mnuOption";
    case MenuArray::mnuControl:
        return "mnuControl";
    case MenuArray::mnuDisplay:
        return "mnuDisplay";
    case MenuArray::mnuView:
        return "mnuView";
    case MenuArray::mnuReport:
        return "mnuReport";
    case MenuArray::mnuUser:
        return "mnuUser";
    case MenuArray::mnuHelp:
        return "mnuHelp";
    case MenuArray::mnuLoadPIC:
        return "mnuLoadPIC";
    case MenuArray::mnuRemovePic:
        return "mnuRemovePic";
    case MenuArray::mnuFile:
        return "mnuFile";
    case MenuArray::mnuConfig:
        return "mnuConfig";
    case MenuArray::mnuOptions:
        return "mnuOptions";
    case MenuArray::mnuControls:
        return "mnuControls";
    case MenuArray::mnuDisplays:
        return "mnuDisplays";
    case MenuArray::mnuViews:
        return "mnuViews";
    case MenuArray::mnuReportItems:
        return "mnuReportItems";
    case MenuArray::mnuUserS:
        return "mnuUserS";
    case MenuArray::mnuHelpItems:
        return "mnuHelpItems";
    case MenuArray::mnuPopupPicture:
        return "mnuPopupPicture";
    }
    // Reached only by a value outside the enumerators; the result is an empty string, not null.
    return "";
}

std::optional<MenuItemRef> menuItemFor(MainEntry entry)
{
    using E = MainEntry;
    using A = MenuArray;
    switch (entry) {
    case E::FileNew:
        return MenuItemRef{A::mnuFiles, 0};
    case E::FileOpen:
        return MenuItemRef{A::mnuFiles, 1};
    // Index 3, not 2, because the separator after Open Project holds index 2.
    case E::FileSave:
        return MenuItemRef{A::mnuFiles, 3};
    case E::FileSaveAs:
        return MenuItemRef{A::mnuFiles, 4};
    case E::RecentProject1:
        return MenuItemRef{A::mnuOldFile, 1};
    case E::RecentProject2:
        return MenuItemRef{A::mnuOldFile, 2};
    case E::RecentProject3:
        return MenuItemRef{A::mnuOldFile, 3};
    case E::RecentProject4:
        return MenuItemRef{A::mnuOldFile, 4};
    case E::RecentProject5:
        return MenuItemRef{A::mnuOldFile, 5};
    case E::EditConfiguration:
        return MenuItemRef{A::mnuEdits, 0};
    case E::EditLimits:
        return MenuItemRef{A::mnuEdits, 1};
    case E::EditDisplayPrefs:
        return MenuItemRef{A::mnuEdits, 2};
    case E::EditLoadPicture:
        return MenuItemRef{A::mnuEdits, 6};
    case E::EditRemovePicture:
        return MenuItemRef{A::mnuEdits, 7};
    case E::EditEraseHistory:
        return MenuItemRef{A::mnuEdits, 9};
    // Entries for whole menus use the top-level array with index 0, not the item array mnuView.
    case E::ViewMenu:
        return MenuItemRef{A::mnuViews, 0};
    case E::DisplayMenu:
        return MenuItemRef{A::mnuDisplays, 0};
    case E::ProjectMenu:
        return MenuItemRef{A::mnuOptions, 0};
    case E::ProjectShowPicture:
        return MenuItemRef{A::mnuOption, 2};
    case E::ProjectShowProjects:
        return MenuItemRef{A::mnuOption, 1};
    case E::DisplayShowCursor:
        return MenuItemRef{A::mnuDisplay, 4};
    case E::ControlDigitalIO:
        return MenuItemRef{A::mnuControl, 2};
    case E::ControlInvestigation:
        return MenuItemRef{A::mnuControl, 6};
    case E::ControlRejectLast:
        return MenuItemRef{A::mnuControl, 8};
    case E::UserTechnician:
        return MenuItemRef{A::mnuUser, 2};
    case E::UserChangePassword:
        return MenuItemRef{A::mnuUser, 5};
    case E::ReportSaveSpectrum:
        return MenuItemRef{A::mnuReport, 3};
    case E::ReportSaveTimeWave:
        return MenuItemRef{A::mnuReport, 4};
    // The pop-up's entries have keys of their own, apart from mnuEdits 6 and 7, so a state set on
    // the Edit items does not reach them.
    case E::PictureLoadPopup:
        return MenuItemRef{A::mnuLoadPIC, 0};
    case E::PictureRemovePopup:
        return MenuItemRef{A::mnuRemovePic, 0};
    // A new menu entry without a case also ends here, with no compiler warning, and callers then
    // treat it as having no menu item.
    default:
        return std::nullopt;
    }
}

MenuStateKeeper::MenuStateKeeper()
{
    // Indexing creates the entry with State's defaults, and then one field is changed. The table
    // in menubar.cpp gives the same starting states and must be kept in step.
    m_items[{MenuArray::mnuControl, 5}].checked = true;
    m_items[{MenuArray::mnuDisplay, 1}].checked = true;
    m_items[{MenuArray::mnuDisplay, 8}].checked = true;
    m_items[{MenuArray::mnuEdits, 7}].enabled = false;
    m_items[{MenuArray::mnuPopupPicture, 0}].visible = false;
    m_items[{MenuArray::mnuRemovePic, 0}].visible = false;
    for (int i = 1; i <= 5; ++i)
        m_items[{MenuArray::mnuOldFile, i}].visible = false;
}

// Uses find so that a read adds no entry. An item not yet written, such as mnuFiles 0, reads as
// enabled, unmarked and visible with an empty caption.
MenuStateKeeper::State MenuStateKeeper::state(MenuItemRef item) const
{
    const auto it = m_items.find(item);
    return it == m_items.end() ? State{} : it->second;
}
