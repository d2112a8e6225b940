// The File, Edit, User and Report commands of the main window's menus, with scripted
// dialogs and recording doubles.
#include "menu_fixture.h"

#include "filelayer.h"
#include "inifile.h"
#include "legacyimport.h"
#include "projectfile.h"
#include "recordcodec.h"
#include "userlevel.h"

#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QPdfWriter>
#include <QPrinter>

#include <sys/stat.h>

namespace {

using A = MenuArray;
using Kind = FakeMessageService::Kind;

// The result is sorted by name, so lists compare in a fixed order. QDir matches name patterns
// without regard to case unless told otherwise, so a file in the other spelling shows up here as
// well.
QStringList filesIn(const QString &folder, const QString &pattern)
{
    return QDir(folder).entryList({pattern}, QDir::Files, QDir::Name);
}

// Counts open and save dialogs only. Message boxes are left out, so the number tells how often a
// command has started over.
int dialogs(const FakeMessageService &m)
{
    int n = 0;
    for (const auto &c : m.calls)
        if (c.kind == Kind::OpenFile || c.kind == Kind::SaveFile)
            ++n;
    return n;
}

// ---- File commands --------------------------------------------------------------------------

struct NameCase {
    const char *name;
    int command;      // mnuFiles index: 0 New, 1 Open, 4 Save As
    const char *file; // chosen name, relative to the folder ("" keeps it as it is)
    const char *existing; // a project file made before the command, or null
    const char *message;  // the first message expected, or null for none
    int dialogsShown;     // dialogs shown in all (starts over count)
    const char *loaded;   // ProjectPath afterwards, relative, or null for unchanged
};

// GoogleTest finds this overload by argument lookup and prints the case name on a failure instead
// of the raw bytes of the struct.
void PrintTo(const NameCase &c, std::ostream *os)
{
    *os << c.name;
}

class FileCommandTest : public MenuTest, public ::testing::WithParamInterface<NameCase>
{
};

TEST_P(FileCommandTest, ChosenNamesAndWhatFollows)
{
    const NameCase c = GetParam();
    writeProject();
    if (c.existing) {
        // The project made beforehand is built in a state of its own, so nothing of it can leak
        // into the state that start() loads.
        AppState s;
        MainWindowFake fake;
        s.ProjectPath = folder() + QLatin1Char('/') + QString::fromLatin1(c.existing);
        // ProjectPath is kept without its extension, so the four characters of ".NDT" are cut off.
        s.ProjectPath.chop(4);
        SetAllDefaults(s, fake);
        s.ProjectHeader.Initialized = 1;
        s.ProjectHeader.Password(2) = ManagerPassword::hash(QStringLiteral("MGR"));
        // Removes a file in the usual lower-case spelling before one is created under the exact
        // name of the case. On a case-sensitive file system both could otherwise exist, and the
        // test would not show which of them the command picked.
        QFile::remove(s.ProjectPath + QStringLiteral(".ndt"));
        LayerFile f;
        ASSERT_FALSE(f.open(folder() + QLatin1Char('/') + QString::fromLatin1(c.existing), FileOpen::CreateNew,
                            QStringLiteral("test")));
        f.close();
        ASSERT_EQ(SaveProject(s, 0), SaveResult::Written);
    }
    start();
    const QString before = state.ProjectPath;
    // Messages shown while starting are dropped, so that the first text found below belongs to the
    // command.
    msgs.calls.clear();
    const QString chosen = QString::fromUtf8(c.file);
    // A name beginning with a dot is passed on without the folder, which keeps ".ndt" at four
    // characters with no stem. Only one name is queued: a second dialog finds nothing and counts
    // as cancelled, which ends the commands that start over.
    msgs.fileNames = {chosen.startsWith(QLatin1Char('.')) ? chosen : folder() + QLatin1Char('/') + chosen};
    msgs.answers = {MessageService::Answer::Yes, MessageService::Answer::Yes};
    trigger(A::mnuFiles, c.command);

    const QStringList texts = msgs.texts();
    if (c.message) {
        ASSERT_FALSE(texts.isEmpty());
        EXPECT_EQ(texts.first(), QString::fromUtf8(c.message));
    } else {
        EXPECT_TRUE(texts.isEmpty()) << texts.join(QStringLiteral(" | ")).toStdString();
    }
    EXPECT_EQ(dialogs(msgs), c.dialogsShown);
    if (c.loaded)
        EXPECT_EQ(state.ProjectPath, folder() + QLatin1Char('/') + QString::fromLatin1(c.loaded));
    else
        EXPECT_EQ(state.ProjectPath, before);
    // Each start of the command ends with the instrument step.
    EXPECT_EQ(count(QStringLiteral("ReleaseHardware")), c.dialogsShown);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FileCommandTest,
    ::testing::Values(
        NameCase{"NewCreates", 0, "job.ndt", nullptr, nullptr, 1, "job"},
        NameCase{"NewCapitals", 0, "JOB.NDT", nullptr, nullptr, 1, "JOB"},
        NameCase{"NewNoDot", 0, "jobndt", nullptr, "Project must have '.ndt' extension.", 2, nullptr},
        NameCase{"NewOtherExtension", 0, "a.txt", nullptr, "Project must have '.ndt' extension.", 2, nullptr},
        NameCase{"NewTooShort", 0, ".ndt", nullptr, nullptr, 1, nullptr},
        NameCase{"OpenCapitals", 1, "X.NDT", "X.NDT", nullptr, 1, "X"},
        NameCase{"SaveAsOntoCapitals", 4, "b.ndt", "b.NDT",
                 "The specified file name already exists.\r\nDo you want to overwrite the existing file?", 1, "b"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MenuTest, AnUnstorableNameIsRefusedOnce)
{
    writeProject();
    start();
    msgs.calls.clear();
    // U+0151 has no place in Windows-1252, the character set the message names for stored paths.
    const QString name = folder() + QStringLiteral("/j\u0151b.ndt");
    msgs.fileNames = {name};
    trigger(A::mnuFiles, 0);
    ASSERT_EQ(msgs.texts(), QStringList{QStringLiteral("The path cannot be stored:\r\n") + name +
                                        QStringLiteral("\r\n(Windows-1252 characters only)")});
    EXPECT_EQ(msgs.calls.last().icon, MessageService::Icon::Exclamation);
    EXPECT_EQ(msgs.calls.last().title, QStringLiteral("Orvo-NDT"));
    // Unlike a wrong extension, this refusal does not bring the dialog back.
    EXPECT_EQ(dialogs(msgs), 1);
    EXPECT_TRUE(filesIn(folder(), QStringLiteral("j*")).isEmpty());
}

TEST_F(MenuTest, OpenOfCapitalsOpensThatFileAndMakesNoOther)
{
    writeProject();
    {
        AppState s;
        MainWindowFake fake;
        s.ProjectPath = folder() + QStringLiteral("/X");
        SetAllDefaults(s, fake);
        s.ProjectHeader.Initialized = 1;
        s.Project.Acq.CompanyName = QStringLiteral("Capital Works");
        s.ProjectHeader.Password(2) = ManagerPassword::hash(QStringLiteral("MGR"));
        ASSERT_EQ(SaveProject(s, 0), SaveResult::Written);
        // The save writes "X.ndt", so the file is renamed afterwards. Only the capital spelling is
        // then on disk, and a command that looked for the lower-case name would find nothing.
        ASSERT_TRUE(QFile::rename(folder() + QStringLiteral("/X.ndt"), folder() + QStringLiteral("/X.NDT")));
    }
    start();
    msgs.fileNames = {folder() + QStringLiteral("/X.NDT")};
    trigger(A::mnuFiles, 1);
    // The company name exists only in the saved file, so finding it proves that the file was read
    // and not replaced by defaults.
    EXPECT_EQ(state.Project.Acq.CompanyName, QStringLiteral("Capital Works"));
    EXPECT_EQ(filesIn(folder(), QStringLiteral("X.[nN][dD][tT]")), QStringList{QStringLiteral("X.NDT")});
    // The open dialog offers both kinds of project.
    EXPECT_EQ(msgs.calls.first().filter, QStringLiteral("Orvo-NDT Projects (*.ndt *.ndt1)"));
    EXPECT_EQ(msgs.calls.first().folder, folder() + QLatin1Char('/'));
    EXPECT_TRUE(msgs.calls.first().text.isEmpty());
}

// Older projects go on to the import; New and Save As take ".ndt" only.
TEST_F(MenuTest, OpenPassesLegacyNamesOnToTheImport)
{
    writeProject();
    start();
    const QString extension = QStringLiteral("Project must have '.ndt' extension.");
    // No such file exists, so the import may well complain. What matters is that the complaint is
    // not about the extension and that the dialog is shown once.
    msgs.fileNames = {folder() + QStringLiteral("/old.NDT1")};
    trigger(A::mnuFiles, 1);
    EXPECT_FALSE(msgs.texts().contains(extension));
    EXPECT_EQ(dialogs(msgs), 1);
    msgs.calls.clear();
    // The same kind of name is refused by New, which shows the dialog again; the empty entry
    // cancels that second one.
    msgs.fileNames = {folder() + QStringLiteral("/old.ndt1"), std::nullopt};
    trigger(A::mnuFiles, 0);
    EXPECT_EQ(msgs.texts(), QStringList{extension});
    EXPECT_EQ(dialogs(msgs), 2);
}

// A real older project, opened through the menu: it is imported into one project file and loaded.
TEST_F(MenuTest, OpenOfAnOlderProjectImportsAndLoadsIt)
{
    writeProject();
    start();
    // The common stem of the numbered files, without an extension. The imported project keeps it
    // and becomes older.ndt.
    const QString old = folder() + QStringLiteral("/older");
    {
        AppState s;
        MainWindowFake fake;
        SetAllDefaults(s, fake);
        TProjectHeader header = s.ProjectHeader;
        header.Initialized = 2; // the newest of two setup sets
        header.HistoryIndex = 2;
        header.PassCount = 1;
        header.FailCount = 1;
        header.LastUserLevel = 3;
        header.Password(2) = state.ProjectHeader.Password(2);
        // The two setup sets differ only in the part number, which is how the checks tell that set
        // 2 was loaded and not set 1.
        TAcqSetup first = s.Project.Acq, second = s.Project.Acq;
        first.PartNumber = QStringLiteral("OLD-1");
        second.PartNumber = QStringLiteral("OLD-2");
        TChannelSetup channels = s.Project.Channels;
        channels.ChanName(2) = QStringLiteral("Old response");
        // The older limits keep low and high range in separate arrays. After the import they are
        // expected as XRange(2, 1, 1) and XRange(2, 1, 2), that is 2000 and 3000.
        TLegacyLimitSet limits;
        limits.LowRange(2, 1) = 2000.0f;
        limits.HighRange(2, 1) = 3000.0f;
        limits.YLimit(2, 1, 2) = 1e9f;
        TAutomation automation = s.Project.Automation;
        automation.ComPort = 3;
        // Lays records out at fixed distances: record k begins at slot x k and the gap before it
        // is filled with zeros. With a slot of 128, for example, a second record starts at byte
        // 128 even if the first has only 100 bytes. A record must not be longer than its slot,
        // since resize would then cut its end off. The last record is not padded.
        auto inSlots = [](const QList<QByteArray> &records, qsizetype slot) {
            QByteArray out;
            for (qsizetype k = 0; k < records.size(); ++k) {
                out.resize(slot * k, '\0');
                out += records[k];
            }
            return out;
        };
        QList<QByteArray> infos, results;
        for (int i = 1; i <= 2; ++i) {
            TTestInfo t;
            t.TestTime = 45000.0 + i;
            t.SerialNumber = QStringLiteral("OLD%1").arg(i);
            t.Inspector = QStringLiteral("Ann");
            // One pass and one failure, in agreement with the PassCount and FailCount set in the
            // header above.
            t.Passed = i == 1 ? -1 : 0;
            infos << encodeRecord(t);
            TLimitResults r;
            // The amplitude equals the record number, so a history record read back later shows
            // which slot it came from.
            r.Amplitude(2, 1) = float(i);
            results << encodeRecord(r);
        }
        // The number is the digit after ".ndt" in the file name. Setup, channels and automation
        // are stored once per setup set and the test records once per test, in slots; header and
        // limits are single records.
        const std::pair<int, QByteArray> files[] = {
            {1, encodeRecord(header)},
            {2, inSlots({encodeRecord(first), encodeRecord(second)}, LegacyAcqSlot)},
            {3, inSlots({encodeRecord(channels), encodeRecord(channels)}, LegacyChannelSlot)},
            {4, encodeRecord(limits)},
            {5, inSlots({encodeRecord(automation), encodeRecord(automation)}, LegacyAutomationSlot)},
            {6, inSlots(infos, LegacyInfoSlot)},
            {8, inSlots(results, LegacyLimitResultSlot)},
        };
        for (const auto &[k, bytes] : files) {
            QFile f(old + QStringLiteral(".ndt") + QString::number(k));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(bytes), bytes.size());
        }
    }
    msgs.calls.clear();
    log.clear();
    // Only the first file is chosen in the dialog; the import has to find the other numbered files
    // by the shared stem.
    msgs.fileNames = {old + QStringLiteral(".ndt1")};
    trigger(A::mnuFiles, 1);
    EXPECT_TRUE(msgs.texts().isEmpty()) << msgs.texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(dialogs(msgs), 1);
    // The import counts as one run of Open, so the instrument is released once and no
    // configuration is saved.
    EXPECT_EQ(log, QStringList{"ReleaseHardware"});

    // The window runs the imported project: the newest set, its limits and its history.
    EXPECT_EQ(state.ProjectPath, old);
    EXPECT_EQ(state.Project.Acq.PartNumber, QStringLiteral("OLD-2"));
    EXPECT_EQ(state.Project.Channels.ChanName(2), QStringLiteral("Old response"));
    EXPECT_EQ(state.Project.Automation.ComPort, 3);
    EXPECT_EQ(state.Project.Limits.XRange(2, 1, 1), 2000.0f);
    EXPECT_EQ(state.Project.Limits.XRange(2, 1, 2), 3000.0f);
    EXPECT_EQ(state.ProjectHeader.HistoryIndex, 2);
    EXPECT_EQ(state.ProjectHeader.Password(2), storedHeader().Password(2));
    // The old files are gone (the template files .n01 and .n02 come with every loaded project).
    EXPECT_TRUE(filesIn(folder(), QStringLiteral("older.ndt?")).isEmpty());
    EXPECT_EQ(filesIn(folder(), QStringLiteral("older.ndt")), QStringList{QStringLiteral("older.ndt")});
    // An empty state with just the path reads everything from disk, so these checks do not lean on
    // what the window holds in memory.
    AppState stored;
    stored.ProjectPath = old;
    ASSERT_FALSE(ReadProjectHeader(stored).isError());
    EXPECT_EQ(stored.ProjectHeader.HistoryIndex, 2);
    TTestResult second;
    ASSERT_FALSE(ReadHistoryRecord(stored, 2, second).isError());
    EXPECT_EQ(second.Info.SerialNumber, QStringLiteral("OLD2"));
    EXPECT_EQ(second.Limits.Amplitude(2, 1), 2.0f);

    // It is an ordinary project from now on: Save writes it, Open of the new file loads it.
    trigger(A::mnuFiles, 3);
    // Another project is opened in between, so that the final checks can pass only if older.ndt
    // itself is loaded again.
    msgs.fileNames = {stem() + QStringLiteral(".ndt")};
    trigger(A::mnuFiles, 1);
    ASSERT_EQ(state.ProjectPath, stem());
    msgs.fileNames = {old + QStringLiteral(".ndt")};
    trigger(A::mnuFiles, 1);
    EXPECT_EQ(state.ProjectPath, old);
    EXPECT_EQ(state.Project.Acq.PartNumber, QStringLiteral("OLD-2"));
    EXPECT_TRUE(msgs.texts().isEmpty()) << msgs.texts().join(QStringLiteral(" | ")).toStdString();
}

TEST_F(MenuTest, SaveAsOntoAnExistingProjectAsksAndWritesThatFile)
{
    writeProject();
    start();
    // Two finished tests give the project a history of two records, which the copy has to carry
    // along.
    runHits({Part::Good, Part::Bad});
    // b.NDT exists: Yes writes it, and no b.ndt appears beside it.
    {
        QFile f(folder() + QStringLiteral("/b.NDT"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // These bytes are no project at all, so a readable header afterwards shows that the
        // contents were replaced.
        f.write(QByteArray(100, 'x'));
    }
    msgs.calls.clear();
    msgs.fileNames = {folder() + QStringLiteral("/b.ndt")};
    msgs.answers = {MessageService::Answer::Yes};
    trigger(A::mnuFiles, 4);
    ASSERT_GE(msgs.calls.size(), 2);
    EXPECT_EQ(msgs.calls[0].kind, Kind::SaveFile);
    // The file dialog is told not to ask about overwriting, because the command asks its own
    // question, with No as the default. Without the flag the user would be asked twice.
    EXPECT_TRUE(msgs.calls[0].noOverwriteQuestion);
    EXPECT_EQ(msgs.calls[0].filter, QStringLiteral("NDT Projects (*.ndt)"));
    EXPECT_EQ(msgs.calls[1].title, QStringLiteral("Confirm Overwrite"));
    EXPECT_EQ(msgs.calls[1].buttons, MessageService::Buttons::YesNo);
    EXPECT_EQ(msgs.calls[1].defaultAnswer, MessageService::Answer::No);
    EXPECT_EQ(filesIn(folder(), QStringLiteral("b.[nN][dD][tT]")), QStringList{QStringLiteral("b.NDT")});
    EXPECT_EQ(state.ProjectPath, folder() + QStringLiteral("/b"));
    // The copy carries the history of the original.
    AppState copy;
    copy.ProjectPath = folder() + QStringLiteral("/b");
    ASSERT_FALSE(ReadProjectHeader(copy).isError());
    EXPECT_EQ(copy.ProjectHeader.HistoryIndex, 2);
    EXPECT_EQ(QFileInfo(folder() + QStringLiteral("/b.NDT")).size(), projectFileSize());
}

// A project another program holds is neither copied over nor replaced, and a refused New
// leaves the current project's history alone.
TEST_F(MenuTest, AProjectInUseElsewhereIsNotWrittenOver)
{
    writeProject();
    start();
    runHits({Part::Good});
    const QString busy = folder() + QStringLiteral("/busy.ndt");
    {
        AppState s;
        MainWindowFake fake;
        s.ProjectPath = folder() + QStringLiteral("/busy");
        SetAllDefaults(s, fake);
        s.ProjectHeader.Initialized = 1;
        ASSERT_EQ(SaveProject(s, 0), SaveResult::Written);
    }
    // Stands in for the other program. The file stays claimed for as long as this object lives, so
    // it has to outlast the loop below.
    ProjectClaim other = ClaimProjectFile(AppState{}, busy, false);
    ASSERT_TRUE(other.lock.isOpen());
    const QByteArray before = hashOf(busy);
    // Save As comes first, then New. Both are answered with Yes, so that only the claim can stop
    // them.
    for (int command : {4, 0}) {
        msgs.calls.clear();
        msgs.fileNames = {busy};
        msgs.answers = {MessageService::Answer::Yes};
        trigger(A::mnuFiles, command);
        ASSERT_FALSE(msgs.texts().isEmpty()) << command;
        // The last message is checked, since an overwrite question may come before the refusal.
        EXPECT_TRUE(msgs.texts().last().contains(QStringLiteral("is in use by another program"))) << command;
        EXPECT_EQ(hashOf(busy), before) << command;
        EXPECT_EQ(state.ProjectPath, stem()) << command;
        // The stored index is still 1, so New did not erase the current history before finding out
        // that its target was taken.
        EXPECT_EQ(storedHeader().HistoryIndex, 1) << command;
    }
}

TEST_F(MenuTest, NoAtTheOverwriteQuestionShowsTheDialogAgain)
{
    writeProject();
    start();
    // With a device present, the closing step of a command saves the configuration before it
    // releases the hardware, so both calls show up in the log.
    instrument.device = true;
    msgs.calls.clear();
    log.clear();
    // Onto the project itself, then No, then a cancel.
    msgs.fileNames = {stem() + QStringLiteral(".ndt"), std::nullopt};
    msgs.answers = {MessageService::Answer::No};
    trigger(A::mnuFiles, 4);
    EXPECT_EQ(dialogs(msgs), 2);
    // One pair for each showing of the dialog: the first ends with No, the second with the cancel.
    EXPECT_EQ(log, (QStringList{"SaveConfiguration", "ReleaseHardware", "SaveConfiguration", "ReleaseHardware"}));
    instrument.device = false;
    log.clear();
    trigger(A::mnuFiles, 3); // Save: the step once, nothing to save without a device
    EXPECT_EQ(log, QStringList{"ReleaseHardware"});
}

TEST_F(MenuTest, RefusalsBeforeTheDialog)
{
    writeProject();
    start();
    const QString windowsText =
        QStringLiteral("All Orvo-NDT Windows Must Be Closed\rbefore performing file operations.");
    struct Case {
        // Each case brings about its obstacle in arrange and takes it away in undo, so that the
        // next case meets only its own.
        std::function<void()> arrange, undo;
        QString text;
    };
    const std::vector<Case> cases = {
        {[&] { w->cwbACQ_Click(); }, [&] { w->cwbACQ_Click(); },
         QStringLiteral("Data Acquisition Must Be Turned Off Before Creating A Project.")},
        {[&] { windows.loaded = {SetupWindow::frmConfig}; }, [&] { windows.loaded.clear(); }, windowsText},
        {[&] { windows.loaded = {SetupWindow::frmAbout}; }, [&] { windows.loaded.clear(); }, windowsText},
        {[&] { windows.loaded = {SetupWindow::frmReport}; }, [&] { windows.loaded.clear(); }, windowsText},
        {[&] { w->mnuUser_Click(5); },
         [&] {
             w->passwordWindow()->close();
             // Closing can leave the window object alive until its deferred deletion is handled.
             // Delivering that event here makes sure the object is gone before the test goes on.
             QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         },
         windowsText},
    };
    for (const Case &c : cases) {
        c.arrange();
        for (int command : {0, 1, 4}) {
            msgs.calls.clear();
            log.clear();
            // The handler is called directly, because the menu items are disabled while
            // acquisition runs and the refusal inside the handler would not be reached through
            // them.
            w->mnuFiles_Click(command);
            EXPECT_EQ(msgs.texts(), QStringList{c.text}) << command;
            EXPECT_EQ(dialogs(msgs), 0);
            EXPECT_EQ(msgs.calls.first().title, QStringLiteral("Orvo-NDT"));
            // Not under a running cycle: the release waits for the switch-off.
            if (!w->cycleOff())
                EXPECT_TRUE(log.isEmpty());
            else
                EXPECT_EQ(log, QStringList{"ReleaseHardware"});
        }
        c.undo();
    }
    // A cancel ends the command silently.
    msgs.calls.clear();
    w->mnuFiles_Click(1);
    EXPECT_TRUE(msgs.texts().isEmpty());
    EXPECT_EQ(dialogs(msgs), 1);
}

// A failed save or release of the instrument is reported once, after the command has done
// its work: the project change stands and the release is still made.
TEST_F(MenuTest, AFailedInstrumentStepIsReportedAndTheCommandStands)
{
    writeProject();
    start();
    const OrvoError saveError{53, QStringLiteral("SaveConfiguration"), QStringLiteral("File not found")};
    const OrvoError releaseError{5, QStringLiteral("ReleaseHardware"), QStringLiteral("Invalid procedure call")};
    // This error has no source name. The message then names the command's own handler,
    // mnuFiles_Click.
    const OrvoError anonymous{91, QString(), QStringLiteral("Object variable or With block variable not set")};
    const QString head = QStringLiteral("An error occurred.  Attempting to Save the Instrument Configuration.\n");
    struct Case {
        bool device;
        OrvoError save, release;
        QString text;
        QStringList calls;
    };
    // The text is the fixed heading followed by the description, the source in brackets and the
    // number, so error 53 ends in "(SaveConfiguration)   Err No. = 53". A failed save does not
    // prevent the release, which is why both calls are expected in the log.
    const std::vector<Case> cases = {
        {true, saveError, {}, head + QStringLiteral("File not found\n(SaveConfiguration)   Err No. = 53"),
         {"SaveConfiguration", "ReleaseHardware"}},
        {false, {}, releaseError, head + QStringLiteral("Invalid procedure call\n(ReleaseHardware)   Err No. = 5"),
         {"ReleaseHardware"}},
        // Both fail: the save's error is the one shown.
        {true, saveError, releaseError, head + QStringLiteral("File not found\n(SaveConfiguration)   Err No. = 53"),
         {"SaveConfiguration", "ReleaseHardware"}},
        {false, {}, anonymous,
         head + QStringLiteral("Object variable or With block variable not set\n(mnuFiles_Click)   Err No. = 91"),
         {"ReleaseHardware"}},
    };
    int n = 0;
    for (const Case &c : cases)
        for (int command : {0, 1, 4}) {
            SCOPED_TRACE(testing::Message() << "case " << (&c - cases.data()) << " command " << command);
            // Open needs a project that exists, so it takes the current stem. New and Save As get
            // a fresh name each time, p1 to p8 over the four cases, so no overwrite question mixes
            // with the expected message.
            const QString target = command == 1 ? stem() : folder() + QStringLiteral("/p%1").arg(++n);
            instrument.device = c.device;
            instrument.saveFailure = c.save;
            instrument.releaseFailure = c.release;
            msgs.calls.clear();
            log.clear();
            msgs.fileNames = {target + QStringLiteral(".ndt")};
            trigger(A::mnuFiles, command);
            ASSERT_EQ(msgs.texts(), QStringList{c.text});
            EXPECT_EQ(msgs.calls.last().icon, MessageService::Icon::Critical);
            EXPECT_EQ(msgs.calls.last().buttons, MessageService::Buttons::Ok);
            EXPECT_EQ(dialogs(msgs), 1) << "no start-over";
            EXPECT_EQ(log, c.calls);
            // The command's own work is kept.
            EXPECT_EQ(state.ProjectPath, target);
            // The target is read back from disk to show that the command's file was really
            // written, with the password of the running project.
            AppState s;
            s.ProjectPath = target;
            EXPECT_FALSE(ReadProjectHeader(s).isError());
            EXPECT_EQ(s.ProjectHeader.Password(2), state.ProjectHeader.Password(2));
        }
    // Clears the failures, so that instrument calls made after the loop succeed again.
    instrument.saveFailure = instrument.releaseFailure = {};
}

TEST_F(MenuTest, NewKeepsHeaderAndSetupOnlyWithTheCountersReset)
{
    writeProject();
    start();
    runHits({Part::Good, Part::Bad});
    // Without a count above zero here, the zeros checked below would prove nothing.
    ASSERT_GT(state.ProjectHeader.PassCount, 0);
    msgs.fileNames = {folder() + QStringLiteral("/fresh.ndt")};
    trigger(A::mnuFiles, 0);
    ASSERT_EQ(state.ProjectPath, folder() + QStringLiteral("/fresh"));
    // The file may end no later than where the history begins, so not even an empty slot was
    // reserved.
    EXPECT_LE(QFileInfo(folder() + QStringLiteral("/fresh.ndt")).size(), HistoryOffset); // no history slot
    AppState s;
    s.ProjectPath = folder() + QStringLiteral("/fresh");
    ASSERT_FALSE(ReadProjectHeader(s).isError());
    EXPECT_EQ(s.ProjectHeader.HistoryIndex, 0);
    EXPECT_EQ(s.ProjectHeader.PassCount, 0);
    EXPECT_EQ(s.ProjectHeader.FailCount, 0);
    // The original keeps its history.
    EXPECT_EQ(storedHeader().HistoryIndex, 2);
}

TEST_F(MenuTest, NewOnAStartUpAcquisitionProjectErasesBeforeTheFirstTest)
{
    // The flag makes loading the project start acquisition, at the start here and again when New
    // loads the copy further down.
    writeProject(1, [](AppState &s) { s.ProjectHeader.StartupAcq = 1; });
    start();
    ASSERT_TRUE(state.Acquiring);
    deliver({Part::Good});
    ASSERT_TRUE(settle());
    w->cwbACQ_Click();
    // Switching off takes a while. New is refused while acquisition is on, so the test waits for
    // the phase to reach Off.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->phase() == frmNDT::Phase::Off; }, 5000));
    log.clear();
    msgs.fileNames = {folder() + QStringLiteral("/run.ndt")};
    trigger(A::mnuFiles, 0); // the new project switches acquisition on again
    ASSERT_TRUE(state.Acquiring);
    EXPECT_TRUE(log.isEmpty()) << "no release under a running cycle";
    deliver({Part::Good});
    ASSERT_TRUE(settle());
    // The run's first test went into the emptied history.
    EXPECT_EQ(state.ProjectHeader.HistoryIndex, 1);
    EXPECT_EQ(state.ProjectHeader.PassCount, 1);
    w->cwbACQ_Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->phase() == frmNDT::Phase::Off; }, 5000));
    // The release held back during the running cycle is made once, after the cycle has ended.
    EXPECT_EQ(log, QStringList{"ReleaseHardware"});
}

// ---- recent list ------------------------------------------------------------------------------

TEST_F(MenuTest, RecentListMovesAndDropsEntries)
{
    writeProject();
    start();
    // A reference to the live settings, so it shows each update without being fetched again.
    // Entries count from 1.
    auto &recent = state.IniSettings.RecentProjects;
    for (int i = 1; i <= 5; ++i)
        recent(i) = QStringLiteral("/p/") + QChar(u'A' + i - 1);
    state.ProjectPath = QStringLiteral("/p/F");
    w->UpdateRecentFiles();
    QStringList got;
    for (int i = 1; i <= 5; ++i)
        got << recent(i);
    // F goes in front, the others move down one place and E falls off the end of the five.
    EXPECT_EQ(got, (QStringList{"/p/F", "/p/A", "/p/B", "/p/C", "/p/D"}));
    state.ProjectPath = QStringLiteral("/p/B");
    w->UpdateRecentFiles();
    got.clear();
    for (int i = 1; i <= 5; ++i)
        got << recent(i);
    // B was already in the list, so it moves to the front. Only the entries that stood above it
    // shift, and D keeps its place, with nothing lost.
    EXPECT_EQ(got, (QStringList{"/p/B", "/p/F", "/p/A", "/p/C", "/p/D"}));
    // A case-only difference is another entry.
    state.ProjectPath = QStringLiteral("/p/b");
    w->UpdateRecentFiles();
    EXPECT_EQ(recent(1), QStringLiteral("/p/b"));
    EXPECT_EQ(recent(2), QStringLiteral("/p/B"));
    // A path with "&" is shown as it is.
    state.ProjectPath = QStringLiteral("/p/R&D");
    w->UpdateRecentFiles();
    // A single "&" in a menu text marks the next letter as an access key, so it has to be doubled
    // to be shown. The stored path keeps one.
    EXPECT_EQ(act(A::mnuOldFile, 1)->text(), QStringLiteral("/p/R&&D")); // shows one "&", no access letter
}

TEST_F(MenuTest, RecentProjectOpensOrReportsItsAbsence)
{
    writeProject();
    start();
    msgs.fileNames = {folder() + QStringLiteral("/second.ndt")};
    trigger(A::mnuFiles, 0);
    // New has put "second" in front and pushed the original project down to place 2.
    ASSERT_EQ(state.IniSettings.RecentProjects(2), stem());
    EXPECT_TRUE(act(A::mnuOldFile, 2)->isVisible());
    // Opening entry 2 swaps the two: the original comes first again and "second" takes place 2,
    // which is also what the settings file must hold.
    trigger(A::mnuOldFile, 2);
    EXPECT_EQ(state.ProjectPath, stem());
    EXPECT_EQ(state.IniSettings.RecentProjects(1), stem());
    // The settings file holds the list.
    AppState read;
    ASSERT_FALSE(ReadIniFile(read, folder() + QStringLiteral("/Orvo-NDT.ini")).isError());
    EXPECT_EQ(read.IniSettings.RecentProjects(2), folder() + QStringLiteral("/second"));

    ASSERT_TRUE(QFile::remove(folder() + QStringLiteral("/second.ndt")));
    msgs.calls.clear();
    trigger(A::mnuOldFile, 2);
    EXPECT_EQ(msgs.texts(), QStringList{folder() + QStringLiteral("/second.ndt\r\nThe Orvo-NDT Project does not exist.")});
    EXPECT_EQ(state.ProjectPath, stem());
    // A project that cannot be found keeps its entry, and the current project stays loaded.
    EXPECT_EQ(state.IniSettings.RecentProjects(2), folder() + QStringLiteral("/second"));
}

// ---- gating -----------------------------------------------------------------------------------

TEST_F(MenuTest, LevelAndAcquisitionGateTheFileAndEditItems)
{
    writeProject();
    start();
    msgs.fileNames = {folder() + QStringLiteral("/other.ndt")};
    trigger(A::mnuFiles, 0); // two recent entries
    // One menu item with the two conditions that gate it; both have to hold for it to be enabled.
    struct Item {
        A array;
        int index;
        int level; // the lowest level that enables it (0: every level)
        bool acquisitionOff; // also needs acquisition off
    };
    const Item items[] = {
        {A::mnuFiles, 0, 3, true},   {A::mnuFiles, 1, 0, true},   {A::mnuFiles, 3, 3, true},
        {A::mnuFiles, 4, 3, true},   {A::mnuOldFile, 1, 0, true}, {A::mnuOldFile, 2, 0, true},
        {A::mnuEdits, 0, 3, true},   {A::mnuEdits, 9, 3, true},   {A::mnuEdits, 1, 3, false},
        {A::mnuEdits, 2, 3, false},  {A::mnuControl, 6, 3, false}, {A::mnuControl, 8, 2, false},
        {A::mnuUser, 5, 3, false},   {A::mnuReport, 3, 2, false}, {A::mnuReport, 4, 2, false},
        {A::mnuViews, 0, 2, false},  {A::mnuDisplays, 0, 2, false}, {A::mnuOptions, 0, 2, false},
        {A::mnuFiles, 6, 0, false},  {A::mnuEdits, 4, 0, false},  {A::mnuReport, 1, 0, false},
    };
    for (int level : {1, 2, 3}) {
        for (bool acquiring : {false, true}) {
            state.UserLevel = qint16(level);
            SetUserLevel(*w, state.UserLevel, true, false, state.ProjectHeader.LastUserLevel);
            if (acquiring)
                w->cwbACQ_Click();
            for (const Item &it : items) {
                // Item 9 of mnuEdits, for example, is enabled at level 3 only while acquisition is
                // off. Item 1 of the same menu stays enabled at level 3 during acquisition, and
                // item 0 of mnuFiles is off at level 2 either way.
                const bool expected = level >= it.level && !(acquiring && it.acquisitionOff);
                EXPECT_EQ(menus().isEnabled({it.array, it.index}), expected)
                    << menuArrayName(it.array) << ' ' << it.index << " level " << level << " acquiring "
                    << acquiring;
            }
            if (acquiring) {
                w->cwbACQ_Click();
                // The items come back when the cycle has really ended, so the next round must not
                // begin before that.
                ASSERT_TRUE(QTest::qWaitFor([&] { return w->phase() == frmNDT::Phase::Off; }, 5000));
            }
        }
    }
    // Level changes while acquiring never enable what acquisition disabled.
    state.UserLevel = 3;
    SetUserLevel(*w, 3, true, false, state.ProjectHeader.LastUserLevel);
    w->cwbACQ_Click();
    // Goes down to level 1 and back up to 3 while acquisition runs. Both changes set the items
    // anew, which is the moment when one could be enabled by mistake.
    trigger(A::mnuUser, 1);
    // The answer is arranged before the command, since the password window is modal and the
    // trigger does not return until it is closed.
    answerPasswordWindow(QStringLiteral("MGR"));
    trigger(A::mnuUser, 3);
    ASSERT_EQ(state.UserLevel, 3);
    for (MenuItemRef r : {MenuItemRef{A::mnuFiles, 0}, MenuItemRef{A::mnuFiles, 1}, MenuItemRef{A::mnuFiles, 3},
                          MenuItemRef{A::mnuFiles, 4}, MenuItemRef{A::mnuEdits, 0}, MenuItemRef{A::mnuEdits, 9},
                          MenuItemRef{A::mnuOldFile, 1}, MenuItemRef{A::mnuOldFile, 2}})
        EXPECT_FALSE(menus().isEnabled(r)) << menuArrayName(r.array) << ' ' << r.index;
    w->cwbACQ_Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->phase() == frmNDT::Phase::Off; }, 5000));
    // With acquisition off, the same level 3 enables the items again, so it was acquisition alone
    // that held them back.
    for (MenuItemRef r : {MenuItemRef{A::mnuFiles, 0}, MenuItemRef{A::mnuEdits, 9}, MenuItemRef{A::mnuOldFile, 2}})
        EXPECT_TRUE(menus().isEnabled(r)) << menuArrayName(r.array) << ' ' << r.index;
}

TEST_F(MenuTest, ALevelChangeKeepsMarksAndHiddenItems)
{
    writeProject();
    start();
    trigger(A::mnuControl, 6);
    ASSERT_EQ(state.TestMode, 1);
    ASSERT_TRUE(act(A::mnuControl, 6)->isChecked());
    // The current mode and the current level chosen again: marks stay, nothing is saved.
    const QByteArray bytes = projectBytes();
    trigger(A::mnuControl, 6);
    EXPECT_TRUE(act(A::mnuControl, 6)->isChecked());
    EXPECT_FALSE(act(A::mnuControl, 5)->isChecked());
    trigger(A::mnuUser, 3); // no password asked: the level is already 3
    EXPECT_TRUE(act(A::mnuUser, 3)->isChecked());
    EXPECT_EQ(projectBytes(), bytes);
    // A level change keeps the mode's mark and leaves the empty recent items hidden.
    w->mnuUser_Click(1);
    EXPECT_TRUE(act(A::mnuControl, 6)->isChecked());
    EXPECT_FALSE(act(A::mnuControl, 5)->isChecked());
    // Only one project has been opened, so places 2 to 5 are empty and must not appear just
    // because the level change sets the items again.
    for (int i = 2; i <= 5; ++i)
        EXPECT_FALSE(act(A::mnuOldFile, i)->isVisible()) << i;
}

// ---- Erase History --------------------------------------------------------------------------

TEST_F(MenuTest, EraseHistoryLeavesHeaderAndSetupOnly)
{
    writeProject();
    start();
    runHits({Part::Good, Part::Bad});
    const QString file = stem() + QStringLiteral(".ndt");
    const QByteArray before = hashOf(file);
    msgs.calls.clear();
    // Cancel is tried first: the file must keep its hash, and the single message shows that
    // nothing follows the question.
    msgs.answers = {MessageService::Answer::Cancel};
    trigger(A::mnuEdits, 9);
    ASSERT_EQ(msgs.calls.size(), 1);
    EXPECT_EQ(msgs.calls[0].text, QStringLiteral("--------- Warning ------------\r\nErase History File will permanently "
                                                 "delete \r\nall previously collected data."));
    EXPECT_EQ(msgs.calls[0].buttons, MessageService::Buttons::OkCancel);
    EXPECT_EQ(msgs.calls[0].defaultAnswer, MessageService::Answer::Cancel);
    EXPECT_EQ(hashOf(file), before);

    msgs.answers = {MessageService::Answer::Ok};
    trigger(A::mnuEdits, 9);
    EXPECT_EQ(state.ProjectHeader.PassCount, 0);
    EXPECT_EQ(state.ProjectHeader.HistoryIndex, 0);
    // The last result is cleared along with the counters, so no erased test remains in memory.
    EXPECT_EQ(state.LastResult.Info.TestTime, 0.0);
    // Exactly what a save of header and setup writes into an empty file.
    AppState ref;
    // The reference gets the same header and setup as the erased project. Saved under a new name,
    // it gives the bytes to expect, which also shows that nothing is left over behind the setup.
    ref.ProjectPath = folder() + QStringLiteral("/ref");
    ref.ProjectHeader = state.ProjectHeader;
    ref.Project = state.Project;
    ASSERT_EQ(SaveProject(ref, 0), SaveResult::Written);
    QFile refFile(ref.ProjectPath + QStringLiteral(".ndt"));
    ASSERT_TRUE(refFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(projectBytes(), refFile.readAll());
    // The renamed project is still ours alone.
    ProjectClaim other = ClaimProjectFile(AppState{}, file, false);
    // A second claim fails, so the window's own claim holds for the file now standing under this
    // name and not just for the one that was replaced.
    EXPECT_TRUE(other.inUse);
}

TEST_F(MenuTest, EraseHistoryRefusesAReadOnlyProject)
{
    writeProject();
    start();
    runHits({Part::Good});
    const QString file = stem() + QStringLiteral(".ndt");
    // Takes away the write permission, which is put back at the end of the test.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0444), 0);
    const QByteArray before = hashOf(file);
    // A copy taken before the command, to show that a refused erase leaves the counters in memory
    // alone too.
    const TProjectHeader header = state.ProjectHeader;
    msgs.calls.clear();
    msgs.answers = {MessageService::Answer::Ok};
    trigger(A::mnuEdits, 9);
    EXPECT_EQ(msgs.texts().last(),
              QStringLiteral("This Orvo-NDT project file is Read Only.\r\nThe History File was not erased."));
    EXPECT_EQ(hashOf(file), before);
    EXPECT_EQ(state.ProjectHeader.PassCount, header.PassCount);
    EXPECT_EQ(state.ProjectHeader.HistoryIndex, header.HistoryIndex);
    ::chmod(QFile::encodeName(file).constData(), 0644);
}

TEST_F(MenuTest, EraseHistoryStoppedAtAnyStepLeavesOneWholeProject)
{
    writeProject();
    start();
    runHits({Part::Good, Part::Bad});
    const QString file = stem() + QStringLiteral(".ndt");
    const QByteArray old = projectBytes();
    QByteArray fresh;
    int ops = 0;
    {
        // The first run is left undisturbed and only counts the file operations of an erase. That
        // count sets how many stopping points the loop below has to try.
        FileFaults count;
        msgs.answers = {MessageService::Answer::Ok};
        const TProjectHeader h = state.ProjectHeader;
        trigger(A::mnuEdits, 9);
        ops = count.operations();
        fresh = projectBytes();
        // Put the history back for the runs below.
        state.ProjectHeader = h;
    }
    // With fewer than two operations there would be no state in between to test, and the loop
    // would prove little.
    ASSERT_GE(ops, 2);
    for (int at = 0; at < ops; ++at) {
        // Each round starts with the full history in place. This is done before the faults are set
        // up, so the restoring itself is neither counted nor stopped.
        ASSERT_FALSE(FileLayer::replaceFile(file, old, QStringLiteral("test")).isError());
        FileFaults faults;
        // The operations count from 0, so over all rounds the erase is stopped once at each of
        // them.
        faults.crashAt(at);
        msgs.calls.clear();
        msgs.answers = {MessageService::Answer::Ok};
        trigger(A::mnuEdits, 9);
        const QByteArray now = projectBytes();
        // Either the old project is there byte for byte, or a file of the erased size. Any other
        // length would be a half-written project.
        EXPECT_TRUE(now == old || now.size() == fresh.size()) << "step " << at;
        EXPECT_FALSE(now.isEmpty()) << "step " << at;
    }
}

// ---- User menu -------------------------------------------------------------------------------

TEST_F(MenuTest, UserLevelsThroughTheMenu)
{
    writeProject();
    start();
    // Going down needs no password. The new level is also written to the project header, which is
    // read back from disk below.
    trigger(A::mnuUser, 1);
    EXPECT_EQ(state.UserLevel, 1);
    // From level 1 there is no direct way to level 2: that item is enabled only after the
    // manager's password has led to level 3.
    EXPECT_FALSE(act(A::mnuUser, 2)->isEnabled());
    EXPECT_EQ(storedHeader().LastUserLevel, 1);
    answerPasswordWindow(QStringLiteral("MGR"));
    trigger(A::mnuUser, 3);
    EXPECT_EQ(state.UserLevel, 3);
    EXPECT_EQ(state.PasswordEntryMode, BoolNo);
    EXPECT_TRUE(act(A::mnuUser, 2)->isEnabled());
    trigger(A::mnuUser, 2);
    EXPECT_EQ(state.UserLevel, 2);
    EXPECT_EQ(storedHeader().LastUserLevel, 2);
    EXPECT_TRUE(act(A::mnuUser, 2)->isChecked());
    EXPECT_FALSE(act(A::mnuUser, 3)->isChecked());
    // A wrong password keeps the level and its mark.
    msgs.calls.clear();
    answerPasswordWindow(QStringLiteral("WRONG"));
    // After the wrong password the modal window stays open and the trigger below would not return.
    // The timer fires inside the window's own event loop and closes it.
    QTimer::singleShot(50, [] {
        if (QWidget *d = QApplication::activeModalWidget())
            d->close();
    });
    trigger(A::mnuUser, 3);
    EXPECT_EQ(state.UserLevel, 2);
    EXPECT_TRUE(act(A::mnuUser, 2)->isChecked());
    EXPECT_FALSE(act(A::mnuUser, 3)->isChecked());
}

TEST_F(MenuTest, ChangePasswordIsModelessAndOneInstance)
{
    writeProject();
    start();
    trigger(A::mnuUser, 5);
    frmPassChange *dlg = w->passwordWindow();
    ASSERT_NE(dlg, nullptr);
    EXPECT_FALSE(dlg->isModal());
    EXPECT_FALSE(dlg->entryMode());
    EXPECT_TRUE(act(A::mnuUser, 3)->isChecked()); // refreshed at once
    EXPECT_FALSE(act(A::mnuUser, 5)->isChecked());
    trigger(A::mnuUser, 5);
    // A second call finds the window already open and reuses it; the count of child windows
    // confirms that no other was made.
    EXPECT_EQ(w->passwordWindow(), dlg);
    EXPECT_EQ(w->findChildren<frmPassChange *>().size(), 1);
    dlg->close();
}

// ---- Report, print, copy, pictures ------------------------------------------------------------

TEST_F(MenuTest, ReportNumbersAndTheirMessages)
{
    writeProject();
    start();
    struct Case {
        int item;
        int answer;
        const char *call;
        const char *message;
    };
    // Items 3, 4 and 6 ask for reports 2, 1 and 3, while item 1 opens the report window. The
    // answers 0, 91 and 364 stay silent and the others are reported. A positive number carries a
    // blank where the minus would stand, hence two blanks before 75 and one before -5.
    const Case cases[] = {{3, 0, "GenerateReport 2 -1", nullptr},
                          {4, 91, "GenerateReport 1 -1", nullptr},
                          {6, 364, "GenerateReport 3 -1", nullptr},
                          {6, 75, "GenerateReport 3 -1", "Error from Report Window:  75"},
                          {3, -5, "GenerateReport 2 -1", "Error from Report Window: -5"},
                          {1, 364, "show 7 modeless", nullptr},
                          {1, 53, "show 7 modeless", "Error from Report Window:  53"}};
    for (const Case &c : cases) {
        log.clear();
        msgs.calls.clear();
        // Both doubles get the same answer, as the item decides which of them is asked.
        reports.answer = c.answer;
        windows.showAnswer = c.answer;
        trigger(A::mnuReport, c.item);
        EXPECT_EQ(log, QStringList{QString::fromLatin1(c.call)}) << c.item;
        EXPECT_EQ(msgs.texts(), c.message ? QStringList{QString::fromLatin1(c.message)} : QStringList{}) << c.answer;
    }
}

TEST_F(MenuTest, WindowsOpenTheWayEachIsShown)
{
    writeProject();
    start();
    // A row ties a menu item to the window it opens. Modal windows hold up the main window until
    // they are closed; modeless ones stay open beside it.
    const struct {
        A array;
        int index;
        SetupWindow window;
        bool modal;
    } rows[] = {{A::mnuEdits, 0, SetupWindow::frmConfig, true},
                {A::mnuEdits, 1, SetupWindow::frmLimit, false},
                {A::mnuEdits, 2, SetupWindow::frmDisplayPrefs, false},
                {A::mnuOption, 1, SetupWindow::frmListView, false},
                {A::mnuHelp, 4, SetupWindow::frmAbout, true}};
    for (const auto &r : rows) {
        log.clear();
        trigger(r.array, r.index);
        EXPECT_EQ(log, QStringList{QStringLiteral("show %1 %2").arg(int(r.window)).arg(r.modal ? "modal" : "modeless")})
            << menuArrayName(r.array) << ' ' << r.index;
    }
    log.clear();
    // The button on the main window has to open the list view in the same way as its menu item.
    w->cmdLView->click();
    EXPECT_EQ(log, QStringList{QStringLiteral("show %1 modeless").arg(int(SetupWindow::frmListView))});
}

TEST_F(MenuTest, PrintGivesOneDocumentPerCopy)
{
    writeProject();
    start();
    log.clear();
    msgs.prints = {true};
    // Three copies asked for in the dialog become three print calls, and each of them asks for a
    // single copy, so that the number is not applied twice.
    msgs.printCopies = {3};
    trigger(A::mnuFiles, 6);
    ASSERT_EQ(log.size(), 3);
    for (const QString &call : log)
        EXPECT_TRUE(call.endsWith(QStringLiteral(" copies 1"))) << call.toStdString();
    EXPECT_EQ(log[0], log[2]);
    log.clear();
    // A cancelled print dialog leads to no print call.
    msgs.prints = {false};
    trigger(A::mnuFiles, 6);
    EXPECT_TRUE(log.isEmpty());
}

// A print dialog that sends the job to a PDF file.
struct PdfPrintService : FakeMessageService {
    QString file;
    bool printDialog(QPrinter &printer, const QString &title) override
    {
        // The base class still records the call. Its answer is ignored, since this dialog accepts
        // every job.
        FakeMessageService::printDialog(printer, title);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(file);
        return true;
    }
};

TEST_F(MenuTest, PrintingToAPdfFileForReal)
{
    writeProject();
    PdfPrintService pdf;
    pdf.file = folder() + QStringLiteral("/window.pdf");
    // Takes the place of the fixture's message service until the test ends, so the print command
    // reaches this dialog.
    ScopedMessageService use(pdf);
    // The earlier hook is copied first and then called from inside the new one. Capturing
    // adjustDeps by reference would make the lambda call itself without end.
    const auto doubles = adjustDeps;
    // It has to be installed before start(), which builds the window with these dependencies.
    adjustDeps = [doubles](frmNDT::Deps &d) {
        doubles(d);
        d.printPicture = nullptr; // the real PrintPictureToFit
    };
    start();
    trigger(A::mnuFiles, 6);
    QFile f(pdf.file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file signature and the size show that a real document came out and not just an empty
    // file.
    EXPECT_TRUE(f.read(5) == "%PDF-");
    EXPECT_GT(f.size(), 1000);
}

TEST_F(MenuTest, CopyWindowPutsThePictureOnTheClipboard)
{
    writeProject();
    start();
    w->showNormal();
    w->resize(1000, 700);
    // Text placed beforehand shows that the command replaces the clipboard's contents instead of
    // adding an image to them.
    QApplication::clipboard()->setText(QStringLiteral("old"));
    trigger(A::mnuEdits, 4);
    const QImage img = QApplication::clipboard()->image();
    // The size is that of the whole window with its frame, not only of the inner area.
    EXPECT_EQ(img.size(), w->frameGeometry().size());
    EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());
}

TEST_F(MenuTest, LoadAndRemoveThePartPicture)
{
    writeProject();
    start();
    // The part of the file from the setup onwards, without the header. It must come out unchanged,
    // as choosing a picture may save only the header.
    const QByteArray setupBefore = projectBytes().mid(ProjectSetupOffset);
    log.clear();
    msgs.fileNames = {folder() + QStringLiteral("/part.jpg")};
    w->mnuLoadPIC_Click();
    EXPECT_EQ(msgs.calls.last().filter, QStringLiteral("Picture Files (*.jpg *.bmp)"));
    EXPECT_EQ(state.ProjectHeader.PicturePath, folder() + QStringLiteral("/part.jpg"));
    EXPECT_EQ(storedHeader().PicturePath, folder() + QStringLiteral("/part.jpg"));
    EXPECT_EQ(projectBytes().mid(ProjectSetupOffset), setupBefore); // the header only
    EXPECT_EQ(log, QStringList{"picture.LoadPartPicture"});
    log.clear();
    // A cancelled dialog neither loads nor clears a picture, so the log stays empty.
    msgs.fileNames = {std::nullopt};
    w->mnuEdits_Click(6); // cancelled
    EXPECT_TRUE(log.isEmpty());
    // Removing the picture clears the display and also the stored path, so it does not come back
    // when the project is next loaded.
    w->mnuEdits_Click(7);
    EXPECT_EQ(log, QStringList{"picture.clearPicture"});
    EXPECT_TRUE(storedHeader().PicturePath.isEmpty());
}

} // namespace
