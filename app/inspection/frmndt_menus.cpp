// The menus of frmNDT: one handler per item array, the project commands (New, Open, Save As,
// the recent list), erasing the history, the part picture, printing and copying the window,
// the item states that follow acquisition, and the keys the window sees before its controls.
#include "frmndt.h"

#include "filelayer.h"
#include "messages.h"
#include "picture.h"
#include "projectfile.h"
#include "storablepath.h"
#include "userlevel.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>

namespace
{

const QString kCrlf = QStringLiteral("\r\n");
constexpr const char *kHelpDocument = "orvo-ndt_ri.pdf";

// Ignoring case lets a name such as PART.NDT pass as a project file.
bool endsWithNoCase(const QString &name, const char *suffix)
{
    return name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive);
}

} // namespace

// ---- key preview ------------------------------------------------------------------------------

// Sees every key press before the control it is meant for. Qt offers a press to the focus
// widget and then to each parent in turn; the window acts at the first of these only, and
// never consumes the key.
class frmNDT::KeyPreviewFilter : public QObject
{
  public:
    // The window is the filter's parent, so the filter is deleted with it.
    explicit KeyPreviewFilter(frmNDT &window) : QObject(&window), m_w(window) {}

  protected:
    // Returns false on every path, so the controls still get their keys. One press shows up here
    // several times as it climbs the parents, and the address of the event together with the last
    // target tells a repeat from a new press.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Forgetting the press here matters because a later event may be created at the same
        // address and would then pass for the old one.
        if (event->type() == QEvent::KeyRelease) {
            m_last = nullptr;
            return false;
        }
        // The widget test also makes the cast below valid, since an application-wide filter sees
        // objects that are not widgets.
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        auto *target = static_cast<QWidget *>(watched);
        // Dialogs and message boxes are windows of their own: isAncestorOf stops there.
        if (target != &m_w && !m_w.isAncestorOf(target))
            return false;
        // For a press in a line edit inside a frame, the line edit counts as new. The frame then
        // sees the same event as the parent of the last target and is skipped, and so is the
        // window after it.
        const bool handedOn = event == m_last && m_lastTarget && target == m_lastTarget->parentWidget();
        // Recorded before the test below, so each step up is compared with the one before it, and
        // the chain stays known while the preview is off.
        m_last = event;
        m_lastTarget = target;
        if (handedOn || !m_w.m_keyPreview)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        // Key codes go first, then characters. F1 and the arrow keys have no text, so they reach
        // Form_KeyDown alone.
        m_w.Form_KeyDown(key->key(), key->modifiers());
        const QString text = key->text();
        if (text.size() == 1)
            m_w.Form_KeyPress(text.at(0));
        return false;
    }

  private:
    frmNDT &m_w;
    // Compared as an address and not read through, since the event may be gone by the next call.
    const QEvent *m_last = nullptr;
    // Becomes null when the widget is deleted, for example by what the key set off, so the parent
    // test does not touch a dead object.
    QPointer<QWidget> m_lastTarget;
};

void frmNDT::installKeyPreview()
{
    // Installed on the application, because a filter on the window alone would miss presses that a
    // child control consumes.
    m_keyFilter = new KeyPreviewFilter(*this);
    qApp->installEventFilter(m_keyFilter);
}

void frmNDT::removeKeyPreview()
{
    // Takes the filter out of the application but does not delete it; it remains a child of the
    // window.
    if (m_keyFilter)
        qApp->removeEventFilter(m_keyFilter);
}

void frmNDT::Form_KeyDown(int key, Qt::KeyboardModifiers /*modifiers*/)
{
    if (key == Qt::Key_F1)
        mnuHelp_Click(1);
}

// Maps a character to its command. mnuView_Click sends characters here as well, so a change to a
// key can also change a View menu item.
void frmNDT::Form_KeyPress(QChar c)
{
    AppState &s = m_s;
    // Selects limit n of the displayed channel and zooms to it. Nothing changes when no valid
    // channel is displayed or the limit is not enabled.
    auto selectWindow = [&](int n) {
        const int ch = s.DisplayChannel;
        // The channel range is tested first because the channel is used as an index right after.
        if (ch < 1 || ch > 8 || s.Project.Prefs.LimitEnabled(ch, n) != 1)
            return;
        s.SelectedLimit = qint16(n);
        m_graphs->ZoomToSelectedLimit();
    };
    const char16_t k = c.unicode();
    switch (k) {
    case u'P':
    case u'p':
        // Moves on one template slot and stops at 5 instead of wrapping: 0 becomes 1, 4 becomes 5
        // and 5 stays 5.
        if (s.TestMode == 1)
            s.TemplateSlot = qint16(std::clamp(s.TemplateSlot + 1, 1, 5));
        return;
    // Upper case alone, as is A below: lower-case a to j select limits, so a small c means limit
    // 3.
    case u'C':
        m_graphs->cmdCursor_Click();
        return;
    case u'A':
        m_graphs->cmdScaleY_Click();
        return;
    case u'X':
    case u'x':
        // A key does not pass through the button, so its enabled state has to be tested here.
        if (cmdReject->isEnabled())
            cmdReject_Click();
        return;
    case u'T':
    case u't':
        m_graphs->cmdTime_Click();
        return;
    case u'S':
    case u's':
        m_graphs->cmdSpec_Click();
        return;
    case u'L':
    case u'l':
        if (s.SpecGraphShown != BoolNo)
            m_graphs->cmdLog_Click();
        return;
    case u'M':
    case u'm':
        // Works as a switch: any other mode goes back to 0, and mode 0 goes to 1 if that option is
        // enabled.
        if (s.TestMode != 0)
            optMODE_Click(0);
        else if (optMODE[1]->isEnabled())
            optMODE_Click(1);
        return;
    case u'Z':
    case u'z':
        // Limits run from 1 to 10, so 0 means that none is selected. It must be set before the
        // zoom, which goes by the selection.
        s.SelectedLimit = 0;
        m_graphs->ZoomToSelectedLimit();
        return;
    case u'\'':
    case u'.':
    case u'>':
        m_graphs->NudgePeakCursors(1);
        return;
    case u'%':
    case u',':
    case u'<':
        m_graphs->NudgePeakCursors(-1);
        return;
    default:
        break;
    }
    // The digits reach limits 1 to 9, and 0 stands for 10. The letters cover the same ten: c gives
    // 3, just as the key 3 does.
    if (k >= u'1' && k <= u'9')
        selectWindow(k - u'0');
    else if (k == u'0')
        selectWindow(10);
    else if (k >= u'a' && k <= u'j')
        selectWindow(k - u'a' + 1);
}

// ---- dispatch -----------------------------------------------------------------------------------

void frmNDT::menuItemTriggered(MenuItemRef item)
{
    using A = MenuArray;
    // An index has a meaning within its own array alone, so the array picks the handler first. The
    // two picture items need no index, and an array not listed here is ignored.
    const int i = item.index;
    switch (item.array) {
    case A::mnuFiles:
        mnuFiles_Click(i);
        break;
    case A::mnuOldFile:
        mnuOldFile_Click(i);
        break;
    case A::mnuFileItem:
        mnuFileItem_Click(i);
        break;
    case A::mnuEdits:
        mnuEdits_Click(i);
        break;
    case A::mnuOption:
        mnuOption_Click(i);
        break;
    case A::mnuControl:
        mnuControl_Click(i);
        break;
    case A::mnuDisplay:
        mnuDisplay_Click(i);
        break;
    case A::mnuView:
        mnuView_Click(i);
        break;
    case A::mnuReport:
        mnuReport_Click(i);
        break;
    case A::mnuUser:
        mnuUser_Click(i);
        break;
    case A::mnuHelp:
        mnuHelp_Click(i);
        break;
    case A::mnuLoadPIC:
        mnuLoadPIC_Click();
        break;
    case A::mnuRemovePic:
        mnuRemovePic_Click();
        break;
    default:
        break;
    }
}

void frmNDT::showPicturePopup(const QPoint &screenPoint)
{
    // Without a menu bar there is no popup to show, and the request is dropped.
    if (m_menuBar)
        m_menuBar->popupPicture()->popup(screenPoint);
}

// ---- File ---------------------------------------------------------------------------------------

void frmNDT::mnuFiles_Click(int index)
{
    switch (index) {
    case 0:
    case 1:
    case 4:
        // A refused name or a No to the overwrite question starts the command over; each
        // start ends with the instrument step.
        for (bool again = true; again;) {
            // True means ask again, false means finished, whether the command succeeded, was
            // cancelled or was refused.
            again = ProjectFileAction(index);
            instrumentStep();
        }
        break;
    case 3:
        (void)SaveProject(m_s, 0);
        instrumentStep();
        break;
    case 6:
        PrintMainWindow();
        break;
    default:
        break;
    }
}

// Carries out New (0), Open (1) and Save As (4). Returns true when the user should choose a name
// again. Early exits leave the project untouched, and the new user level and status grid are
// applied just when a project has really been taken up.
bool frmNDT::ProjectFileAction(int index)
{
    // This is the state UpdateMenusByState last recorded, not a fresh look at the button.
    if (m_menusAcquiring) {
        showMessage(QStringLiteral("Data Acquisition Must Be Turned Off Before Creating A Project."));
        return false;
    }
    if (m_windows->isLoaded(SetupWindow::frmConfig) || m_windows->isLoaded(SetupWindow::frmAbout) ||
        m_windows->isLoaded(SetupWindow::frmReport) || (m_passChange && m_passChange->isVisible())) {
        showMessage(QStringLiteral("All Orvo-NDT Windows Must Be Closed") + QLatin1Char('\r') +
                    QStringLiteral("before performing file operations."));
        return false;
    }

    const bool open = index == 1;
    MessageService::FileRequest request;
    request.folder = GetProjectFolder(m_s);
    if (open) {
        request.filter = QStringLiteral("Orvo-NDT Projects (*.ndt *.ndt1)");
    } else {
        request.filter = QStringLiteral("NDT Projects (*.ndt)");
        request.noOverwriteQuestion = true; // asked below, of the project as it is on disk
    }
    const std::optional<QString> chosen = open ? messages().openFileName(request) : messages().saveFileName(request);
    if (!chosen)
        return false;
    const QString name = *chosen;
    if (!checkStorablePath(name))
        return false;
    // The .ndt1 ending is accepted for opening alone. New and Save As can therefore count on an
    // ending of four characters when they cut the name below.
    if (!endsWithNoCase(name, ".ndt") && !(open && endsWithNoCase(name, ".ndt1"))) {
        showMessage(QStringLiteral("Project must have '.ndt' extension."));
        return true;
    }
    // The ending takes four characters, so five is the least that leaves a stem: a.ndt gives a.
    if (name.size() < 5)
        return false;

    if (index != 4 && m_s.Project.Prefs.PictureWindow.Shown)
        m_graphs->cmdShowMTG_Click();

    if (open) {
        setOpenDialogFileName(name);
        init_TProject(false);
    } else {
        // Cuts the ending in whatever case it was typed; the name stored below gets it back in
        // lower case. The check for an existing file uses the project file derived from the stem.
        const QString stem = name.left(name.size() - 4);
        const QString file = projectFileOf(stem);
        if (FileLayer::exists(file)) {
            const auto answer = showMessage(QStringLiteral("The specified file name already exists.") + kCrlf +
                                                QStringLiteral("Do you want to overwrite the existing file?"),
                                            MessageService::Icon::Question, MessageService::Buttons::YesNo,
                                            QStringLiteral("Confirm Overwrite"), MessageService::Answer::No);
            // Anything but Yes sends the user back to the file dialog through the loop in
            // mnuFiles_Click.
            if (answer != MessageService::Answer::Yes)
                return true;
            // Another program's project is never written over.
            ProjectClaim claim = ClaimProjectFile(m_s, file, false);
            if (claim.refused()) {
                // A refused claim ends the command instead of asking for another name.
                ReportRefusedClaim(claim, file);
                return false;
            }
        }
        setOpenDialogFileName(stem + QStringLiteral(".ndt"));
        if (index == 4) {
            // The current project file is closed before its files are copied. ProjectPath still
            // names the source at this point, and the copy is opened afterwards by init_TProject.
            CloseProjectFile(m_s);
            if (CopyProjectFiles(m_s, m_s.ProjectPath, stem))
                return false; // reported by the copy; the project stays as it was
            init_TProject(false);
        } else {
            init_TProject(true);
            // Before the first test of a run that the project's start-up option began.
            whenIdle([this] { EraseHistory(false); });
        }
    }
    afterProjectChange();
    return false;
}

// Reads the user level from the project header, so it has to run after init_TProject has loaded
// the project.
void frmNDT::afterProjectChange()
{
    SetUserLevel(*this, m_s.ProjectHeader.LastUserLevel, m_s.SpecGraphShown != BoolNo, m_s.TimeGraphShown != BoolNo,
                 m_s.ProjectHeader.LastUserLevel);
    CheckUserLevelMenu();
    ResetStatusGrid();
}

void frmNDT::instrumentStep()
{
    // Never under a running cycle: the instrument is released once the run has ended.
    whenOff([this] {
        // Holds the first failure, since one message is shown for both steps.
        OrvoError failure;
        // Without a device there is no configuration to save, but the release below still runs.
        if (m_instrument->hasDevice())
            failure = m_instrument->SaveConfiguration(m_s.InstrConfigPath);
        // The release is tried even when saving failed. Its error is kept just when there is no
        // earlier one, so the message names what went wrong first.
        if (OrvoError e = m_instrument->ReleaseHardware(); e && !failure)
            failure = e;
        if (failure)
            reportAttemptError(QStringLiteral("Save the Instrument Configuration"),
                               failure.source.isEmpty() ? QStringLiteral("mnuFiles_Click") : failure.source,
                               failure.number, failure.description);
    });
}

void frmNDT::mnuOldFile_Click(int index)
{
    // Recent projects are numbered from 1 to 5, and the index is used directly to read the list.
    if (index < 1 || index > 5)
        return;
    // The list holds paths without an ending, which is why the message below adds .ndt. An empty
    // entry is treated like a missing file.
    const QString stem = m_s.IniSettings.RecentProjects(index);
    const QString file = projectFileOf(stem);
    if (!stem.isEmpty() && FileLayer::exists(file)) {
        setOpenDialogFileName(file);
        init_TProject(false);
    } else {
        showMessage(stem + QStringLiteral(".ndt") + kCrlf + QStringLiteral("The Orvo-NDT Project does not exist."));
    }
    afterProjectChange();
}

void frmNDT::mnuFileItem_Click(int index)
{
    if (index == 10)
        close();
}

// Moves the current project to the top of the list. From A B C D E, opening C gives C A B D E,
// while a new F gives F A B C D and E drops out.
void frmNDT::UpdateRecentFiles()
{
    auto &recent = m_s.IniSettings.RecentProjects;
    // Stays at 5 when the project is not in the list, so the oldest entry is the one overwritten.
    int k = 5;
    for (int j = 1; j <= 5; ++j) {
        if (recent(j) == m_s.ProjectPath) {
            k = j;
            break;
        }
    }
    // Runs downwards so that each entry is copied before it is overwritten; running upwards would
    // fill the list with its first entry.
    for (int j = k; j >= 2; --j)
        recent(j) = recent(j - 1);
    recent(1) = m_s.ProjectPath;
    UpdateMenusByState();
}

// Decides by user level and acquisition state whether a menu entry may be used. Entries not named
// here are not restricted by it.
bool frmNDT::acquisitionAllows(MainEntry entry) const
{
    using E = MainEntry;
    switch (entry) {
    case E::FileNew:
    case E::FileSave:
    case E::FileSaveAs:
    case E::EditConfiguration:
    case E::EditEraseHistory:
        // These entries change the project, so they need the manager level as well as a stopped
        // acquisition; Open below needs just the latter.
        return isManagerLevel(m_s.UserLevel) && !m_menusAcquiring;
    case E::FileOpen:
        return !m_menusAcquiring;
    case E::RecentProject1:
    case E::RecentProject2:
    case E::RecentProject3:
    case E::RecentProject4:
    case E::RecentProject5:
        // Turns the entry into a list position from 1 to 5, which relies on the five RecentProject
        // values following one another. UpdateMenusByState does the reverse sum.
        return !m_menusAcquiring &&
               !m_s.IniSettings.RecentProjects(int(entry) - int(E::RecentProject1) + 1).isEmpty();
    default:
        return true;
    }
}

void frmNDT::UpdateMenusByState()
{
    using E = MainEntry;
    // Must come first: acquisitionAllows and ProjectFileAction go by this stored state.
    m_menusAcquiring = cwbACQ->isChecked();
    for (E e : {E::FileNew, E::FileOpen, E::FileSave, E::FileSaveAs, E::EditConfiguration, E::EditEraseHistory})
        applyEntry(e, EntryProperty::Enabled);
    for (int k = 1; k <= 5; ++k) {
        const MenuItemRef item{MenuArray::mnuOldFile, k};
        const QString path = m_s.IniSettings.RecentProjects(k);
        if (!path.isEmpty()) {
            QString caption = path;
            // A menu takes a single ampersand as the mark of a shortcut letter, so a folder R&D is
            // written as R&&D. The replacement works in place, hence the copy of the path.
            m_menus->setCaption(item, caption.replace(QLatin1Char('&'), QStringLiteral("&&")));
        }
        // An empty slot keeps its old caption, which does not matter because the item is hidden.
        m_menus->setVisible(item, !path.isEmpty());
        applyEntry(MainEntry(int(E::RecentProject1) + k - 1), EntryProperty::Enabled);
    }
}

void frmNDT::PrintMainWindow()
{
    // Taken before the print dialog opens, so that the dialog cannot appear in the picture.
    const QPixmap picture = FormToPicture(this);
    QPrinter printer;
    if (!messages().printDialog(printer, QString()))
        return;
    // Each copy is a document of its own: the printer must not multiply them again.
    const int copies = std::max(1, printer.copyCount());
    printer.setCopyCount(1);
    for (int i = 0; i < copies; ++i)
        m_printPicture(printer, picture);
}

// ---- Edit ---------------------------------------------------------------------------------------

void frmNDT::mnuEdits_Click(int index)
{
    switch (index) {
    case 0:
        m_windows->show(SetupWindow::frmConfig, true);
        break;
    case 1:
        m_windows->show(SetupWindow::frmLimit, false);
        break;
    case 2:
        m_windows->show(SetupWindow::frmDisplayPrefs, false);
        break;
    case 4:
        CopyWindow();
        break;
    case 6:
        SelectPartPicture();
        break;
    case 7:
        mnuRemovePic_Click();
        break;
    case 9:
        EraseHistory(true);
        break;
    case 10: {
        bool ask = true;
        m_graphs->EraseTemplates(ask);
        break;
    }
    default:
        break;
    }
}

// Prefers the window in front, so another window of the program can be copied too, and falls back
// to the main window when that gives no picture.
void frmNDT::CopyWindow()
{
    QClipboard *clipboard = QApplication::clipboard();
    clipboard->clear();
    QPixmap picture = ForegroundWindowToPicture();
    if (picture.isNull()) // the menu was used, so the window itself is in front
        picture = FormToPicture(this);
    clipboard->setImage(picture.toImage());
}

// Replaces the project file by one with header and setup alone. The new state is set in memory
// first, because the file is written from it, and what was saved beforehand is put back if writing
// fails. The question is skipped when a new project starts.
void frmNDT::EraseHistory(bool ask)
{
    if (ask) {
        const auto answer = showMessage(QStringLiteral("--------- Warning ------------") + kCrlf +
                                            QStringLiteral("Erase History File will permanently delete ") + kCrlf +
                                            QStringLiteral("all previously collected data."),
                                        MessageService::Icon::Exclamation, MessageService::Buttons::OkCancel,
                                        QString(), MessageService::Answer::Cancel);
        if (answer != MessageService::Answer::Ok)
            return;
    }
    const QString file = projectFileName(m_s);
    // Tested before anything in memory changes, so a read-only project needs no undoing.
    if (FileLayer::isReadOnly(file)) {
        showMessage(QStringLiteral("This Orvo-NDT project file is Read Only.") + kCrlf +
                        QStringLiteral("The History File was not erased."),
                    MessageService::Icon::Exclamation);
        return;
    }
    // What goes back when the new file cannot be written.
    const TProjectHeader header = m_s.ProjectHeader;
    const double testTime = m_s.TestResult.Info.TestTime;
    const double lastTime = m_s.LastResult.Info.TestTime;

    // Has to be zero before the file is written, so that the new header counts no history.
    m_s.ProjectHeader.HistoryIndex = 0;
    SetDefaults(m_s, *this, 0, 0, 0, 0, 1, 0, 0, 0);
    m_s.TestResult.Info.TestTime = 0;
    m_s.LastResult.Info.TestTime = 0;
    if (const OrvoError e = ReplaceWithHeaderAndSetup(m_s, QStringLiteral("EraseHistory"))) {
        m_s.ProjectHeader = header;
        m_s.TestResult.Info.TestTime = testTime;
        m_s.LastResult.Info.TestTime = lastTime;
        reportAttemptError(QStringLiteral("Erase History File"), QStringLiteral("EraseHistory"), e.number,
                           e.description);
        return;
    }
    // Collected data is dropped after the new file has been written. A failed write returns above
    // and leaves the data and the plots in place.
    EraseAcqArrays(m_s);
    // With the history gone there is no last test to reject. Disabling the button also blocks the
    // X key and the Control menu item, which both test its state.
    m_rejectAllowed = false;
    cmdReject->setEnabled(false);
    ShowCountSummary();
    m_graphs->RefreshPlots();
}

void frmNDT::SelectPartPicture()
{
    MessageService::FileRequest request;
    request.folder = GetProjectFolder(m_s);
    request.filter = QStringLiteral("Picture Files (*.jpg *.bmp)");
    const std::optional<QString> chosen = messages().openFileName(request);
    // Tests for a cancelled dialog first, since the name may be read just when there is one.
    if (!chosen || !checkStorablePath(*chosen))
        return;
    // The path goes into the header before the save, so that the project remembers the picture,
    // and the picture is loaded last.
    m_s.ProjectHeader.PicturePath = *chosen;
    (void)SaveProject(m_s, 1);
    picture().LoadPartPicture();
}

// Serves both the Edit menu and the picture's popup menu. Clearing the path and saving keeps the
// picture from coming back with the project.
void frmNDT::mnuRemovePic_Click()
{
    picture().clearPicture();
    m_s.ProjectHeader.PicturePath.clear();
    (void)SaveProject(m_s, 1);
}

// ---- Project, Control, Report, User, Help, View ------------------------------------------------

void frmNDT::mnuOption_Click(int index)
{
    switch (index) {
    case 1:
        cmdLView_Click();
        break;
    case 2:
        m_graphs->cmdShowMTG_Click();
        break;
    case 3:
        cmdResetCounts_Click();
        break;
    case 5:
        cmdSNinc_Click(1); // once, as the caption says
        break;
    default:
        break;
    }
}

void frmNDT::mnuControl_Click(int index)
{
    switch (index) {
    case 1:
        cwbACQ_Click();
        break;
    case 2:
        m_automation->cwbDIO_Click();
        break;
    case 3:
        m_graphs->cmdStoreSpec_Click();
        break;
    // Items 5 and 6 stand for test modes 0 and 1, so the mode is the index less 5.
    case 5:
    case 6:
        // Selecting the option that is already selected changes nothing.
        if (m_s.TestMode != index - 5)
            optMODE_Click(index - 5);
        break;
    case 8:
        // The menu item does not pass through the button, so the button's state is tested here as
        // it is for the X key.
        if (cmdReject->isEnabled())
            cmdReject_Click();
        break;
    case 10:
        cmdPlayWave_Click();
        break;
    default:
        break;
    }
}

void frmNDT::showReportError(int number)
{
    // These three numbers end without a message; any other number is shown to the user.
    if (number == 0 || number == 91 || number == 364)
        return;
    // A positive number gets one more space, in the place where a negative one has its minus sign.
    showMessage(QStringLiteral("Error from Report Window: ") + (number > 0 ? QStringLiteral(" ") : QString()) +
                QString::number(number));
}

void frmNDT::mnuReport_Click(int index)
{
    switch (index) {
    case 1:
        showReportError(m_windows->show(SetupWindow::frmReport, false));
        break;
    case 3:
        // The report argument does not follow the menu order: item 3 asks for 2, item 4 for 1 and
        // item 6 for 3.
        showReportError(reports().GenerateReport(2, BoolYes));
        break;
    case 4:
        showReportError(reports().GenerateReport(1, BoolYes));
        break;
    case 6:
        showReportError(reports().GenerateReport(3, BoolYes));
        break;
    default:
        break;
    }
}

// Levels 1 and 2 are taken at once and saved, while item 3 asks for a password first. Item 5 opens
// the password window without blocking the main window.
void frmNDT::mnuUser_Click(int index)
{
    AppState &s = m_s;
    // Choosing the level already in force does nothing, so the project is not saved again and no
    // password is asked for.
    if (index == s.UserLevel)
        return;
    switch (index) {
    case 1:
    case 2:
        s.UserLevel = qint16(index);
        SetUserLevel(*this, s.UserLevel, s.SpecGraphShown != BoolNo, s.TimeGraphShown != BoolNo,
                     s.ProjectHeader.LastUserLevel);
        (void)SaveProject(s, 1);
        break;
    case 3: {
        // Tells the dialog that a password is being entered, not changed. It is set before the
        // dialog is built and cleared once exec() returns.
        s.PasswordEntryMode = BoolYes;
        // The main window becomes the parent just while it is visible; otherwise the dialog stands
        // alone.
        frmPassChange dlg(s, *this, passwordHooks(), isVisible() ? this : nullptr);
        dlg.setObjectName(QStringLiteral("frmPassChange"));
        m_passChange = &dlg;
        dlg.exec();
        s.PasswordEntryMode = BoolNo;
        break;
    }
    case 5:
        // A window that is already open is brought to the front, so a second one is not created.
        if (m_passChange) {
            m_passChange->raise();
            m_passChange->activateWindow();
        } else {
            s.PasswordEntryMode = BoolNo;
            auto *dlg = new frmPassChange(s, *this, passwordHooks(), this);
            dlg->setObjectName(QStringLiteral("frmPassChange"));
            // Nothing here waits for this window, so it deletes itself when it is closed.
            dlg->setAttribute(Qt::WA_DeleteOnClose);
            m_passChange = dlg;
            dlg->show();
        }
        break;
    default:
        break;
    }
    // Level 1 reaches level 2 only through the manager level.
    setEntryEnabled(MainEntry::UserTechnician, s.UserLevel != 1);
    // Runs after the switch, because the password dialog may have changed the level as well.
    CheckUserLevelMenu();
}

// Looks in the program folder first and then in the code folder, and returns an empty string when
// neither holds the document.
QString frmNDT::helpDocumentPath() const
{
    const QString name = QString::fromLatin1(kHelpDocument);
    // An unset code folder falls back to the folder of the running program.
    const QString codeFolder = m_codeFolder.isEmpty() ? QCoreApplication::applicationDirPath() : m_codeFolder;
    for (const QString &folder : {m_programFolder, codeFolder}) {
        const QString path = folder + QLatin1Char('/') + name;
        // An empty folder would turn the path into one at the root of the drive, so it is skipped
        // even if such a file exists.
        if (!folder.isEmpty() && FileLayer::exists(path))
            return path;
    }
    return {};
}

void frmNDT::helpCommand(int index)
{
    if (index == 1 || index == 2) {
        const QString path = helpDocumentPath();
        // Items 1 and 2 open the same document. When it is not found, nothing happens and no
        // message appears.
        if (!path.isEmpty())
            (void)OpenDocument(*m_launcher, path, QString(), QString(), 1);
    } else if (index == 4) {
        m_windows->show(SetupWindow::frmAbout, true);
    }
}

// Replays each item as the key that does the same, so menu and keyboard share the checks in
// Form_KeyPress. Item 3 becomes the key 3, item 10 the key 0 and item 12 the key Z.
void frmNDT::mnuView_Click(int index)
{
    if (index == 12)
        Form_KeyPress(QLatin1Char('Z'));
    else if (index >= 1 && index <= 9)
        Form_KeyPress(QChar(u'0' + index));
    else if (index == 10)
        Form_KeyPress(QLatin1Char('0'));
}

void frmNDT::EnableViewMenu()
{
    const int ch = m_s.DisplayChannel;
    if (ch < 1 || ch > 4)
        return;
    // The number of the menu item is also the number of the limit, so each item follows its own
    // limit of the displayed channel.
    for (int k = 1; k <= 10; ++k)
        m_menus->setEnabled({MenuArray::mnuView, k}, m_s.Project.Prefs.LimitEnabled(ch, k) > 0);
}

// ---- window handlers ------------------------------------------------------------------------------

void frmNDT::cmdLView_Click()
{
    m_windows->show(SetupWindow::frmListView, false);
}

void frmNDT::lblTChnl_Click()
{
    AppState &s = m_s;
    // Without a trigger channel there is nothing to show.
    if (s.TriggerChannel == 0 || s.DisplayChannel == s.TriggerChannel)
        return;
    // Channel and selection are both set before the redraws, which go by this state. The old
    // selection belonged to the channel shown before, so it is cleared.
    s.DisplayChannel = s.TriggerChannel;
    s.SelectedLimit = 0;
    m_graphs->RefreshPlots();
    m_graphs->Refresh_Limits();
    m_graphs->ZoomToSelectedLimit();
    m_graphs->ReloadTemplateOverlays();
    yieldToUi();
}
