// The password and start-up options window, driven through its controls.
#include "frmpasschange.h"

#include "appstate.h"
#include "mainwindow_fake.h"
#include "messages_fake.h"
#include "projectfile.h"
#include "textsfit.h"
#include "ui/textfit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// A cheap hash for stored passwords set up by the tests (the window itself makes full-strength ones).
QString quickHash(const QString &password)
{
    // Fixed salt and only 10 rounds: the same password gives the same text each time and costs
    // next to no time. Checking still works because the stored text carries its own round count.
    return ManagerPassword::hashWithSalt(password, QByteArray(16, '\x5a'), 10);
}

class PassChange : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    AppState state;
    MainWindowFake window;
    FakeMessageService msgs;
    // Declared after msgs, so it is destroyed first and the fake is no longer in use when it goes.
    std::unique_ptr<ScopedMessageService> scope;
    // Stands for the number of the loaded project. The starting value has no meaning of its own;
    // tests raise it to act as if another project came in.
    quint64 generation = 7;
    int helpCalls = 0;
    FallbackManagerPasswords fallbacks;

    void SetUp() override
    {
        scope = std::make_unique<ScopedMessageService>(msgs);
        state.ProjectPath = dir.path() + QStringLiteral("/job");
        state.UserLevel = 1;
        state.ProjectHeader.Initialized = 1;
        // This count and the flag below do not belong to the window. The change test checks that
        // saving leaves both alone.
        state.ProjectHeader.PassCount = 12;
        state.ProjectHeader.SpareFlag = 1;
        // The project must be on disk before a window opens, so that there is a header to update
        // and a file to compare with.
        ASSERT_EQ(SaveProject(state, 1), SaveResult::Written);
    }

    // The mode is set first because the window is built for it. The hooks read the fixture's
    // members when they are called, so a later change of generation is seen by a window already
    // open. The caller owns the window, which is shown without a modal loop.
    std::unique_ptr<frmPassChange> open(bool entryMode)
    {
        state.PasswordEntryMode = entryMode ? BoolYes : BoolNo;
        frmPassChange::Hooks hooks;
        hooks.fallbackPasswords = [this] { return fallbacks; };
        hooks.projectGeneration = [this] { return generation; };
        hooks.help = [this] { ++helpCalls; };
        auto w = std::make_unique<frmPassChange>(state, window, hooks);
        w->show();
        QApplication::processEvents();
        return w;
    }

    QByteArray fileBytes() const
    {
        QFile f(state.ProjectPath + QStringLiteral(".ndt"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Reads into a fresh state, so a value that was changed in memory but not written cannot pass
    // for a stored one. A read error counts as a failure of the test.
    TProjectHeader headerOnDisk()
    {
        AppState other;
        other.ProjectPath = state.ProjectPath;
        EXPECT_FALSE(ReadProjectHeader(other));
        return other.ProjectHeader;
    }
    static void type(QLineEdit *box, const QString &text) { QTest::keyClicks(box, text); }
    static void pressEnter(QWidget *w) { QTest::keyClick(w, Qt::Key_Return); }
};

} // namespace

// Both modes at their default size, in the application font.
TEST_F(PassChange, EveryTextFitsItsControlInBothModes)
{
    auto change = open(false);
    expectTextsFit(*change, QStringLiteral("passchange-change.png"));
    // The first window goes before the second is made, so that the two modes do not stand open
    // together.
    change.reset();
    auto entry = open(true);
    expectTextsFit(*entry, QStringLiteral("passchange-entry.png"));
}

// In a font wider than the design's every control grows to its text, keeping its left and
// top; what stands right of a grown control moves along, and the window widens.
TEST_F(PassChange, InAWiderFontTheControlsGrowToTheirTexts)
{
    // Restores the font in its destructor, so it also comes back when an assertion ends the test
    // early. Declared before the window, it outlives it.
    struct WideFont {
        QFont before = QApplication::font();
        WideFont()
        {
            QFont wide = applicationFont();
            wide.setPointSize(11);
            QApplication::setFont(wide);
        }
        ~WideFont() { QApplication::setFont(before); }
    } wide;
    auto w = open(false);
    // Proves that the wide font reached the controls; without that, the checks below would pass
    // with nothing having grown.
    ASSERT_EQ(w->frameACQ()->font().pointSize(), 11);

    EXPECT_EQ(textsThatDoNotFit(*w), QStringList());
    const int px120 = twipsToPixels(120);
    EXPECT_EQ(w->frameACQ()->pos(), QPoint(px120, twipsToPixels(1620)));
    EXPECT_GE(w->frameRelay()->x(), w->frameACQ()->geometry().right() + px120);
    EXPECT_GE(w->width(), w->frameRelay()->geometry().right() + px120);
    EXPECT_GE(w->width(), w->frameChangePswd()->geometry().right() + px120);
    const auto *label = w->findChild<QLabel *>(QStringLiteral("lblUserStartup"));
    const auto *list = w->findChild<QComboBox *>(QStringLiteral("cmbUserStartup"));
    ASSERT_TRUE(label && list);
    EXPECT_EQ(label->pos(), QPoint(twipsToPixels(240), twipsToPixels(900)));
    EXPECT_GT(list->x(), label->geometry().right());
    EXPECT_LE(list->geometry().right(), w->frameChangePswd()->width());
    expectTextsFit(*w, QStringLiteral("passchange-wide-font.png"));
}

// Crafted files: the project's hash and every fallback entry asking for far more work than the
// program ever writes. A wrong password then costs at most four derivations of the program's
// own strength, so the window is never held for long.
TEST_F(PassChange, AWrongPasswordCostsABoundedAmountOfWorkWhateverTheFilesSay)
{
    const QByteArray salt(16, '\x33');
    // The stored form is method, round count, salt and hash with dollar signs between. This one
    // asks for 5000000 rounds, and its hash part is just 64 zeros.
    const QString heavy = QStringLiteral("pbkdf2-sha256$5000000$") + QString::fromLatin1(salt.toHex()) + u'$' +
                          QString(64, u'0');
    state.ProjectHeader.Password(2) = heavy;
    QStringList lines;
    // Even entries are real hashes of other passwords at the program's own strength, odd ones ask
    // for the excessive count. Both kinds come early in the list, so the limit on entries alone
    // does not keep the heavy ones out.
    for (int i = 0; i < 16; ++i)
        lines << (i % 2 ? heavy
                        : ManagerPassword::hashWithSalt(QStringLiteral("other%1").arg(i), salt,
                                                        ManagerPassword::kIterations));
    QFile pwd(dir.filePath(QStringLiteral("orvondt.pwd")));
    ASSERT_TRUE(pwd.open(QIODevice::WriteOnly));
    pwd.write(lines.join(u'\n').toLatin1());
    pwd.close();
    fallbacks = FallbackManagerPasswords::load(dir.path());
    auto w = open(true);

    // Taken after the list was built, because hashing those entries may add to the same counter.
    const quint64 before = ManagerPassword::iterationsDerived();
    type(w->txtEnterPswd(), QStringLiteral("wrong"));
    pressEnter(w->txtEnterPswd());
    EXPECT_EQ(msgs.texts(), QStringList({QStringLiteral("Invalid PassWord")}));
    // A single heavy entry worked through in full would add 5000000 rounds by itself, so this
    // compares work done, not time, and does not depend on the machine.
    EXPECT_LE(ManagerPassword::iterationsDerived() - before, quint64(4 * ManagerPassword::kIterations));
    EXPECT_EQ(fallbacks.hashes().size(), FallbackManagerPasswords::kMaxEntries); // the first ones are kept
}

TEST_F(PassChange, EntryModeShowsOnlyTheEntryBoxInAShorterWindow)
{
    auto change = open(false);
    // The height in change mode is the measure for the shorter entry window below.
    const int changeHeight = change->height();
    change.reset();
    auto w = open(true);
    EXPECT_EQ(w->objectName(), QStringLiteral("frmPassChange"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Project Password"));
    EXPECT_TRUE(w->FrameEnterPswd()->isVisible());
    EXPECT_FALSE(w->frameChangePswd()->isVisible());
    EXPECT_FALSE(w->frameACQ()->isVisible());
    EXPECT_FALSE(w->frameRelay()->isVisible());
    EXPECT_LT(w->height(), changeHeight);
    EXPECT_EQ(w->cmdSave()->text(), QStringLiteral("Enter"));
    EXPECT_TRUE(w->cmdSave()->isDefault());
    EXPECT_FALSE(w->cmdSave()->isEnabled()); // until something is typed
    EXPECT_EQ(w->txtEnterPswd()->echoMode(), QLineEdit::Password);
    // The blank counts as a character of the password, hence four stars.
    type(w->txtEnterPswd(), QStringLiteral("ab c"));
    EXPECT_EQ(w->txtEnterPswd()->displayText(), QStringLiteral("****"));
    EXPECT_EQ(w->cmdSave()->y(), w->frameACQ()->y()); // buttons moved up to the hidden frame's top
}

TEST_F(PassChange, EntryAcceptsTheRightPasswordInAnyCaseAfterAWrongTry)
{
    state.ProjectHeader.Password(2) = quickHash(QStringLiteral("Boss"));
    const QByteArray before = fileBytes();
    auto w = open(true);

    // Only the last letter is missing, so a comparison that accepts the beginning of a password
    // would fail here.
    type(w->txtEnterPswd(), QStringLiteral("bos"));
    EXPECT_TRUE(w->cmdSave()->isEnabled());
    pressEnter(w->txtEnterPswd());
    EXPECT_EQ(msgs.texts(), QStringList({QStringLiteral("Invalid PassWord")}));
    EXPECT_EQ(msgs.calls.last().buttons, MessageService::Buttons::Ok);
    EXPECT_EQ(state.UserLevel, 1);
    EXPECT_TRUE(w->isVisible());
    // The refused text stays selected, so the next try replaces it without any deleting.
    EXPECT_EQ(w->txtEnterPswd()->selectedText(), QStringLiteral("bos"));

    type(w->txtEnterPswd(), QStringLiteral("boss")); // replaces the selected text
    QTest::mouseClick(w->cmdSave(), Qt::LeftButton);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->result(), QDialog::Accepted);
    EXPECT_EQ(state.UserLevel, 3);
    EXPECT_TRUE(window.entry(MainEntry::UserChangePassword).enabled); // the manager's level applied
    EXPECT_EQ(state.ProjectHeader.LastUserLevel, 3);
    // The level in the header changed in memory only; the file is still byte for byte what it was
    // before the entry.
    EXPECT_EQ(fileBytes(), before); // entry saves nothing
    EXPECT_EQ(msgs.messageCount(), 1);
}

TEST_F(PassChange, EntryWithNoPasswordSetRefusesEvenAnEmptyEntryButMayBeCancelled)
{
    auto w = open(true);
    EXPECT_TRUE(w->cmdCancel()->isEnabled());
    // With no password stored, an empty entry equals the empty stored text. That must not count as
    // a match, or anyone could reach level 3 by pressing Enter.
    pressEnter(w->txtEnterPswd());
    EXPECT_EQ(msgs.texts(), QStringList({QStringLiteral("Invalid PassWord")}));
    EXPECT_EQ(state.UserLevel, 1);
    QTest::keyClick(w.get(), Qt::Key_Escape);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->result(), QDialog::Rejected);
}

TEST_F(PassChange, EntryAcceptsAFallbackHashAndAnOlderClearTextPassword)
{
    // The fallback cases differ in whether the project has a password of its own: the fallback has
    // to work beside one and without one. The last case matches neither and must be refused.
    struct Case {
        const char *what;
        QString stored;
        QStringList fallback;
        QString entered;
        bool accepted;
    };
    const Case cases[] = {
        {"fallback", quickHash(QStringLiteral("project")), {quickHash(QStringLiteral("service"))}, QStringLiteral("Service"), true},
        {"fallback, no project password", QString(), {quickHash(QStringLiteral("service"))}, QStringLiteral("SERVICE"), true},
        {"older clear text", QStringLiteral("OLDPASS"), {}, QStringLiteral("oldpass"), true},
        {"neither", quickHash(QStringLiteral("project")), {quickHash(QStringLiteral("service"))}, QStringLiteral("guess"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // An accepted case leaves level 3 and a refused one leaves a message, so both are reset
        // before each round.
        state.UserLevel = 1;
        msgs.calls.clear();
        state.ProjectHeader.Password(2) = c.stored;
        fallbacks = FallbackManagerPasswords(c.fallback);
        auto w = open(true);
        type(w->txtEnterPswd(), c.entered);
        pressEnter(w->txtEnterPswd());
        EXPECT_EQ(state.UserLevel, c.accepted ? 3 : 1);
        EXPECT_EQ(w->isVisible(), !c.accepted);
        EXPECT_EQ(msgs.messageCount(), c.accepted ? 0 : 1);
    }
}

TEST_F(PassChange, ChangeModeStoresAHashAndTheStartupOptionsAndWritesTheHeader)
{
    state.ProjectHeader.Password(2) = quickHash(QStringLiteral("old"));
    state.ProjectHeader.StartupLevel = 0;
    auto w = open(false);
    EXPECT_EQ(w->cmdSave()->text(), QStringLiteral("Save"));
    // Cancel is the default button until something changes; then Save takes over, as checked
    // further down.
    EXPECT_TRUE(w->cmdCancel()->isDefault());
    EXPECT_TRUE(w->cmdCancel()->isEnabled());
    EXPECT_FALSE(w->cmdSave()->isEnabled());
    EXPECT_TRUE(w->txtChangePswd()->text().isEmpty()); // never the stored value
    EXPECT_EQ(w->cmbUserStartup()->currentText(), QStringLiteral("Same as Exit"));
    EXPECT_TRUE(w->optACQ(0)->isChecked());
    // The captions exactly as the operator knows them, misspelling included.
    EXPECT_EQ(w->FrameEnterPswd()->title(), QStringLiteral("Enter Level 3 (Manager) Password"));
    EXPECT_EQ(w->frameChangePswd()->title(), QStringLiteral("Level 3 (Manager) Password"));
    EXPECT_EQ(w->frameACQ()->title(), QStringLiteral("Acquistion State on Startup"));
    EXPECT_EQ(w->frameRelay()->title(), QStringLiteral("Digital IO State on Startup"));
    EXPECT_EQ(w->optACQ(1)->text(), QStringLiteral("ON"));
    EXPECT_EQ(w->cmdCancel()->text(), QStringLiteral("&Cancel"));

    w->cmbUserStartup()->setCurrentIndex(2);
    // setCurrentIndex does not emit activated, which Qt sends only for a choice by the user, so
    // the test sends it itself.
    emit w->cmbUserStartup()->activated(2);
    EXPECT_TRUE(w->cmdSave()->isEnabled());
    EXPECT_TRUE(w->cmdSave()->isDefault());
    QTest::mouseClick(w->optACQ(1), Qt::LeftButton);
    type(w->txtChangePswd(), QStringLiteral("NewPass"));
    EXPECT_EQ(w->txtChangePswd()->displayText(), QStringLiteral("*******"));
    QTest::mouseClick(w->cmdSave(), Qt::LeftButton);

    EXPECT_FALSE(w->isVisible());
    const TProjectHeader &h = state.ProjectHeader;
    // Typed as NewPass and checked as newpass: case does not matter for a hashed password either.
    EXPECT_TRUE(ManagerPassword::verify(QStringLiteral("newpass"), h.Password(2)));
    EXPECT_FALSE(ManagerPassword::verify(QStringLiteral("old"), h.Password(2)));
    // The old hash was made with 10 rounds. The new one must have the program's full count, not
    // one taken over from the old hash.
    EXPECT_EQ(ManagerPassword::parse(h.Password(2))->iterations, ManagerPassword::kIterations);
    EXPECT_EQ(h.StartupLevel, 2);
    EXPECT_EQ(h.StartupAcq, 1);
    EXPECT_EQ(h.StartupDio, 0);
    EXPECT_EQ(h.SpareFlag, 1);
    EXPECT_EQ(h.PassCount, 12);

    const TProjectHeader disk = headerOnDisk();
    EXPECT_EQ(disk.Password(2), h.Password(2));
    EXPECT_EQ(disk.StartupLevel, 2);
    EXPECT_EQ(disk.StartupAcq, 1);
    const QByteArray bytes = fileBytes();
    // The box turns its text into capitals before it is used, so both spellings are searched for
    // in the file.
    EXPECT_FALSE(bytes.contains("NEWPASS"));
    EXPECT_FALSE(bytes.contains("NewPass"));
}

TEST_F(PassChange, AnEmptyChangeBoxKeepsTheSetPassword)
{
    const QString stored = quickHash(QStringLiteral("keep"));
    state.ProjectHeader.Password(2) = stored;
    auto w = open(false);
    // Changing an option is what enables Save here, since nothing is typed in the password box.
    QTest::mouseClick(w->optRelay(1), Qt::LeftButton);
    QTest::mouseClick(w->cmdSave(), Qt::LeftButton);
    EXPECT_FALSE(w->isVisible());
    // The same stored text, not just the same password: an empty box does not lead to a new hash.
    EXPECT_EQ(state.ProjectHeader.Password(2), stored);
    EXPECT_EQ(state.ProjectHeader.StartupDio, 1);
    EXPECT_EQ(headerOnDisk().Password(2), stored);
    EXPECT_EQ(headerOnDisk().StartupDio, 1);
}

TEST_F(PassChange, TheForcedFirstSetCannotBeCancelledOrClosed)
{
    auto w = open(false);
    // No password is set in this fixture by default, which is what makes the window a forced one.
    // Esc, reject and close are each tried, as they are separate ways out.
    EXPECT_FALSE(w->cmdCancel()->isEnabled());
    QTest::keyClick(w.get(), Qt::Key_Escape);
    EXPECT_TRUE(w->isVisible());
    w->reject();
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());

    type(w->txtChangePswd(), QStringLiteral("first"));
    pressEnter(w->txtChangePswd()); // Enter in the change box saves
    // The typed text is taken in capitals, which makes the check independent of case.
    EXPECT_EQ(w->EditPassword(), QStringLiteral("FIRST"));
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->result(), QDialog::Accepted);
    EXPECT_TRUE(ManagerPassword::verify(QStringLiteral("FIRST"), headerOnDisk().Password(2)));
}

TEST_F(PassChange, WithNoneSetAnEmptyPasswordMayBeSavedAndClosesTheWindow)
{
    auto w = open(false);
    QTest::mouseClick(w->optACQ(1), Qt::LeftButton);
    QTest::mouseClick(w->cmdSave(), Qt::LeftButton);
    EXPECT_FALSE(w->isVisible());
    // An empty password is stored as empty text and not as the hash of nothing, so the project
    // still counts as having none.
    EXPECT_TRUE(state.ProjectHeader.Password(2).isEmpty());
    EXPECT_EQ(headerOnDisk().StartupAcq, 1);
}

TEST_F(PassChange, CancelWithAPasswordSetChangesNothing)
{
    state.ProjectHeader.Password(2) = quickHash(QStringLiteral("x"));
    const TProjectHeader before = state.ProjectHeader;
    const QByteArray file = fileBytes();
    auto w = open(false);
    type(w->txtChangePswd(), QStringLiteral("other"));
    // Both a new password and an option are pending here, so Cancel has to drop the two together.
    QTest::mouseClick(w->optACQ(1), Qt::LeftButton);
    QTest::mouseClick(w->cmdCancel(), Qt::LeftButton);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(state.ProjectHeader, before);
    EXPECT_EQ(fileBytes(), file);
}

TEST_F(PassChange, AProjectLoadedWhileOpenStoresNothingAndSaysSo)
{
    state.ProjectHeader.Password(2) = quickHash(QStringLiteral("x"));
    auto w = open(false);
    type(w->txtChangePswd(), QStringLiteral("late"));
    QTest::mouseClick(w->optRelay(1), Qt::LeftButton);

    // Another project comes in while the modeless window is open.
    ++generation;
    state.ProjectHeader.Password(2) = quickHash(QStringLiteral("theirs"));
    // Taken after the other project's password is in place. The save must leave this header alone,
    // not the one the window was opened on.
    const TProjectHeader theirs = state.ProjectHeader;
    const QByteArray file = fileBytes();
    QTest::mouseClick(w->cmdSave(), Qt::LeftButton);

    EXPECT_EQ(msgs.texts(), QStringList({frmPassChange::projectChangedText()}));
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(state.ProjectHeader, theirs);
    EXPECT_EQ(fileBytes(), file);
}

TEST_F(PassChange, AForcedWindowMayCloseOnceAnotherProjectIsLoaded)
{
    auto w = open(false);
    ++generation;
    // With no password set Esc would be refused, but the project that needed one is gone, so the
    // window may now close.
    QTest::keyClick(w.get(), Qt::Key_Escape);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(PassChange, F1OpensTheHelpInBothModes)
{
    for (bool entry : {true, false}) {
        helpCalls = 0;
        auto w = open(entry);
        w->activateWindow();
        // The key goes to the password box, not to the window, so the box must not swallow it.
        QTest::keyClick(entry ? w->txtEnterPswd() : w->txtChangePswd(), Qt::Key_F1);
        EXPECT_EQ(helpCalls, 1) << entry;
    }
}

TEST_F(PassChange, AReadOnlyProjectKeepsTheNewPasswordInMemoryOnly)
{
    state.ProjectReadOnly = BoolYes;
    const QByteArray file = fileBytes();
    auto w = open(false);
    type(w->txtChangePswd(), QStringLiteral("mem"));
    QTest::mouseClick(w->cmdSave(), Qt::LeftButton);
    // The window closes as after a normal save although nothing can be written.
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(ManagerPassword::verify(QStringLiteral("mem"), state.ProjectHeader.Password(2)));
    EXPECT_EQ(fileBytes(), file);
}

TEST_F(PassChange, ModalForcedWindowReturnsFromExecOnceSaved)
{
    for (bool withPassword : {false, true}) {
        SCOPED_TRACE(withPassword);
        // Each round starts with no password, so that the window is a forced one both times.
        state.ProjectHeader.Password(2).clear();
        state.PasswordEntryMode = BoolNo;
        // Built without any hooks, so the window has to do without a help, a project number or a
        // fallback list.
        frmPassChange w(state, window, {});
        bool hung = false;
        // Runs as soon as exec has its event loop going; the clicks could not be made after the
        // call, because exec does not return before the window closes.
        QTimer::singleShot(0, &w, [&] {
            if (withPassword)
                QTest::keyClicks(w.txtChangePswd(), QStringLiteral("abc"));
            QTest::mouseClick(w.optACQ(1), Qt::LeftButton);
            QTest::mouseClick(w.cmdSave(), Qt::LeftButton);
        });
        // Ends the test if saving does not close the window. The timer is tied to the window and
        // goes with it, so one left from the first round cannot fire in the second.
        QTimer::singleShot(5000, &w, [&] {
            hung = true;
            w.hide(); // ends exec without the window's own close path
        });
        EXPECT_EQ(w.exec(), QDialog::Accepted);
        EXPECT_FALSE(hung);
        EXPECT_EQ(state.ProjectHeader.StartupAcq, 1);
        // Both rounds must end the loop: one with a password stored, one with none, where the
        // saved option is the only change.
        EXPECT_EQ(ManagerPassword::isSet(state.ProjectHeader.Password(2)), withPassword);
    }
}
