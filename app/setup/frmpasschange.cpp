/*
 * Builds the controls of both password modes once and shows the set that belongs to the mode read
 * in the constructor. The choices are kept in the m_edit fields and reach the project header
 * through cmdSave_Click, which in entry mode checks the password instead and stores no options.
 * Form_Load notes the count of project loads along with the header's values; a different count at
 * saving time means the header belongs to another project, and nothing is stored. Cancel, Esc and
 * the title-bar close ask closeRefused first.
 */
#include "frmpasschange.h"

#include "appstate.h"
#include "mainwindow_iface.h"
#include "messages.h"
#include "projectfile.h"
#include "ui/textfit.h"
#include "userlevel.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>

#include <algorithm>

namespace {

// Places in twips, as the window's design keeps them.
struct TwipsBox {
    int left, top, width, height;
};
constexpr int kWindowWidth = 4800;
// Both password frames take this same box, since the mode shows one and hides the other.
constexpr TwipsBox kPasswordFrame{120, 120, 4560, 1380};
constexpr TwipsBox kPasswordBox{240, 360, 4080, 345};
constexpr TwipsBox kStartupLabel{240, 900, 1900, 300};
constexpr TwipsBox kStartupList{2160, 860, 2160, 345};
constexpr TwipsBox kAcqFrame{120, 1620, 2220, 780};
constexpr TwipsBox kRelayFrame{2460, 1620, 2220, 780};
constexpr TwipsBox kOffOption{240, 360, 900, 300};
constexpr TwipsBox kOnOption{1200, 360, 900, 300};
constexpr int kButtonsTop = 2580;
constexpr int kButtonHeight = 420;
constexpr TwipsBox kSaveButton{840, kButtonsTop, 1440, kButtonHeight};
constexpr TwipsBox kCancelButton{2520, kButtonsTop, 1440, kButtonHeight};
constexpr int kBottomMargin = 240;

// The password boxes mask every character with "*", whatever the platform style
// would show.
class StarMaskStyle : public QProxyStyle
{
  public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// The top is passed apart from the box, whose own top is ignored here, so that Form_Load can move
// the buttons up in entry mode and keep their other measures.
void place(QWidget *w, const TwipsBox &b, int top)
{
    w->setGeometry(twipsToPixels(b.left), twipsToPixels(top), twipsToPixels(b.width), twipsToPixels(b.height));
}
void place(QWidget *w, const TwipsBox &b)
{
    place(w, b, b.top);
}

// AppState carries the count of project loads once project start-up adds it.
template <typename S>
quint64 generationOf(const S &s)
{
    // The test has to stand in a template: there a missing member makes the condition false
    // instead of stopping the build. The constant 0 then compares equal each time, so without the
    // projectGeneration hook no project change is noticed.
    if constexpr (requires { s.projectGeneration; })
        return quint64(s.projectGeneration);
    else
        return 0;
}

} // namespace

frmPassChange::frmPassChange(AppState &state, MainWindowIface &window, Hooks hooks, QWidget *parent)
    : QDialog(parent), m_state(state), m_window(window), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("frmPassChange"));
    setWindowTitle(QStringLiteral("Project Password"));
    m_entryMode = state.PasswordEntryMode != BoolNo;

    m_frameEnter = new QGroupBox(QStringLiteral("Enter Level 3 (Manager) Password"), this);
    m_frameEnter->setObjectName(QStringLiteral("FrameEnterPswd"));
    m_txtEnter = new QLineEdit(m_frameEnter);
    m_txtEnter->setObjectName(QStringLiteral("txtEnterPswd"));

    m_frameChange = new QGroupBox(QStringLiteral("Level 3 (Manager) Password"), this);
    m_frameChange->setObjectName(QStringLiteral("frameChangePswd"));
    m_txtChange = new QLineEdit(m_frameChange);
    m_txtChange->setObjectName(QStringLiteral("txtChangePswd"));
    m_lblUserStartup = new QLabel(QStringLiteral("User Level on Startup"), m_frameChange);
    m_lblUserStartup->setObjectName(QStringLiteral("lblUserStartup"));
    m_lblUserStartup->setTextFormat(Qt::PlainText);
    m_cmbUserStartup = new QComboBox(m_frameChange);
    m_cmbUserStartup->setObjectName(QStringLiteral("cmbUserStartup"));
    m_cmbUserStartup->addItems({QStringLiteral("Same as Exit"), QStringLiteral("User Level 1"),
                                QStringLiteral("User Level 2"), QStringLiteral("User Level 3")});

    auto *mask = new StarMaskStyle;
    // setStyle() does not take ownership, so the dialog is made the parent of the one style both
    // boxes share.
    mask->setParent(this);
    for (QLineEdit *box : {m_txtEnter, m_txtChange}) {
        box->setStyle(mask);
        box->setEchoMode(QLineEdit::Password);
        box->installEventFilter(this);
    }

    m_frameAcq = new QGroupBox(QStringLiteral("Acquistion State on Startup"), this);
    m_frameAcq->setObjectName(QStringLiteral("frameACQ"));
    m_frameRelay = new QGroupBox(QStringLiteral("Digital IO State on Startup"), this);
    m_frameRelay->setObjectName(QStringLiteral("frameRelay"));
    for (int i = 0; i < 2; ++i) {
        const QString caption = i == 0 ? QStringLiteral("OFF") : QStringLiteral("ON");
        m_optAcq[i] = new QRadioButton(caption, m_frameAcq);
        m_optAcq[i]->setObjectName(QStringLiteral("optACQ_%1").arg(i));
        m_optRelay[i] = new QRadioButton(caption, m_frameRelay);
        m_optRelay[i]->setObjectName(QStringLiteral("optRelay_%1").arg(i));
        place(m_optAcq[i], i == 0 ? kOffOption : kOnOption);
        place(m_optRelay[i], i == 0 ? kOffOption : kOnOption);
        // clicked comes from the user and not from setChecked(), so Form_Activate can set the
        // buttons without enabling Save.
        connect(m_optAcq[i], &QRadioButton::clicked, this, [this, i] {
            m_editAcq = qint16(i);
            enableSave();
        });
        connect(m_optRelay[i], &QRadioButton::clicked, this, [this, i] {
            m_editDio = qint16(i);
            enableSave();
        });
    }
    // activated is sent for a user's choice and not for setCurrentIndex(), for the same reason as
    // the option buttons above.
    connect(m_cmbUserStartup, &QComboBox::activated, this, [this](int index) {
        m_editLevel = qint16(index);
        enableSave();
    });

    m_cmdSave = new QPushButton(this);
    m_cmdSave->setObjectName(QStringLiteral("cmdSave"));
    m_cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    m_cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    connect(m_cmdSave, &QPushButton::clicked, this, &frmPassChange::cmdSave_Click);
    connect(m_cmdCancel, &QPushButton::clicked, this, &frmPassChange::reject);

    auto *f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
    f1->setContext(Qt::WindowShortcut);
    connect(f1, &QShortcut::activated, this, [this] {
        if (m_hooks.help)
            m_hooks.help();
    });

    // The designed places come first, because growToTexts widens the controls from there;
    // Form_Load follows, because it needs m_extraWidth for the window's fixed size.
    place(m_frameEnter, kPasswordFrame);
    place(m_frameChange, kPasswordFrame);
    place(m_txtEnter, kPasswordBox);
    place(m_txtChange, kPasswordBox);
    place(m_lblUserStartup, kStartupLabel);
    place(m_cmbUserStartup, kStartupList);
    place(m_frameAcq, kAcqFrame);
    place(m_frameRelay, kRelayFrame);
    growToTexts();

    Form_Load();
}

frmPassChange::~frmPassChange() = default;

void frmPassChange::growToTexts()
{
    // In a font wider than the design's, a control grows to its text; what stands right of it
    // moves along, and its frame and the window widen with it.
    const int row = growRowToTexts({m_lblUserStartup, m_cmbUserStartup});
    m_frameChange->resize(m_frameChange->width() + row, m_frameChange->height());
    growToText(*m_frameChange);
    growToText(*m_frameEnter);
    // Both password frames get the wider of the two widths, so one figure serves either mode.
    const int password = std::max(m_frameChange->width(), m_frameEnter->width());
    m_frameChange->resize(password, m_frameChange->height());
    m_frameEnter->resize(password, m_frameEnter->height());
    const int startup = growRowToTexts({m_frameAcq, m_frameRelay});
    // The window widens by the larger growth: if the password frame gained 30 pixels and the
    // start-up row 12, it gains 30.
    m_extraWidth = std::max(password - twipsToPixels(kPasswordFrame.width), startup);
}

QString frmPassChange::projectChangedText()
{
    return QStringLiteral("Another project was loaded while this window was open.\n"
                          "The password and start-up options were not stored.");
}

// The hook, when set, goes before the counter in AppState. The count is read anew at each call,
// which is what lets a later load show up against m_generation.
quint64 frmPassChange::currentGeneration() const
{
    return m_hooks.projectGeneration ? m_hooks.projectGeneration() : generationOf(m_state);
}

void frmPassChange::Form_Load()
{
    // Taken together with the header values below, so that the count and the edit fields describe
    // the same project.
    m_generation = currentGeneration();
    // The change box starts empty: the stored value is a hash and is never shown.
    m_editPassword.clear();
    m_editLevel = m_state.ProjectHeader.StartupLevel;
    m_editAcq = m_state.ProjectHeader.StartupAcq;
    m_editDio = m_state.ProjectHeader.StartupDio;

    // Save stays disabled until enableSave() runs on the first edit; Cancel starts disabled when
    // the window has to set the first password.
    m_cmdSave->setEnabled(false);
    m_cmdCancel->setEnabled(!closeRefused());

    int buttonsTop = kButtonsTop;
    if (m_entryMode)
        buttonsTop = kAcqFrame.top; // the start-up frames are hidden: the window is shorter
    place(m_cmdSave, kSaveButton, buttonsTop);
    place(m_cmdCancel, kCancelButton, buttonsTop);
    // Qt sizes the inner area; the classic height added the frame (FormBorderOffset) on top.
    const int bottom = buttonsTop + kButtonHeight + (m_entryMode ? 120 : kBottomMargin);
    setFixedSize(twipsToPixels(kWindowWidth) + m_extraWidth, twipsToPixels(bottom));

    // Visibility belongs to the mode, fixed for the window's life.
    m_frameEnter->setVisible(m_entryMode);
    m_frameChange->setVisible(!m_entryMode);
    m_frameAcq->setVisible(!m_entryMode);
    m_frameRelay->setVisible(!m_entryMode);
}

void frmPassChange::Form_Activate()
{
    m_txtChange->setText(m_editPassword);
    // A stored level outside 0 to 3 has no entry in the list, so the list shows no selection;
    // m_editLevel keeps the value until the user picks one.
    m_cmbUserStartup->setCurrentIndex(m_editLevel >= 0 && m_editLevel <= 3 ? m_editLevel : -1);
    for (int i = 0; i < 2; ++i) {
        m_optAcq[i]->setChecked(m_editAcq == i);
        m_optRelay[i]->setChecked(m_editDio == i);
    }
    if (m_entryMode) {
        m_cmdSave->setText(QStringLiteral("Enter"));
        m_cmdCancel->setDefault(false);
        m_cmdSave->setDefault(true);
        m_txtEnter->setFocus();
    } else {
        m_cmdSave->setText(QStringLiteral("Save"));
        // Change mode starts with Cancel as the default button, and the first edit hands that role
        // to Save through enableSave().
        m_cmdSave->setDefault(false);
        m_cmdCancel->setDefault(true);
        m_txtChange->setFocus();
    }
}

void frmPassChange::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, such as a restore from minimised. Filling
    // the controls again then would overwrite what is being typed.
    if (!event->spontaneous())
        Form_Activate();
}

void frmPassChange::enableSave()
{
    if (!m_cmdSave->isEnabled())
        m_cmdSave->setEnabled(true);
    m_cmdCancel->setDefault(false);
    m_cmdSave->setDefault(true);
}

bool frmPassChange::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_txtEnter || watched == m_txtChange) {
        if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            // Keys without text, such as the arrows or Shift, change nothing and leave Save as it
            // is. Esc does carry text and is left out by name. Enter counts as an edit, because
            // cmdSave_Click returns at once while Save is disabled.
            if (enter || (!key->text().isEmpty() && key->key() != Qt::Key_Escape))
                enableSave();
            if (enter) {
                // Enter does not move the focus out of the box, so the FocusOut branch below has
                // not run yet and the text is taken over here.
                if (watched == m_txtChange)
                    m_editPassword = m_txtChange->text().toUpper();
                cmdSave_Click();
                // The key stops here; passed on, it would also press the dialog's default button
                // and run Save a second time.
                return true;
            }
        } else if (event->type() == QEvent::FocusOut && watched == m_txtChange) {
            m_editPassword = m_txtChange->text().toUpper();
        }
    }
    return QDialog::eventFilter(watched, event);
}

// The entry is put in upper case before either test, so the case typed makes no difference here.
// The fallback passwords are asked for only when the project's own does not match. Success raises
// the user level and applies it to the main window; a refusal leaves the level alone and selects
// the entry, so that the next typing replaces it.
qint16 frmPassChange::CheckManagerPassword()
{
    const QString entered = m_txtEnter->text().toUpper();
    bool ok = ManagerPassword::verify(entered, m_state.ProjectHeader.Password(2));
    if (!ok && m_hooks.fallbackPasswords)
        ok = m_hooks.fallbackPasswords().matches(entered);
    if (ok) {
        m_state.UserLevel = 3;
        SetUserLevel(m_window, m_state.UserLevel, m_state.SpecGraphShown != BoolNo,
                     m_state.TimeGraphShown != BoolNo, m_state.ProjectHeader.LastUserLevel);
        return 0;
    }
    showMessage(QStringLiteral("Invalid PassWord"), MessageService::Icon::None, MessageService::Buttons::Ok);
    m_txtEnter->setFocus();
    m_txtEnter->selectAll();
    return 99;
}

// The password comes from the box itself, not from m_editPassword, while the options come from the
// edit fields. The header changes in memory alone; cmdSave_Click saves the project afterwards.
qint16 frmPassChange::StorePasswordOptions()
{
    TProjectHeader &h = m_state.ProjectHeader;
    const QString typed = m_txtChange->text();
    if (!typed.isEmpty())
        h.Password(2) = ManagerPassword::hash(typed);
    else if (!ManagerPassword::isSet(h.Password(2)))
        h.Password(2).clear(); // none set, none typed: saved empty, asked for again at the next start
    // (an empty box while a password is set keeps that password)
    h.StartupLevel = m_editLevel;
    h.StartupAcq = m_editAcq;
    h.StartupDio = m_editDio;
    return 0;
}

void frmPassChange::cmdSave_Click()
{
    if (!m_cmdSave->isEnabled())
        return;
    if (m_entryMode) {
        // A refused password leaves the window open for another try.
        if (CheckManagerPassword() == 0)
            accept();
        return;
    }
    // This test has to come before StorePasswordOptions(), which writes into whichever header is
    // loaded now.
    if (currentGeneration() != m_generation) {
        // The header in memory now belongs to another project: nothing of this window goes into it.
        showMessage(projectChangedText(), MessageService::Icon::Exclamation, MessageService::Buttons::Ok);
        m_saved = true;
        // The base class's reject() is called directly, which skips the closeRefused() test and
        // gives the caller a rejected result.
        QDialog::reject();
        return;
    }
    StorePasswordOptions();
    SaveProject(m_state, 1);
    m_saved = true; // an empty password saved with none set still closes the window
    accept();
}

// A project without a manager password keeps a change window open until Save has run. If another
// project is loaded meanwhile, the counts differ and the window may close, as the password it was
// to set belonged to the earlier project.
bool frmPassChange::closeRefused() const
{
    // The forced first set: the project has no manager password and this window is to give it one.
    return !m_entryMode && !m_saved && !ManagerPassword::isSet(m_state.ProjectHeader.Password(2)) &&
           currentGeneration() == m_generation;
}

void frmPassChange::reject()
{
    if (closeRefused())
        return;
    QDialog::reject();
}

void frmPassChange::closeEvent(QCloseEvent *event)
{
    // A hidden window has nothing left to hold open, so the refusal applies while it is visible.
    // Ignoring the event keeps the window on the screen.
    if (isVisible() && closeRefused()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
