#pragma once
// frmPassChange, "Project Password": the manager-password entry (entry mode)
// and the manager password with the project's start-up options (change mode).
// The mode is AppState::PasswordEntryMode when the window is made.
//
// Shown by the main window: modally in entry mode (User Level 3), modally in
// change mode by CheckPasswordSet while no password is set, modeless in change
// mode by "Change Password...". The main window finds it by its object name
// "frmPassChange" (it refuses New, Open and Save As while it exists).
//
// Rules beyond the classic window:
// - the manager password is stored as a hash (see password.h); the change box
//   never shows the stored value, and an empty change box while a password is
//   set keeps that password (with none set an empty one is saved, and the
//   password is asked for again the next time the project is initialised);
// - Cancel, Esc and the title-bar close are refused only in change mode while
//   no password is set; in entry mode they always work;
// - change mode stores nothing when another project was loaded while the
//   window was open, and says so.
#include "password.h"

#include <QDialog>

#include <functional>

class AppState;
class MainWindowIface;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class frmPassChange : public QDialog
{
    Q_OBJECT
public:
    struct Hooks {
        // The fallback passwords entry mode accepts besides the project's own; read
        // when an entry is checked. None when unset.
        std::function<FallbackManagerPasswords()> fallbackPasswords;
        // The count of project loads; AppState::projectGeneration when unset (0 while
        // AppState has no such counter).
        std::function<quint64()> projectGeneration;
        // F1: the main window's mnuHelp_Click with 1.
        std::function<void()> help;
    };

    frmPassChange(AppState &state, MainWindowIface &window, Hooks hooks = {}, QWidget *parent = nullptr);
    ~frmPassChange() override;

    bool entryMode() const { return m_entryMode; }

    // 0 accepted (user level 3 applied), 99 refused ("Invalid PassWord" shown).
    qint16 CheckManagerPassword();
    // Writes the password (when one was typed, or none is set) and the start-up
    // options into the header. Always 0. Does not save.
    qint16 StorePasswordOptions();

    // The text shown when another project was loaded while the window was open.
    static QString projectChangedText();

    // Controls, by their classic names (for the main window's tests and the widget tests).
    QGroupBox *FrameEnterPswd() const { return m_frameEnter; }
    QGroupBox *frameChangePswd() const { return m_frameChange; }
    QGroupBox *frameACQ() const { return m_frameAcq; }
    QGroupBox *frameRelay() const { return m_frameRelay; }
    QLineEdit *txtEnterPswd() const { return m_txtEnter; }
    QLineEdit *txtChangePswd() const { return m_txtChange; }
    QComboBox *cmbUserStartup() const { return m_cmbUserStartup; }
    QRadioButton *optACQ(int index) const { return m_optAcq[index & 1]; }
    QRadioButton *optRelay(int index) const { return m_optRelay[index & 1]; }
    QPushButton *cmdSave() const { return m_cmdSave; }
    QPushButton *cmdCancel() const { return m_cmdCancel; }

    // Dialog state.
    QString EditPassword() const { return m_editPassword; }
    qint16 EditStartupLevel() const { return m_editLevel; }
    qint16 EditStartupAcq() const { return m_editAcq; }
    qint16 EditStartupDio() const { return m_editDio; }

public slots:
    void reject() override; // Cancel and Esc

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Form_Load();
    void Form_Activate();
    void cmdSave_Click();
    void growToTexts();
    void enableSave();
    bool closeRefused() const;
    quint64 currentGeneration() const;

    AppState &m_state;
    MainWindowIface &m_window;
    Hooks m_hooks;
    bool m_entryMode = false;
    int m_extraWidth = 0; // pixels the window grew by so that every text fits
    quint64 m_generation = 0;
    bool m_saved = false; // Save has run: the window may close

    QString m_editPassword;
    qint16 m_editLevel = 0;
    qint16 m_editAcq = 0;
    qint16 m_editDio = 0;

    QGroupBox *m_frameEnter = nullptr;
    QGroupBox *m_frameChange = nullptr;
    QGroupBox *m_frameAcq = nullptr;
    QGroupBox *m_frameRelay = nullptr;
    QLineEdit *m_txtEnter = nullptr;
    QLineEdit *m_txtChange = nullptr;
    QLabel *m_lblUserStartup = nullptr;
    QComboBox *m_cmbUserStartup = nullptr;
    QRadioButton *m_optAcq[2] = {nullptr, nullptr};
    QRadioButton *m_optRelay[2] = {nullptr, nullptr};
    QPushButton *m_cmdSave = nullptr;
    QPushButton *m_cmdCancel = nullptr;
};
