// Converting an older multi-file project into one project file.
#include "startup_testutil.h"

#include "filelayer.h"
#include "legacyimport.h"
#include "projectfile.h"

#include <QCryptographicHash>
#include <QDir>

#include <cerrno>
#include <limits>
#include <vector>

using namespace startuptest;

namespace
{

// 7 is left out on purpose: the import neither needs nor removes a .ndt7 file, as the first test
// below checks.
const int LegacyExtensions[] = {1, 2, 3, 4, 5, 6, 8};

// An older project on disk: a header, setup sets, limits, automation sets and tests.
struct LegacyProject {
    TProjectHeader header;
    std::vector<TAcqSetup> acq; // set k at [k - 1]
    std::vector<TChannelSetup> channels;
    std::vector<TAutomation> automation;
    // One set of limits serves the whole project, unlike acq, channels and automation, which hold
    // one record per set.
    TLegacyLimitSet limits;
    std::vector<TTestInfo> tests; // test i at [i - 1]
    std::vector<TLimitResults> results;

    // n valid sets named after their number; set `invalid` (if any) has block size 0.
    static LegacyProject make(qint32 n, int sets, int invalidFrom = 0, int testCount = 0)
    {
        // n is the set count the header claims, while sets is how many are really written, so the
        // two can disagree. From set invalidFrom on, the block size is 0; an invalidFrom of 0
        // makes all sets valid.
        LegacyProject p;
        p.header.Initialized = n;
        p.header.HistoryIndex = testCount;
        p.header.PassCount = 77;
        p.header.Password(2) = "MGR";
        for (int k = 1; k <= sets; ++k) {
            TAcqSetup a;
            a.Averages = 2;
            // With invalidFrom 3, sets 1 and 2 get 4096 and 8192 and set 3 gets 0. The size
            // therefore also tells which set was converted.
            a.BlockSize = invalidFrom && k >= invalidFrom ? 0 : 4096 * k;
            a.AnalysisFreq = 5000;
            a.FifoRecords = 100;
            a.PartNumber = QStringLiteral("Set%1").arg(k);
            p.acq.push_back(a);
            TChannelSetup c;
            for (int ch = 1; ch <= 8; ++ch)
                c.ChanType(ch) = ch == 1 ? "T" : ch == 2 ? "R" : "U";
            c.ChanName(2) = QStringLiteral("Response of set %1").arg(k);
            c.Sensitivity(2) = 10.0 * k;
            p.channels.push_back(c);
            TAutomation au;
            au.ComPort = qint16(k);
            au.DoCount(1) = 10 * k;
            p.automation.push_back(au);
        }
        // Index 0 is filled too, although the new format leaves it out, so a test can see that it
        // is not carried over. Most values encode their indexes: LowRange(3, 4) is 304 and
        // HighRange(3, 4) is 3004.
        for (int c = 0; c <= 8; ++c)
            for (int w = 0; w <= 10; ++w) {
                p.limits.WindowText(c, w) = "txt";
                p.limits.LowRange(c, w) = float(100 * c + w);
                p.limits.HighRange(c, w) = float(1000 * c + w);
                p.limits.PeakType(c, w) = qint16(w % 3);
                p.limits.XAxis(c, w) = 1;
                for (int e = 0; e <= 2; ++e) {
                    p.limits.YLimit(c, w, e) = float(c + w + e);
                    p.limits.XLimit(c, w, e) = float(10 * e + c);
                }
            }
        for (int i = 1; i <= testCount; ++i) {
            TTestInfo t;
            t.TestTime = 40000.0 + i;
            t.SerialNumber = QStringLiteral("S%1").arg(i);
            t.Inspector = "Ann";
            // Odd tests pass. Yes is stored as -1 in the old records, not as 1.
            t.Passed = i % 2 ? -1 : 0;
            p.tests.push_back(t);
            TLimitResults r;
            r.Amplitude(1, 1) = float(i);
            r.LimitPass(8, 10) = -1;
            p.results.push_back(r);
        }
        return p;
    }

    // Places record k at byte slot * k and fills the space between with zeros: with a slot of 256,
    // set 3 starts at byte 512. The last record is not padded, so a file can end inside its last
    // slot. A record longer than its slot is cut there when the next one is added.
    template <class R> static QByteArray inSlots(const std::vector<R> &records, qint64 slot)
    {
        QByteArray out;
        for (size_t k = 0; k < records.size(); ++k) {
            out.resize(qsizetype(slot * qint64(k)), '\0');
            out += encodeRecord(records[k]);
        }
        return out;
    }

    // The header and the limits are single records; the other files are rows of slots whose sizes
    // must match those the import reads with. putFile goes past the file layer, so these writes
    // are not counted by FileFaults.
    void write(const QString &stem) const
    {
        putFile(stem + ".ndt1", encodeRecord(header));
        putFile(stem + ".ndt2", inSlots(acq, 256));
        putFile(stem + ".ndt3", inSlots(channels, 2048));
        putFile(stem + ".ndt4", encodeRecord(limits));
        putFile(stem + ".ndt5", inSlots(automation, 2048));
        putFile(stem + ".ndt6", inSlots(tests, 512));
        putFile(stem + ".ndt8", inSlots(results, 1024));
    }
};

class Legacy : public StartupFixture
{
  protected:
    QString stem;
    void SetUp() override
    {
        // ProjectPath carries no extension; .ndt and .ndt1 to .ndt8 are added to it.
        stem = path("old");
        state.ProjectPath = stem;
    }
    // Not the opposite of noLegacyFilePresent: when just some files were removed, both return
    // false.
    bool allLegacyFilesPresent() const
    {
        for (int k : LegacyExtensions)
            if (!QFile::exists(stem + ".ndt" + QString::number(k)))
                return false;
        return true;
    }
    bool noLegacyFilePresent() const
    {
        for (int k : LegacyExtensions)
            if (QFile::exists(stem + ".ndt" + QString::number(k)))
                return false;
        return true;
    }
    // Hashes the contents in the fixed order of LegacyExtensions, so equal hashes before and after
    // an import show that it left the old data alone. A missing file adds nothing to the hash.
    QByteArray legacyHash() const
    {
        QCryptographicHash h(QCryptographicHash::Sha256);
        for (int k : LegacyExtensions)
            h.addData(fileBytes(stem + ".ndt" + QString::number(k)));
        return h.result();
    }
};

} // namespace

TEST_F(Legacy, NewestValidSetAndHistoryAreConvertedAndOldFilesRemoved)
{
    // The header claims three sets and the third has block size 0, so the import has to step back
    // to set 2.
    LegacyProject old = LegacyProject::make(3, 3, 3, 37);
    // Test 38 is absent, test 39 present again: the history ends at 38.
    TTestInfo gap;
    // A default record has a test time of 0 and takes the place of test 38. The record added after
    // it must not be reached, although it is filled in.
    old.tests.push_back(gap);
    old.results.push_back({});
    TTestInfo late;
    late.TestTime = 45000;
    late.SerialNumber = "late";
    old.tests.push_back(late);
    old.results.push_back({});
    old.write(stem);
    putFile(stem + ".ndt7", "seven");

    EXPECT_EQ(ImportLegacyProject(state, window), LegacyImportResult::Imported);
    EXPECT_TRUE(noLegacyFilePresent());
    EXPECT_TRUE(QFile::exists(stem + ".ndt7"));
    EXPECT_FALSE(window.endRequested);
    EXPECT_TRUE(msgs.calls.isEmpty());

    // In the new file the header is at byte 0, the project at 1024 and test i at
    // historySlotOffset(i).
    const QByteArray bytes = fileBytes(stem + ".ndt");
    const TProjectHeader h = decodeAt<TProjectHeader>(bytes, 0);
    // In the old header this number counted the sets, 3 here. In the new one it is 1 for an
    // initialised project.
    EXPECT_EQ(h.Initialized, 1);
    EXPECT_EQ(h.HistoryIndex, 37);
    EXPECT_EQ(h.PassCount, 77);
    EXPECT_EQ(h.Password(2), "MGR");
    const TProject p = decodeAt<TProject>(bytes, 1024);
    EXPECT_EQ(p.Acq.PartNumber, "Set2");
    EXPECT_EQ(p.Acq.BlockSize, 8192);
    EXPECT_EQ(p.Channels.ChanName(2), "Response of set 2");
    EXPECT_EQ(p.Automation.ComPort, 2);
    EXPECT_EQ(p.Automation.DoCount(1), 20);
    // Limits: channels 1..8, windows 1..10, elements 1..2 only.
    EXPECT_EQ(p.Limits.XRange(3, 4, 1), 304.0f);
    // The old low and high ranges become elements 1 and 2 of XRange: 100 * 3 + 4 = 304 and 1000 *
    // 3 + 4 = 3004.
    EXPECT_EQ(p.Limits.XRange(3, 4, 2), 3004.0f);
    EXPECT_EQ(p.Limits.PeakType(8, 10), 1);
    EXPECT_EQ(p.Limits.XAxis(1, 1), 1);
    EXPECT_EQ(p.Limits.YLimit(2, 3, 2), 7.0f);
    EXPECT_EQ(p.Limits.XLimit(5, 9, 1), 15.0f);
    // The sources of the next three were 4, 1 and 5, so zeros here prove that index 0 was skipped
    // rather than copied.
    EXPECT_EQ(p.Limits.XRange(0, 4, 1), 0.0f);
    EXPECT_EQ(p.Limits.XAxis(2, 0), 0);
    EXPECT_EQ(p.Limits.YLimit(2, 3, 0), 0.0f);

    // The first, an inner and the last record catch an offset that is wrong by one slot.
    for (int i : {1, 5, 37}) {
        const TTestResult r = decodeAt<TTestResult>(bytes, historySlotOffset(i));
        EXPECT_EQ(r.Info.TestTime, 40000.0 + i) << i;
        EXPECT_EQ(r.Info.SerialNumber, QStringLiteral("S%1").arg(i));
        EXPECT_EQ(r.Limits.Amplitude(1, 1), float(i));
        EXPECT_EQ(r.Limits.LimitPass(8, 10), -1);
    }
    EXPECT_LE(bytes.size(), historySlotOffset(38)); // nothing from test 38 on
    EXPECT_EQ(state.TestResult.Info.TestTime, 0.0); // the last record read
}

TEST_F(Legacy, HeaderHoldsTheSetFoundUntilTheImportEnds)
{
    LegacyProject::make(3, 3, 3).write(stem);
    // The header must be read first, because its Initialized value is the set from which
    // ImportLegacySetup starts to look.
    ASSERT_EQ(ReadLegacyHeader(state), SaveResult::Written);
    auto r = ImportLegacySetup(state, window, state.ProjectHeader.Initialized);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, SaveResult::Written);
    // The header now holds the number of the set that was found, 2. The whole import later stores
    // 1 in its place.
    EXPECT_EQ(state.ProjectHeader.Initialized, 2);
    EXPECT_EQ(state.Project.Acq.PartNumber, "Set2");
}

TEST_F(Legacy, WalkStartsAtTheSetsTheFileHolds)
{
    // The header claims far more sets than the two in the file. Starting from the claimed number
    // would mean up to two thousand million steps, so the start is limited by the file's size.
    for (qint32 n : {5, 1000000, std::numeric_limits<qint32>::max()}) {
        LegacyProject::make(n, 2).write(stem);
        // A fresh state keeps the last round's project from passing for this one's. The .ndt file
        // of that round is still there and gets replaced.
        AppState s;
        s.ProjectPath = stem;
        EXPECT_EQ(ImportLegacyProject(s, window), LegacyImportResult::Imported) << n;
        EXPECT_EQ(s.Project.Acq.PartNumber, "Set2") << n;
        EXPECT_TRUE(noLegacyFilePresent());
    }
    EXPECT_FALSE(window.endRequested);
}

TEST_F(Legacy, NoValidSetEndsTheProgramAndKeepsTheFiles)
{
    struct Case {
        qint32 n;
        int sets;
        int invalidFrom;
    };
    // In turn: the one set is invalid; all three are; the header count is 0; it is negative; two
    // sets are claimed but none is written. In the third and fourth cases the sets themselves are
    // valid, yet a count below 1 means there is nothing to look at.
    for (const Case &c : {Case{1, 1, 1}, Case{3, 3, 1}, Case{0, 2, 0}, Case{-4, 2, 0}, Case{2, 0, 0}}) {
        LegacyProject::make(c.n, c.sets, c.invalidFrom).write(stem);
        const QByteArray before = legacyHash();
        FakeMessageService m;
        // Each case gets its own message service, window and state, so the count of one message
        // holds for each case alone.
        ScopedMessageService scoped(m);
        MainWindowFake w;
        AppState s;
        s.ProjectPath = stem;
        EXPECT_EQ(ImportLegacyProject(s, w), LegacyImportResult::Ended) << c.n;
        ASSERT_EQ(m.messageCount(), 1) << c.n;
        EXPECT_EQ(m.texts()[0], "The Orvo-NDT Project file maybe corrupted.\nProject: " + stem +
                                    "\nPlease Email these files to Marrick.");
        EXPECT_EQ(m.calls[0].buttons, MessageService::Buttons::Ok);
        EXPECT_EQ(m.calls[0].title, "Orvo-NDT");
        EXPECT_TRUE(w.endRequested);
        // A status other than 0 tells the caller of the program that it failed.
        EXPECT_NE(w.endStatus, 0);
        EXPECT_EQ(legacyHash(), before);
        // No project file is left behind, so the next start does not repeat the import.
        EXPECT_FALSE(QFile::exists(stem + ".ndt")) << c.n;
    }
}

TEST_F(Legacy, MissingFilesReadAsZerosAndAreNeverCreated)
{
    // Just the header and the setup sets are written. The absent channel file reads as zeros,
    // which gives an empty channel type.
    LegacyProject p = LegacyProject::make(1, 1);
    putFile(stem + ".ndt1", encodeRecord(p.header));
    putFile(stem + ".ndt2", LegacyProject::inSlots(p.acq, 256));
    EXPECT_EQ(ImportLegacyProject(state, window), LegacyImportResult::Imported);
    EXPECT_EQ(state.Project.Acq.PartNumber, "Set1");
    EXPECT_EQ(state.Project.Channels.ChanType(1), "");
    EXPECT_TRUE(noLegacyFilePresent());
}

TEST_F(Legacy, ReadOnlyTargetKeepsTheOldFiles)
{
    LegacyProject::make(2, 2, 0, 3).write(stem);
    // A project file already stands where the import wants to write, and it is read-only. Its 100
    // bytes must come through unchanged.
    putFile(stem + ".ndt", QByteArray(100, 'x'));
    makeReadOnly(stem + ".ndt");
    const QByteArray before = legacyHash();
    // The flag says writable, so the refusal has to come from the file itself. The import must not
    // change the flag either.
    state.ProjectReadOnly = BoolNo;
    EXPECT_EQ(ImportLegacyProject(state, window), LegacyImportResult::NotStored);
    EXPECT_TRUE(allLegacyFilesPresent());
    EXPECT_EQ(legacyHash(), before);
    EXPECT_EQ(fileBytes(stem + ".ndt"), QByteArray(100, 'x'));
    ASSERT_GE(msgs.messageCount(), 1);
    EXPECT_TRUE(msgs.texts().last().contains("Its files were kept."));
    EXPECT_EQ(state.ProjectReadOnly, BoolNo);
}

TEST_F(Legacy, PreviousProjectReadOnlyDoesNotStopTheImport)
{
    LegacyProject::make(1, 1).write(stem);
    // The flag still describes the project opened earlier. It must neither block this import nor
    // be cleared by it.
    state.ProjectReadOnly = BoolYes; // the project open before
    EXPECT_EQ(ImportLegacyProject(state, window), LegacyImportResult::Imported);
    EXPECT_TRUE(noLegacyFilePresent());
    EXPECT_EQ(state.ProjectReadOnly, BoolYes);
}

TEST_F(Legacy, AnyFailedWriteKeepsTheOldFiles)
{
    int operations = 0;
    {
        LegacyProject::make(2, 2, 0, 4).write(stem);
        // With no fault set, FileFaults just counts. This clean run finds how many operations an
        // import takes, so the loop below covers them all even when that number changes.
        FileFaults count;
        AppState s;
        s.ProjectPath = stem;
        ASSERT_EQ(ImportLegacyProject(s, window), LegacyImportResult::Imported);
        operations = count.operations();
        QFile::remove(stem + ".ndt");
    }
    // Without this check a count of 0 would let the loop pass without testing anything.
    ASSERT_GT(operations, 4);
    for (int op = 0; op < operations; ++op) {
        LegacyProject::make(2, 2, 0, 4).write(stem);
        QFile::remove(stem + ".ndt");
        FileFaults faults;
        // One operation fails per round. Even when it is the last one, all seven old files must
        // remain, so removing them may start only after the counted operations have succeeded.
        faults.failAt(op, ENOSPC);
        AppState s;
        s.ProjectPath = stem;
        EXPECT_EQ(ImportLegacyProject(s, window), LegacyImportResult::NotStored) << "operation " << op;
        EXPECT_TRUE(allLegacyFilesPresent()) << "operation " << op;
    }
}

TEST_F(Legacy, LongLegacyTextsAreShortenedToTheirSlot)
{
    LegacyProject p = LegacyProject::make(1, 1, 0, 2);
    p.tests[0].SerialNumber = QString(300, 'S');
    p.tests[0].Inspector = QString(150, 'I');
    p.write(stem);
    ASSERT_EQ(ImportLegacyProject(state, window), LegacyImportResult::Imported);
    const QByteArray bytes = fileBytes(stem + ".ndt");
    // Cutting the bytes at slot 2 makes sure the first record is decoded from its own slot alone.
    // The next check holds it to 1024 bytes, and test 2 behind it must still read as S2.
    const TTestResult first = decodeAt<TTestResult>(bytes.left(historySlotOffset(2)), historySlotOffset(1));
    EXPECT_LE(encodedSize(first), 1024);
    EXPECT_TRUE(first.Info.SerialNumber.startsWith("SSS"));
    const TTestResult second = decodeAt<TTestResult>(bytes, historySlotOffset(2));
    EXPECT_EQ(second.Info.SerialNumber, "S2");
}

TEST_F(Legacy, ExtensionsInCapitalsAreFound)
{
    LegacyProject::make(1, 1).write(stem);
    for (int k : LegacyExtensions)
        QFile::rename(stem + ".ndt" + QString::number(k), stem + ".NDT" + QString::number(k));
    EXPECT_EQ(ImportLegacyProject(state, window), LegacyImportResult::Imported);
    EXPECT_EQ(state.Project.Acq.PartNumber, "Set1");
    // noLegacyFilePresent looks for names in small letters, so the capital names need a search of
    // their own. CaseSensitive keeps the pattern from matching the new old.ndt.
    EXPECT_TRUE(QDir(dir.path()).entryList({"old.NDT*"}, QDir::Files | QDir::CaseSensitive).isEmpty());
}

TEST_F(Legacy, BootImportsTheOlderBootProjectThenOpensIt)
{
    LegacyProject::make(2, 2, 0, 3).write(stem);
    writeIni(stem);
    BootProject(startup());
    EXPECT_EQ(state.ProjectPath, stem);
    // One initialisation, although the boot both imported the project and opened it.
    EXPECT_EQ(window.initCalls, std::vector<bool>{false});
    EXPECT_EQ(state.Project.Acq.PartNumber, "Set2");
    EXPECT_EQ(state.ProjectHeader.Initialized, 1);
    // The newest of the three imported tests becomes the last result.
    EXPECT_EQ(state.LastResult.Info.SerialNumber, "S3");
    // Preferences and colours were not in the old format: the load checks made them valid.
    EXPECT_EQ(state.Project.Prefs.HardwareKind, 0);
    EXPECT_EQ(state.Project.Colors.PassColor, 0x00FF00);
    EXPECT_TRUE(noLegacyFilePresent());
    EXPECT_TRUE(msgs.calls.isEmpty());
}

TEST_F(Legacy, CorruptOlderBootProjectEndsTheProgramBeforeAnyProjectIsLoaded)
{
    // The only set has block size 0, so the import ends the program and the boot must stop there.
    LegacyProject::make(1, 1, 1).write(stem);
    writeIni(stem);
    BootProject(startup());
    EXPECT_TRUE(window.endRequested);
    EXPECT_TRUE(ctx->programEnding);
    EXPECT_TRUE(window.initCalls.empty());
    EXPECT_EQ(window.passwordChangeShows, 0);
    EXPECT_TRUE(allLegacyFilesPresent());
    // The generation is still 0 because no project was loaded.
    EXPECT_EQ(state.projectGeneration, 0u);
}

TEST_F(Legacy, OpeningAnOlderFileImportsItUnderTheProjectName)
{
    LegacyProject::make(1, 1).write(stem);
    // The user picks one of the old files, in capitals. The project path must lose the whole
    // extension, digit included.
    window.setOpenDialogFileName(stem + ".NDT1");
    ASSERT_TRUE(initTProjectLoad(startup(), false));
    EXPECT_EQ(state.ProjectPath, stem);
    EXPECT_EQ(window.openFileName, stem + ".NDT");
    EXPECT_EQ(state.Project.Acq.PartNumber, "Set1");
    EXPECT_TRUE(QFile::exists(stem + ".ndt"));
    EXPECT_TRUE(noLegacyFilePresent());

    // A corrupt one: the program ends and nothing is initialised.
    const QString bad = path("bad");
    QDir().mkpath(dir.path());
    {
        LegacyProject b = LegacyProject::make(1, 1, 1);
        const QString keep = stem;
        stem = bad;
        b.write(stem);
        stem = keep;
    }
    // Taken after the first import, so an equal value later shows that the failed open loaded
    // nothing.
    const quint64 generation = state.projectGeneration;
    window.setOpenDialogFileName(bad + ".ndt1");
    EXPECT_FALSE(initTProjectLoad(startup(), false));
    EXPECT_TRUE(window.endRequested);
    EXPECT_EQ(state.projectGeneration, generation);
}
