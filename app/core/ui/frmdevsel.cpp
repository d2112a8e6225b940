/*
 * Lets the user pick one hardware unit from those the acquisition system offers. The constructor
 * builds the controls and then adds a scratch device to the system, whose units fill the list; the
 * destructor takes that device out again. Choosing a row copies the unit's name and type code into
 * the Sel fields, and the closing buttons record the outcome in SelResult: 0 for cancel, 1 for
 * accept, 2 for running the configuration utility. Errors from the system are not thrown but kept
 * in m_failure.
 */
#include "frmdevsel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "launcher.h"
#include "mainwindow_iface.h"
#include "messages.h"
#include "programfolder.h"

namespace
{

constexpr int kTwipsPerPixel = 15;

// Integer division drops the remainder: px(120) is 8, and px(1400) is 93, not 93.3.
int px(int twips)
{
    return twips / kTwipsPerPixel;
}

// Units with other type codes are left out of the list by FillDeviceList.
bool offered(qint32 code)
{
    return code == 1038 || code == 1054 || code == 1055;
}

} // namespace

QString frmDevSel::warningText()
{
    return QStringLiteral("No configured hardware devices found.  Use Tiro Configuration utility to add a configuration.");
}

QString frmDevSel::appletPath()
{
    return codeFolder() + QStringLiteral("/tiro-config");
}

frmDevSel::frmDevSel(tiro::AcqSystem &system, MainWindowIface &window, QWidget *owner, AppletRunner applet)
    : QDialog(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_system(system), m_window(window), m_applet(std::move(applet))
{
    setObjectName(QStringLiteral("frmDevSel"));
    setWindowTitle(QStringLiteral("Select Hardware From Configuration List"));
    setModal(true);

    picIcon = new QLabel(this);
    picIcon->setObjectName(QStringLiteral("picIcon"));
    picIcon->setGeometry(px(120), px(120), 32, 32);
    lbDevices = new QListWidget(this);
    lbDevices->setObjectName(QStringLiteral("lbDevices"));
    lbDevices->setGeometry(px(1200), px(120), px(4200), px(1800));
    lblWarn = new QLabel(warningText(), this);
    lblWarn->setObjectName(QStringLiteral("lblWarn"));
    lblWarn->setTextFormat(Qt::PlainText);
    lblWarn->setWordWrap(true);
    lblWarn->setGeometry(px(1200), px(120), px(4200), px(1800));
    lblWarn->lower(); // under the list box: seen only while the list is hidden
    btnRefresh = new QPushButton(QStringLiteral("&Refresh"), this);
    btnRefresh->setObjectName(QStringLiteral("btnRefresh"));
    btnRefresh->setGeometry(px(120), px(1560), px(975), px(360));
    Label1 = new QLabel(QStringLiteral("Selected Device:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(px(1200), px(2100), px(1400), px(255));
    lblSelDev = new QLabel(QStringLiteral("None"), this);
    lblSelDev->setObjectName(QStringLiteral("lblSelDev"));
    lblSelDev->setTextFormat(Qt::PlainText);
    lblSelDev->setGeometry(px(2640), px(2100), px(2760), px(255));
    btnConfig = new QPushButton(QStringLiteral("&Run Tiro Configuration "), this);
    btnConfig->setObjectName(QStringLiteral("btnConfig"));
    btnConfig->setGeometry(px(120), px(2640), px(2400), px(375));
    btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(px(3000), px(2640), px(1140), px(375));
    btnOk = new QPushButton(QStringLiteral("&Accept"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setGeometry(px(4260), px(2640), px(1140), px(375));
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter would then press one
    // of them.
    for (QPushButton *b : {btnRefresh, btnConfig, btnCancel, btnOk})
        b->setAutoDefault(false);
    setFixedSize(px(5640), px(3240));

    // Row -1 means no current row, so there is no unit to read.
    connect(lbDevices, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            lbDevices_Click();
    });
    connect(btnOk, &QPushButton::clicked, this, &frmDevSel::btnOk_Click);
    connect(btnCancel, &QPushButton::clicked, this, &frmDevSel::btnCancel_Click);
    connect(btnConfig, &QPushButton::clicked, this, &frmDevSel::btnConfig_Click);
    connect(btnRefresh, &QPushButton::clicked, this, &frmDevSel::FillDeviceList);
    // Key preview: the form sees F1 whatever control has the focus.
    for (QWidget *w : findChildren<QWidget *>())
        w->installEventFilter(this);

    // Comes last because loading writes to the labels, list and buttons created above.
    Form_Load();
}

frmDevSel::~frmDevSel()
{
    // Form_Unload: the scratch device is the system's last one.
    ListUnits = {};
    // Noted before the handle is dropped. If AddDevice had failed, the last device would belong to
    // someone else and must stay.
    const bool had = !ListDevice.isNull();
    ListDevice = {};
    if (had) {
        // Positions start at 1, so the count is itself the index of the last device.
        if (auto n = m_system.Count(); n && *n > 0)
            (void)tiro::Object(m_system).as<tiro::AcqEditableCollection>()->Remove(*n);
    }
}

// Keeps the first error only, since later ones may just follow from it. The result is always
// false, and callers with nothing to return discard it.
bool frmDevSel::fail(const tiro::Error &e)
{
    if (!m_failure)
        m_failure = makeError(e.number, e.source, e.description);
    return false;
}

void frmDevSel::Form_Load()
{
    if (QWidget *o = parentWidget())
        picIcon->setPixmap(o->windowIcon().pixmap(32, 32));
    SelResult = 0;
    SelDeviceName.clear();
    // -1 stands for no unit chosen yet; Accept stays disabled until lbDevices_Click has read one.
    SelTypeCode = -1;
    lblSelDev->setText(QStringLiteral("None"));
    btnOk->setEnabled(false);
    auto d = m_system.AddDevice();
    if (!d) {
        fail(d.error());
        return;
    }
    // Stored before the units are asked for, so that the destructor still removes the device if
    // that request fails.
    ListDevice = *d;
    auto u = ListDevice.Units();
    if (!u) {
        fail(u.error());
        return;
    }
    ListUnits = *u;
    FillDeviceList();
}

void frmDevSel::FillDeviceList()
{
    // With no unit collection the count is taken as 0, which leads to the warning and not to an
    // error.
    const auto count = ListUnits.isNull() ? tiro::Result<std::int32_t>(0) : ListUnits.Count();
    if (!count) {
        fail(count.error());
        showList(false);
        return;
    }
    if (ListDevice.isNull() || *count == 0) {
        showList(false);
        return;
    }
    // Without the blocker, setCurrentRow below would also reach lbDevices_Click through
    // currentRowChanged; with it, the one direct call does the work.
    QSignalBlocker quiet(lbDevices);
    lbDevices->clear();
    for (int u = 1; u <= *count; ++u) {
        auto unit = ListUnits.Item(u);
        if (!unit)
            return (void)fail(unit.error());
        auto code = unit->TypeCode();
        if (!code)
            return (void)fail(code.error());
        if (!offered(*code))
            continue;
        auto name = tiro::Object(*unit).as<tiro::AcqNamedItem>()->Name();
        if (!name)
            return (void)fail(name.error());
        auto *item = new QListWidgetItem(*name, lbDevices);
        // Keeps the unit's own 1-based index, because skipped units make rows and indexes drift
        // apart: if unit 2 of 3 is not offered, rows 0 and 1 hold 1 and 3.
        item->setData(Qt::UserRole, u);
    }
    showList(lbDevices->count() > 0);
    if (lbDevices->count() > 0) {
        lbDevices->setCurrentRow(0);
        lbDevices_Click();
    }
}

// The warning lies under the list and shows whenever the list is hidden; it is hidden
// with the list shown, so that no covered text remains.
void frmDevSel::showList(bool shown)
{
    lbDevices->setVisible(shown);
    lblWarn->setVisible(!shown);
}

// Name and code are both fetched before any field changes, so a failed read leaves the previous
// selection whole.
void frmDevSel::lbDevices_Click()
{
    QListWidgetItem *item = lbDevices->currentItem();
    if (!item)
        return;
    auto unit = ListUnits.Item(item->data(Qt::UserRole).toInt());
    if (!unit)
        return (void)fail(unit.error());
    auto name = tiro::Object(*unit).as<tiro::AcqNamedItem>()->Name();
    auto code = unit->TypeCode();
    if (!name)
        return (void)fail(name.error());
    if (!code)
        return (void)fail(code.error());
    SelDeviceName = *name;
    SelTypeCode = *code;
    lblSelDev->setText(*name);
    btnOk->setEnabled(true);
}

void frmDevSel::btnOk_Click()
{
    SelResult = 1;
    // Set before hiding, so that a reject arriving during the close goes to QDialog and does not
    // run btnCancel_Click, which would reset SelResult to 0.
    m_hiding = true;
    hide();
    done(QDialog::Accepted);
    m_window.yieldToUi();
}

void frmDevSel::btnCancel_Click()
{
    SelResult = 0;
    m_hiding = true;
    hide();
    done(QDialog::Rejected);
    m_window.yieldToUi();
}

// Escape and the window's close button arrive here. While the form is open they count as Cancel;
// once a button has begun closing it, the base class finishes the job.
void frmDevSel::reject()
{
    if (m_hiding) {
        QDialog::reject();
        return;
    }
    btnCancel_Click();
}

// The dialog code is Accepted here just as for btnOk_Click, so a caller must look at SelResult to
// tell them apart. The form is hidden before the utility starts.
void frmDevSel::btnConfig_Click()
{
    SelResult = 2;
    m_hiding = true;
    hide();
    done(QDialog::Accepted);
    m_window.yieldToUi();
    // A runner passed to the constructor replaces the real program start.
    if (m_applet) {
        m_applet();
    } else {
        // Started by its absolute path, never through a shell or PATH.
        const QString path = appletPath();
        RunAndWaitOptions options;
        options.keepPainted = [this] { m_window.yieldToUi(); };
        options.onError = [path](RunError, const QString &) {
            showMessage(QStringLiteral("The configuration utility could not be run:\n") + path,
                        MessageService::Icon::Exclamation);
        };
        // The quotes hold a path with spaces together as one program name.
        RunAndWait(QLatin1Char('"') + path + QLatin1Char('"'), options);
    }
    m_window.yieldToUi();
}

// Returns true when the key was F1 and is used up. The mask drops flags such as the keypad's:
// Shift alone gives 1, while plain F1 or Ctrl+Shift+F1 gives 2.
bool frmDevSel::Form_KeyDown(int key, Qt::KeyboardModifiers shift)
{
    if (key != Qt::Key_F1)
        return false;
    const Qt::KeyboardModifiers mods = shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    m_window.mnuHelp_Click(mods == Qt::ShiftModifier ? 1 : 2);
    return true; // the key code becomes 0
}

void frmDevSel::keyPressEvent(QKeyEvent *event)
{
    if (Form_KeyDown(event->key(), event->modifiers()))
        return;
    QDialog::keyPressEvent(event);
}

// Sees a child's keys before the child does. Returning true stops the event there, so it cannot
// travel on to keyPressEvent and open help twice; keys sent to the form itself are handled by
// keyPressEvent.
bool frmDevSel::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(event);
        if (Form_KeyDown(k->key(), k->modifiers()))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}
