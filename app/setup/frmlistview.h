#pragma once
// frmListView, "ORVO-NDT Projects": the project files near the current project (its folder,
// the folder's sub-folders, the parent folder and the parent's other sub-folders), one row
// each with name, folder, size in kilobytes and modification time. A double click loads the
// project through the main window and rebuilds the list around it.
//
// A resizable window owned by the main window. While it is open the main window's button
// cmdLView is green and Project item 1 is checked.
//
// Rules beyond the classic window:
// - a project file is a regular file (or a link to one) whose name ends in ".ndt" in any
//   letter case; pipes, devices, folders and dangling links are left out, and no file is
//   ever opened, only looked up;
// - hidden folders (names starting with '.') are not searched;
// - rows stand in ordinal order of folder, then name, the same on every machine;
// - a row shows its name and folder with the blanks trimmed, but a double click opens the
//   file as it is named on disk, so a blank at the edge of a name never makes a new project.
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>

class AppState;
class MainWindowIface;
class QTreeWidget;
class QTreeWidgetItem;

class frmListView : public QWidget
{
    Q_OBJECT
  public:
    // `owner`: the main window's owner of owned windows.
    frmListView(AppState &state, MainWindowIface &window, QWidget *owner);
    ~frmListView() override;

    // Rebuilds the list around the current project's folder.
    void Refresh_LView();
    // The unload step (the close box runs the same): the main window's button and menu check
    // reset, the window closed. Nothing is stored.
    void Form_Unload(std::int16_t &cancel);

    // The folder above `folder` ("/a/b/" -> "/a/"); "" for "/" and for a text shorter than 3.
    static QString GetParentFolder(const QString &folder);
    // Size (bytes / 1024, halves to even) and modification time (OLE date) of a file; 0 and 0
    // when it cannot be looked up.
    struct FileInfo {
        qint64 kilobytes = 0;
        double modified = 0;
    };
    static FileInfo GetFileInfo(const QString &path);

    // The double click on LView.
    void LView_DblClick();

    // Runs between the listing and the size look-up (tests change the folder there).
    void setAfterListingHook(std::function<void()> hook) { m_afterListing = std::move(hook); }

    QTreeWidget *LView = nullptr;
    QStringList ProjectFolders;
    bool FormLoading = false;

    // The columns of LView.
    enum Column { ColProject = 0, ColDirectory = 1, ColSize = 2, ColModified = 3 };

  protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

  private:
    void Form_Load();
    void Form_Resize();
    void AddFolders(const QString &folder, QStringList &list) const;
    void setColumnWidths();

    AppState &m_s;
    MainWindowIface &m_window;
    std::function<void()> m_afterListing;
    bool m_unloaded = false;
};
