#pragma once
// frmDevSel: the choice of the portable instrument's hardware unit. It lists the units the
// instrument library offers now (types 1038, 1054 and 1055), shows the chosen one, and can
// run the configuration applet tiro-config, after which the connection starts over.
//
// Loading it adds a scratch device to the system for its unit list; unloading it (the
// destructor) removes the system's last device, which is that scratch device. The caller
// shows it modally through a DeviceDialogRunner and reads SelResult, SelDeviceName and
// SelTypeCode afterwards. A library failure while it loads, fills or selects is kept in
// failure() for the caller, which ends its choice with it.
#include <QDialog>
#include <QString>

#include <functional>

#include "errors.h"
#include "tiro.h"

class MainWindowIface;
class QLabel;
class QListWidget;
class QPushButton;

class frmDevSel : public QDialog
{
    Q_OBJECT
  public:
    // How the applet is run; the default runs tiro-config of the code folder through
    // RunAndWait, repainting the main window while it runs.
    using AppletRunner = std::function<void()>;

    frmDevSel(tiro::AcqSystem &system, MainWindowIface &window, QWidget *owner, AppletRunner applet = {});
    ~frmDevSel() override; // Form_Unload

    qint16 SelResult = 0; // 0 Cancel, 1 Accept, 2 the configuration applet ran
    QString SelDeviceName;
    qint32 SelTypeCode = -1;

    const OrvoError &failure() const { return m_failure; }

    void FillDeviceList();
    static QString warningText();
    static QString appletPath();

    QListWidget *lbDevices;
    QLabel *lblWarn;
    QLabel *Label1;
    QLabel *lblSelDev;
    QPushButton *btnOk;
    QPushButton *btnCancel;
    QPushButton *btnConfig;
    QPushButton *btnRefresh;
    QLabel *picIcon;

  protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void reject() override; // Esc and the close box: Cancel

  private:
    void Form_Load();
    void lbDevices_Click();
    void showList(bool shown);
    void btnOk_Click();
    void btnCancel_Click();
    void btnConfig_Click();
    bool Form_KeyDown(int key, Qt::KeyboardModifiers shift);
    bool fail(const tiro::Error &e);

    tiro::AcqSystem &m_system;
    MainWindowIface &m_window;
    AppletRunner m_applet;
    tiro::AcqDevice ListDevice;
    tiro::AcqUnitList ListUnits;
    OrvoError m_failure;
    bool m_hiding = false;
};

// Shows the dialog modally and returns when it has been hidden or closed.
class DeviceDialogRunner
{
  public:
    virtual ~DeviceDialogRunner() = default;
    virtual void run(frmDevSel &dialog) { dialog.exec(); }
};
