/*
 * Builds the project list in two passes and hands a double-clicked file to the main window for
 * loading. The first pass gathers folders, adds a row for each matching file and sorts. The second
 * reads size and time through the path kept on each row, since the visible texts are trimmed.
 * Form_Load places the window and switches on the main window's button colour and menu check,
 * which closeEvent switches off. After a load the list is rebuilt, because the project folder may
 * have changed.
 */
#include "frmlistview.h"

#include "appstate.h"
#include "colors.h"
#include "convert.h"
#include "format.h"
#include "mainwindow_iface.h"
#include "projectfile.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QScrollBar>
#include <QTreeWidget>

#include <sys/stat.h>

#include <algorithm>

namespace {

constexpr std::uint32_t kGreen = 0x00FF00;
constexpr std::uint32_t kButtonFace = 0x8000000F;
// The designed size (twips), when nothing else sizes the window.
constexpr int kDesignWidth = 9600;
constexpr int kDesignHeight = 4200;
// Where the file's own name (untrimmed) is kept on a row.
constexpr int kPathRole = Qt::UserRole + 1;

// Links are followed, so a link reports the type and size of its target and a dangling one fails.
bool statFile(const QString &path, struct stat &st)
{
    // stat never opens the file, so a pipe or a device cannot hold the window.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

bool isRegularFile(const QString &path)
{
    struct stat st {};
    return statFile(path, st) && S_ISREG(st.st_mode);
}

bool isProjectName(const QString &name)
{
    return name.endsWith(QLatin1String(".ndt"), Qt::CaseInsensitive);
}

// Rows in ordinal order of their folder, then of their name.
class ProjectRow : public QTreeWidgetItem
{
  public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // The sort column decides first, and the name breaks ties only when sorting by folder. The
    // comparison goes by character code, so "B" stands before "a". A row outside a tree falls back
    // to the folder column.
    bool operator<(const QTreeWidgetItem &other) const override
    {
        const int column = treeWidget() ? treeWidget()->sortColumn() : int(frmListView::ColDirectory);
        const int byColumn = text(column).compare(other.text(column));
        if (byColumn != 0 || column != frmListView::ColDirectory)
            return byColumn < 0;
        return text(frmListView::ColProject).compare(other.text(frmListView::ColProject)) < 0;
    }
};

} // namespace

frmListView::frmListView(AppState &state, MainWindowIface &window, QWidget *owner)
    : QWidget(owner, Qt::Window), m_s(state), m_window(window)
{
    setObjectName(QStringLiteral("frmListView"));
    // The platform window exists from here on, so the frame's allowances are known when the
    // window places and sizes itself.
    create();
    setWindowTitle(QStringLiteral("ORVO-NDT Projects"));
    LView = new QTreeWidget(this);
    LView->setObjectName(QStringLiteral("LView"));
    LView->setRootIsDecorated(false);
    LView->setItemsExpandable(false);
    LView->setUniformRowHeights(true);
    LView->setAllColumnsShowFocus(true);
    LView->setSelectionMode(QAbstractItemView::SingleSelection);
    LView->setSelectionBehavior(QAbstractItemView::SelectRows);
    LView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LView->setTextElideMode(Qt::ElideRight);
    LView->setColumnCount(4);
    LView->setHeaderLabels({QStringLiteral("Project"), QStringLiteral("Directory"), QStringLiteral("Size (KB)"),
                            QStringLiteral("Last Modified")});
    LView->headerItem()->setTextAlignment(ColSize, Qt::AlignRight | Qt::AlignVCenter);
    LView->header()->setSectionsClickable(false);
    // No stretching is needed, because setColumnWidths already shares out the whole room.
    LView->header()->setStretchLastSection(false);
    connect(LView, &QTreeWidget::itemDoubleClicked, this, [this] { LView_DblClick(); });
    Form_Load();
}

frmListView::~frmListView() = default;

void frmListView::Form_Load()
{
    // While this is set, resizeEvent does not lay out the list.
    FormLoading = true;
    const colors::ColorResult panel = colors::toQColor(quint32(m_s.Project.Colors.PanelColor), QApplication::palette());
    if (panel) {
        QPalette p = palette();
        p.setColor(QPalette::Window, panel.color);
        setPalette(p);
        setAutoFillBackground(true);
    }
    const TwipsRect main = m_window.geometryTwips(MainArea::Window);
    move(twipsToPixels(main.left + m_s.FormBorderOffset), twipsToPixels(main.top + m_s.FormBorderOffset));
    resize(twipsToPixels(kDesignWidth), twipsToPixels(kDesignHeight));
    m_window.setEntryColour(MainEntry::ListViewButton, kGreen);
    m_window.setEntryChecked(MainEntry::ProjectShowProjects, true);
    Refresh_LView();
    FormLoading = false;
}

void frmListView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (!FormLoading)
        Form_Resize();
}

void frmListView::Form_Resize()
{
    // The list gets its new size first, because the column widths are computed from it.
    LView->setGeometry(rect());
    setColumnWidths();
}

void frmListView::setColumnWidths()
{
    // Proportions 2 : 4 : 1 : 2 of the room inside the list.
    // The list's own room, whether or not its viewport has followed its new size yet.
    int room = LView->contentsRect().width();
    if (LView->verticalScrollBar()->isVisible())
        room -= LView->verticalScrollBar()->width();
    // Nine is the sum of the proportions, so even the narrowest column keeps one pixel.
    room = std::max(9, room);
    const int parts[4] = {2, 4, 1, 2};
    int share = 0, used = 0;
    // Rounding the edges instead of the widths keeps the sum equal to the room: for 100 pixels the
    // edges are 22, 67, 78 and 100, which gives widths of 22, 45, 11 and 22.
    for (int c = 0; c < 4; ++c) {
        share += parts[c];
        const int edge = (room * share + 4) / 9; // each column's right edge, rounded
        LView->setColumnWidth(c, edge - used);
        used = edge;
    }
}

QString frmListView::GetParentFolder(const QString &folder)
{
    if (folder.size() < 3)
        return {};
    // The search starts before the trailing slash. For "/a/" it starts at the "a" and finds index
    // 0, giving "/"; "ab/" has no earlier slash and gives an empty text.
    const qsizetype at = folder.lastIndexOf(QLatin1Char('/'), folder.size() - 2);
    return at < 0 ? QString() : folder.left(at + 1);
}

// `folder` must end in a slash, since names are joined to it directly.
void frmListView::AddFolders(const QString &folder, QStringList &list) const
{
    list.append(folder);
    // Links to folders count as folders; only one level is searched, so a loop cannot recur.
    QStringList names = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return a.compare(b) < 0; });
    for (const QString &name : names) {
        if (name.startsWith(QLatin1Char('.')))
            continue;
        const QString sub = folder + name + QLatin1Char('/');
        // On the second call the first entry is the project folder, which is also a sub-folder of
        // its parent. With "/a/b/" as the project folder, searching "/a/" skips "/a/b/", so its
        // files are not listed twice.
        if (sub != list.first())
            list.append(sub);
    }
}

frmListView::FileInfo frmListView::GetFileInfo(const QString &path)
{
    struct stat st {};
    if (!statFile(path, st) || !S_ISREG(st.st_mode))
        return {};
    FileInfo info;
    // Kilobytes with halves to the even number.
    const qint64 bytes = qint64(st.st_size);
    qint64 kb = bytes / 1024;
    const qint64 rest = bytes % 1024;
    // 1536 bytes is 1 with 512 left over and goes up to 2; 2560 is 2 with 512 left over and stays
    // at 2; 2561 goes up to 3.
    if (rest > 512 || (rest == 512 && kb % 2 != 0))
        ++kb;
    info.kilobytes = kb;
    info.modified = dateTimeToOle(QDateTime::fromSecsSinceEpoch(qint64(st.st_mtim.tv_sec)));
    return info;
}

void frmListView::Refresh_LView()
{
    // Sorting stays off while rows are added and filled, since an automatic sort on a changed text
    // could move rows under the index loop below.
    LView->setSortingEnabled(false);
    LView->clear();

    const QString folder = GetProjectFolder(m_s);
    ProjectFolders.clear();
    if (!folder.isEmpty()) {
        AddFolders(folder, ProjectFolders);
        const QString parent = GetParentFolder(folder);
        if (!parent.isEmpty())
            AddFolders(parent, ProjectFolders);
    }

    for (const QString &f : std::as_const(ProjectFolders)) {
        // QDir::System also returns pipes, devices and dangling links, which isRegularFile then
        // filters out.
        const QStringList names = QDir(f).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &name : names) {
            const QString path = f + name;
            if (!isProjectName(name) || !isRegularFile(path))
                continue; // not a project file, or one whose type cannot be read
            auto *row = new ProjectRow(LView);
            row->setText(ColProject, withoutOuterBlanks(name));
            row->setText(ColDirectory, withoutOuterBlanks(f));
            row->setData(ColProject, kPathRole, path);
            row->setTextAlignment(ColSize, Qt::AlignRight | Qt::AlignVCenter);
        }
    }
    LView->sortItems(ColDirectory, Qt::AscendingOrder);

    if (m_afterListing)
        m_afterListing();

    for (int i = 0; i < LView->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = LView->topLevelItem(i);
        // A file removed since the listing keeps its row and gets 0 for both size and time.
        const FileInfo info = GetFileInfo(row->data(ColProject, kPathRole).toString());
        row->setText(ColSize, FormatPattern(double(info.kilobytes), QStringLiteral("###,###,###")));
        row->setText(ColModified, dateForm(info.modified));
    }
}

void frmListView::LView_DblClick()
{
    if (m_s.Acquiring)
        return;
    const QList<QTreeWidgetItem *> selected = LView->selectedItems();
    if (selected.isEmpty())
        return;
    // The path is copied out here because Refresh_LView deletes the rows.
    const QString path = selected.first()->data(ColProject, kPathRole).toString();
    m_window.setOpenDialogFileName(path);
    m_window.init_TProject(false);
    Refresh_LView();
}

void frmListView::Form_Unload(std::int16_t & /*cancel*/)
{
    // close() leads to closeEvent, where the main window's button and menu check are reset.
    close();
}

void frmListView::closeEvent(QCloseEvent *event)
{
    // Only the first close event resets the main window's entries; a repeated one is just
    // accepted.
    if (!m_unloaded) {
        m_unloaded = true;
        m_window.setEntryColour(MainEntry::ListViewButton, kButtonFace);
        m_window.setEntryChecked(MainEntry::ProjectShowProjects, false);
    }
    event->accept();
}
