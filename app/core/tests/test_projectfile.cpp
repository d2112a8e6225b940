// The project file: regions, every save kind, the history ring, read-only
// refusal, durability across a power cut, Save As and the project folder.
#include "messages_fake.h"
#include "projectfile.h"
#include "templatefile.h"
#include "version.h"

#include "records_testutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <sys/stat.h>

using namespace recordtest;

namespace
{

// The fixture gives each test its own folder, an AppState whose project stem is hub7 in that
// folder, and a fake message service that records what the user would have been told. Tests drive
// SaveProject by kind number, then check the raw bytes of hub7.ndt or read them back. The layout
// they rely on is header at 0, setup at 1024, and history slots of 1,024 bytes from 9216.
// HistoryIndex in the in-memory header decides which slot a save goes to, so tests set it directly
// to aim at a slot.
class ProjectFileTest : public ::testing::Test
{
  protected:
    // The folder takes the running test's name, so files left by one test cannot be seen by
    // another. FifoRecords of 100 keeps the ring from wrapping in tests that don't choose a
    // smaller one.
    void SetUp() override
    {
        dir = freshDir(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        s = std::make_unique<AppState>();
        s->ProjectPath = dir + "/hub7";
        s->Project.Acq.FifoRecords = 100;
        s->Project.Acq.CompanyName = "ACME";
        s->ProjectHeader.Initialized = 1;
    }

    QString ndt() const { return dir + "/hub7.ndt"; }

    // A result whose texts tell which test it was.
    TTestResult result(int k) const
    {
        TTestResult r;
        r.Info.TestTime = 45000.0 + k;
        r.Info.SerialNumber = QStringLiteral("SN%1").arg(k);
        r.Info.Inspector = "Ann";
        r.Info.Passed = k % 2 ? BoolYes : BoolNo;
        r.Limits.Amplitude(1, 1) = float(k);
        return r;
    }

    // Kind 3 stores TestResult in the slot after HistoryIndex and advances the index. A failed
    // ASSERT leaves only this helper, not the test that called it.
    void append(int k)
    {
        s->TestResult = result(k);
        ASSERT_EQ(SaveProject(*s, 3), SaveResult::Written);
    }

    // Uses EXPECT because a fatal ASSERT needs a function returning void. After a read error the
    // test goes on with whatever r then holds.
    TTestResult readSlot(int n)
    {
        TTestResult r;
        EXPECT_FALSE(ReadHistoryRecord(*s, n, r).isError());
        return r;
    }

    QString dir;
    std::unique_ptr<AppState> s;
    FakeMessageService msgs;
    // Declared after msgs, so it is destroyed first and the fake is still alive while the scope
    // ends.
    ScopedMessageService scope{msgs};
};

} // namespace

TEST_F(ProjectFileTest, KindZeroWritesHeaderAndSetupAtTheirRegions)
{
    s->ProjectHeader.PicturePath = "/pics/hub.png";
    ASSERT_EQ(SaveProject(*s, 0), SaveResult::Written);
    QByteArray b = fileBytes(ndt());
    // Header region 1,024 plus setup 5,652 gives 6,676 bytes. Kind 0 does not extend the file as
    // far as the history region.
    EXPECT_EQ(b.size(), 1024 + 5648 + 4);
    EXPECT_EQ(valueAt<qint32>(b, 0), 1);
    // Version words follow PicturePath and LastUserLevel.
    qint64 v = 52 - 14 + 13;
    EXPECT_EQ(valueAt<qint16>(b, v), AppVersionMajor);
    EXPECT_EQ(valueAt<qint16>(b, v + 2), AppVersionMinor);
    EXPECT_EQ(valueAt<qint16>(b, v + 4), AppVersionRevision);
    EXPECT_EQ(b.mid(1024 + 20, 4), "ACME");
    EXPECT_TRUE(msgs.calls.isEmpty());
}

TEST_F(ProjectFileTest, HeaderAndSetupRoundTripEveryField)
{
    Filler f(7);
    f(s->Project);
    f(s->ProjectHeader);
    TProject project = s->Project;
    ASSERT_EQ(SaveProject(*s, 0), SaveResult::Written);
    // Taken after the save because saving stamps the header in memory; a copy made earlier, as for
    // the setup, would not match what is read back.
    TProjectHeader header = s->ProjectHeader; // as stamped
    s->Project = TProject{};
    s->ProjectHeader = TProjectHeader{};
    EXPECT_FALSE(ReadProjectHeader(*s));
    EXPECT_FALSE(ReadProjectSetup(*s));
    EXPECT_TRUE(s->Project == project);
    EXPECT_TRUE(s->ProjectHeader == header);
}

TEST_F(ProjectFileTest, KindsOneAndTwoWriteOnlyTheirRegion)
{
    ASSERT_EQ(SaveProject(*s, 0), SaveResult::Written);
    QByteArray before = fileBytes(ndt());
    // Both records are changed before either is saved, so a kind that also wrote the other's
    // region would show up in the byte comparison.
    s->ProjectHeader.PassCount = 9;
    s->Project.Acq.Averages = 7;
    ASSERT_EQ(SaveProject(*s, 1), SaveResult::Written);
    QByteArray afterHeader = fileBytes(ndt());
    EXPECT_EQ(afterHeader.mid(1024), before.mid(1024));
    EXPECT_NE(afterHeader.left(1024), before.left(1024));
    ASSERT_EQ(SaveProject(*s, 2), SaveResult::Written);
    QByteArray afterSetup = fileBytes(ndt());
    EXPECT_EQ(afterSetup.left(1024), afterHeader.left(1024));
    EXPECT_EQ(valueAt<qint16>(afterSetup, 1024), 7);
}

TEST_F(ProjectFileTest, UnknownKindWritesNothing)
{
    // The values lie just outside the valid kinds 0 to 5 on both sides, plus one far away. No file
    // may appear, since the refusal has to come before the file is created.
    for (qint16 kind : {qint16(-1), qint16(6), qint16(100)})
        EXPECT_EQ(SaveProject(*s, kind), SaveResult::Refused);
    EXPECT_FALSE(QFile::exists(ndt()));
}

TEST_F(ProjectFileTest, HistoryRingAppendsAndWrapsAfterFifoRecords)
{
    s->Project.Acq.FifoRecords = 3;
    ASSERT_EQ(SaveProject(*s, 0), SaveResult::Written);
    append(1);
    EXPECT_EQ(s->ProjectHeader.HistoryIndex, 1);
    QByteArray b = fileBytes(ndt());
    // The slot holds 830 fixed bytes and the texts "SN1" and "Ann". The last slot is not padded to
    // 1,024, so the file ends at 10,052.
    EXPECT_EQ(b.size(), 9216 + 830 + 3 + 3);
    EXPECT_EQ(valueAt<double>(b, 9216 + 800), 45001.0);
    append(2);
    append(3);
    // HistoryIndex is 3 and FifoRecords is 3, so the next slot would be 4 and wraps to 1. SN1 is
    // lost, while slots 2 and 3 stay.
    append(4); // overwrites the oldest
    EXPECT_EQ(s->ProjectHeader.HistoryIndex, 1);
    EXPECT_EQ(readSlot(1).Info.SerialNumber, "SN4");
    EXPECT_EQ(readSlot(2).Info.SerialNumber, "SN2");
    EXPECT_EQ(readSlot(3).Info.SerialNumber, "SN3");
    TProjectHeader onDisk;
    // Leaves a default header in memory, so the index checked below can only have come from the
    // disk.
    std::swap(onDisk, s->ProjectHeader);
    ReadProjectHeader(*s);
    EXPECT_EQ(s->ProjectHeader.HistoryIndex, 1);
    EXPECT_TRUE(readSlot(2) == result(2));

    // A ring made smaller, and an index that was never valid, both start over at slot 1.
    for (qint32 index : {5, -7}) {
        s->ProjectHeader.HistoryIndex = index;
        append(10);
        EXPECT_EQ(s->ProjectHeader.HistoryIndex, 1) << index;
    }
    // Nothing was ever written before the history region.
    EXPECT_EQ(fileBytes(ndt()).mid(1024 + 5648 + 4, 9216 - 1024 - 5648 - 4), QByteArray(9216 - 6676, '\0'));
}

TEST_F(ProjectFileTest, RejectBlanksExactlyOneSlotAndKeepsTheIndex)
{
    s->Project.Acq.FifoRecords = 10;
    ASSERT_EQ(SaveProject(*s, 0), SaveResult::Written);
    for (int k = 1; k <= 7; ++k)
        append(k);
    // Slot 6 holds a long result; blanking it leaves the rest of its 1,024 bytes alone.
    s->ProjectHeader.HistoryIndex = 5;
    s->TestResult = result(6);
    s->TestResult.Info.SerialNumber = QString(100, 'L');
    ASSERT_EQ(SaveProject(*s, 3), SaveResult::Written);
    s->ProjectHeader.HistoryIndex = 5; // the caller restored the header of before the test
    QByteArray before = fileBytes(ndt());
    // Kind 4 zeroes the 830 fixed bytes of the slot after HistoryIndex and does not advance the
    // index. The text bytes after them remain, but with zero lengths the slot reads back as an
    // empty result.
    ASSERT_EQ(SaveProject(*s, 4), SaveResult::Written);
    EXPECT_EQ(s->ProjectHeader.HistoryIndex, 5);
    QByteArray after = fileBytes(ndt());
    ASSERT_EQ(after.size(), before.size());
    const qint64 slot6 = historySlotOffset(6);
    EXPECT_EQ(after.mid(slot6, 830), QByteArray(830, '\0'));
    EXPECT_EQ(after.mid(slot6 + 830), before.mid(slot6 + 830));
    // The comparison starts at 1024 because a reject also rewrites the header region.
    EXPECT_EQ(after.mid(1024, slot6 - 1024), before.mid(1024, slot6 - 1024));
    TTestResult r = readSlot(6);
    EXPECT_EQ(r.Info.TestTime, 0);
    EXPECT_TRUE(r.Info.SerialNumber.isEmpty());
    EXPECT_EQ(readSlot(7).Info.SerialNumber, "SN7");

    // With HistoryIndex = FifoRecords the slot after it is slot 1.
    s->ProjectHeader.HistoryIndex = 10;
    ASSERT_EQ(SaveProject(*s, 4), SaveResult::Written);
    EXPECT_EQ(readSlot(1).Info.TestTime, 0);
    EXPECT_EQ(readSlot(2).Info.SerialNumber, "SN2");
    // A negative index counts as 0: slot 1 again, never before the history region.
    s->ProjectHeader.HistoryIndex = -3;
    // Slot 1 is already blank here, so a correct save leaves everything from 1024 to 9216 as it
    // was. Slot -2 would have begun at 6144, inside the setup.
    QByteArray head = fileBytes(ndt()).left(9216);
    ASSERT_EQ(SaveProject(*s, 4), SaveResult::Written);
    EXPECT_EQ(fileBytes(ndt()).mid(1024, 9216 - 1024), head.mid(1024));
}

TEST_F(ProjectFileTest, HistoryReadsRefuseSlotsBelowOneAndReadBeyondTheEndAsEmpty)
{
    ASSERT_EQ(SaveProject(*s, 0), SaveResult::Written);
    append(1);
    // Filled beforehand so that the later comparison with a default result proves the reader
    // clears its output even when it refuses the slot.
    TTestResult r = result(9);
    EXPECT_EQ(ReadHistoryRecord(*s, 0, r).number, ErrNo::BadRecordNumber);
    EXPECT_TRUE(r == TTestResult{});
    EXPECT_EQ(ReadHistoryRecord(*s, -5, r).number, ErrNo::BadRecordNumber);
    r = result(9);
    // Slot 50 would begin at 9216 + 1024 × 49 = 59392, far past the end of a file with one result.
    // That is not an error: the caller gets an empty record.
    EXPECT_FALSE(ReadHistoryRecord(*s, 50, r));
    EXPECT_TRUE(r == TTestResult{});
    // The report's way: one open, many reads.
    ASSERT_FALSE(OpenProjectFile(*s));
    EXPECT_FALSE(GetHistoryRecord(*s, 1, r));
    EXPECT_EQ(r.Info.SerialNumber, "SN1");
    EXPECT_EQ(GetHistoryRecord(*s, 0, r).number, ErrNo::BadRecordNumber);
    EXPECT_TRUE(r == TTestResult{});
    CloseProjectFile(*s);
    // GetHistoryRecord needs the file that OpenProjectFile left open; once it is closed, even a
    // valid slot gives an error.
    EXPECT_EQ(GetHistoryRecord(*s, 1, r).number, ErrNo::BadFileName);
    // A slot number whose position does not fit 32 bits.
    EXPECT_EQ(historySlotOffset(3000000), 9216 + 1024LL * 2999999);
}

TEST_F(ProjectFileTest, ReadersNeverCreateTheFileAndReadReadOnlyProjects)
{
    s->ProjectHeader.PassCount = 5;
    EXPECT_EQ(ReadProjectHeader(*s).number, ErrNo::FileNotFound);
    // A failed read resets the header instead of leaving the previous project's values in it.
    EXPECT_EQ(s->ProjectHeader.PassCount, 0);
    EXPECT_EQ(ReadProjectSetup(*s).number, ErrNo::FileNotFound);
    TTestResult r;
    EXPECT_EQ(ReadHistoryRecord(*s, 1, r).number, ErrNo::FileNotFound);
    EXPECT_EQ(OpenProjectFile(*s).number, ErrNo::FileNotFound);
    EXPECT_FALSE(QFile::exists(ndt()));

    ASSERT_EQ(SaveProject(*s, 0), SaveResult::Written);
    append(1);
    // With no write permission left, the readers must open the file for reading only; the header
    // is cleared next so that its index has to come from the file.
    ASSERT_EQ(::chmod(QFile::encodeName(ndt()).constData(), 0444), 0);
    s->ProjectHeader = TProjectHeader{};
    EXPECT_FALSE(ReadProjectHeader(*s));
    EXPECT_EQ(s->ProjectHeader.HistoryIndex, 1);
    EXPECT_EQ(readSlot(1).Info.SerialNumber, "SN1");
}

TEST_F(ProjectFileTest, ReadOnlyProjectRefusesEveryKindAndChangesNoByte)
{
    ASSERT_EQ(SaveProject(*s, 0), SaveResult::Written);
    append(1);
    ASSERT_FALSE(InitTemplateFiles(*s));
    QByteArray hashes[3] = {fileHash(ndt()), fileHash(dir + "/hub7.n01"), fileHash(dir + "/hub7.n02")};
    // This flag alone makes every kind return Refused without a message. The file mode is still
    // writable here, so the unchanged hashes are due to the flag.
    s->ProjectReadOnly = BoolYes;
    s->TestResult = result(2);
    s->CaptureTemplate = BoolYes;
    for (qint16 kind = 0; kind <= 5; ++kind)
        EXPECT_EQ(SaveProject(*s, kind), SaveResult::Refused) << kind;
    EXPECT_EQ(fileHash(ndt()), hashes[0]);
    EXPECT_EQ(fileHash(dir + "/hub7.n01"), hashes[1]);
    EXPECT_EQ(fileHash(dir + "/hub7.n02"), hashes[2]);
    EXPECT_EQ(s->ProjectHeader.HistoryIndex, 1);
    EXPECT_TRUE(msgs.calls.isEmpty()); // skipped silently

    // A file made read-only behind the program's back is not written either, even as root.
    s->ProjectReadOnly = BoolNo;
    s->CaptureTemplate = BoolNo;
    ASSERT_EQ(::chmod(QFile::encodeName(ndt()).constData(), 0444), 0);
    // With the flag off, the file's own mode stops the save. That counts as Failed, not Refused,
    // and tells the user each time. Root may write despite mode 0444, so the open call cannot be
    // relied on to fail.
    EXPECT_EQ(SaveProject(*s, 3), SaveResult::Failed);
    EXPECT_EQ(SaveProject(*s, 0), SaveResult::Failed);
    EXPECT_EQ(fileHash(ndt()), hashes[0]);
    EXPECT_EQ(s->ProjectHeader.HistoryIndex, 1);
    ASSERT_EQ(msgs.messageCount(), 2);
    EXPECT_TRUE(msgs.texts()[0].contains("Err No. = 75"));
}

TEST_F(ProjectFileTest, CheckProjectReadOnlyMessage)
{
    // A file that does not exist yet is not read-only, so a new project can start without a
    // warning.
    EXPECT_FALSE(CheckProjectReadOnly(ndt()));
    EXPECT_TRUE(msgs.calls.isEmpty());
    ASSERT_EQ(SaveProject(*s, 0), SaveResult::Written);
    EXPECT_FALSE(CheckProjectReadOnly(ndt()));
    ASSERT_EQ(::chmod(QFile::encodeName(ndt()).constData(), 0444), 0);
    EXPECT_TRUE(CheckProjectReadOnly(ndt()));
    ASSERT_EQ(msgs.calls.size(), 1);
    const auto &c = msgs.calls[0];
    EXPECT_EQ(c.icon, MessageService::Icon::Exclamation);
    EXPECT_EQ(c.buttons, MessageService::Buttons::Ok);
    EXPECT_EQ(c.title, "Orvo-NDT");
    EXPECT_EQ(c.text, "This Orvo-NDT project file is Read Only.\n"
                      "Exit this applicaton and UnCheck the file's Read Only Property.\n\n  " +
                          ndt() + "\n");
}

TEST_F(ProjectFileTest, OversizedHeaderOrSetupIsRefusedAndKindZeroIsAllOrNothing)
{
    ASSERT_EQ(SaveProject(*s, 0), SaveResult::Written);
    QByteArray hash = fileHash(ndt());
    s->Project.Acq.PartNumber = QString(2545, 'p'); // setup texts may total 2,544
    // Makes the header differ from the disk, so kind 0 would change the hash if it wrote the
    // header before finding the setup too long.
    s->ProjectHeader.PassCount = 77;
    EXPECT_EQ(SaveProject(*s, 0), SaveResult::Refused);
    EXPECT_EQ(SaveProject(*s, 2), SaveResult::Refused);
    EXPECT_EQ(fileHash(ndt()), hash); // not even the header of kind 0
    EXPECT_EQ(msgs.messageCount(), 2);
    EXPECT_EQ(s->Project.Acq.PartNumber.size(), 2545); // kept in memory
    // The company name "ACME" takes 4 of the 2,544 text bytes, leaving 2,540. This pins the limit
    // as inclusive.
    s->Project.Acq.PartNumber = QString(2544 - 4, 'p');
    EXPECT_EQ(SaveProject(*s, 0), SaveResult::Written); // exactly full

    s->ProjectHeader.PicturePath = QString(973, 'x'); // header texts may total 972
    hash = fileHash(ndt());
    EXPECT_EQ(SaveProject(*s, 1), SaveResult::Refused);
    EXPECT_EQ(fileHash(ndt()), hash);
    EXPECT_EQ(s->ProjectHeader.HistoryIndex, 0);
}

// Kind 1 refuses a header that is too long, but kinds 3 and 4 must not lose a test over it, so
// they store a shortened copy of the picture path. The texts come to 118 + 40 + 907 = 1,065
// against a limit of 972, which leaves at most 814 for the path.
TEST_F(ProjectFileTest, AFinishedTestIsStoredWhenTheHeaderHasGrownTooLong)
{
    ASSERT_EQ(SaveProject(*s, 0), SaveResult::Written);
    const QString hash = QString(118, 'h'); // as long as a stored manager password hash
    s->ProjectHeader.Password(2) = hash;
    s->ProjectHeader.Password(1) = QString(40, 'p');
    const QString picture = QStringLiteral("/parts/") + QString(900, 'x');
    s->ProjectHeader.PicturePath = picture;
    msgs.calls.clear();
    for (int k = 1; k <= 3; ++k)
        append(k);
    EXPECT_EQ(SaveProject(*s, 4), SaveResult::Written); // a reject blanks the next slot likewise

    // In memory the texts are as they were; the stored copy fits, its password intact.
    EXPECT_EQ(s->ProjectHeader.PicturePath, picture);
    const QByteArray bytes = fileBytes(ndt());
    TProjectHeader stored;
    decodeRecord(stored, bytes.left(1024));
    EXPECT_EQ(stored.HistoryIndex, 3);
    EXPECT_EQ(stored.Password(2), hash);
    EXPECT_EQ(stored.Password(1), QString(40, 'p'));
    EXPECT_EQ(encodedSize(stored), 1024);
    EXPECT_TRUE(picture.startsWith(stored.PicturePath));
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(readSlot(k).Info.SerialNumber, QStringLiteral("SN%1").arg(k));
    // One message for the load, naming the text, saying the result is stored.
    ASSERT_EQ(msgs.calls.size(), 1);
    EXPECT_EQ(msgs.calls[0].icon, MessageService::Icon::Information);
    EXPECT_EQ(msgs.calls[0].text, "The part picture path did not fit the project header and was stored "
                                  "shortened.\nThe test result is stored.");
}

TEST_F(ProjectFileTest, ASaveClearsTheRestOfTheHeaderRegion)
{
    s->ProjectHeader.PicturePath = QString(600, 'x');
    ASSERT_EQ(SaveProject(*s, 0), SaveResult::Written);
    s->ProjectHeader.PicturePath = QStringLiteral("/p.bmp");
    // Measured with the short path in place. The index is a fixed-width number, so the size stays
    // valid when kind 3 advances it.
    const qint64 end = encodedSize(s->ProjectHeader);
    // These are the kinds that rewrite the header of an existing file without being kind 0. Each
    // gets a fresh tail of x bytes to clear, since the round before already zeroed it.
    for (qint16 kind : {1, 3, 4}) {
        SCOPED_TRACE(kind);
        // An old tail in the region, as a longer text left it.
        QByteArray bytes = fileBytes(ndt());
        bytes.replace(int(end), int(1024 - end), QByteArray(int(1024 - end), 'x'));
        putFile(ndt(), bytes);
        s->TestResult = result(kind);
        ASSERT_EQ(SaveProject(*s, kind), SaveResult::Written);
        EXPECT_EQ(fileBytes(ndt()).mid(int(end), int(1024 - end)), QByteArray(int(1024 - end), '\0'));
    }
}

TEST_F(ProjectFileTest, LongSerialAndInspectorAreShortenedToFitTheSlot)
{
    s->Project.Acq.FifoRecords = 5;
    ASSERT_EQ(SaveProject(*s, 0), SaveResult::Written);
    append(2);
    append(3);
    struct Case {
        int serial, inspector, keptSerial, keptInspector;
    } cases[] = {{150, 100, 97, 97}, {20, 400, 20, 174}, {400, 10, 184, 10}, {194, 0, 194, 0}};
    for (const auto &c : cases) {
        msgs.calls.clear();
        s->ProjectHeader.HistoryIndex = 0; // into slot 1; slot 2 must survive
        s->TestResult = result(9);
        s->TestResult.Info.SerialNumber = QString(c.serial, 'S');
        s->TestResult.Info.Inspector = QString(c.inspector, 'I');
        ASSERT_EQ(SaveProject(*s, 3), SaveResult::Written);
        TTestResult r = readSlot(1);
        EXPECT_EQ(r.Info.SerialNumber.size(), c.keptSerial) << c.serial;
        EXPECT_EQ(r.Info.Inspector.size(), c.keptInspector) << c.serial;
        EXPECT_EQ(r.Info.Passed, BoolYes);
        // Results 2 and 3 went to slots 1 and 2, so SN3 is the neighbour that an overlong slot 1
        // would spill into.
        EXPECT_EQ(readSlot(2).Info.SerialNumber, "SN3");
        EXPECT_EQ(msgs.messageCount(), c.serial + c.inspector > 194 ? 1 : 0);
        EXPECT_EQ(s->TestResult.Info.SerialNumber.size(), c.serial); // memory keeps the full texts
    }
}

TEST_F(ProjectFileTest, FailedWritesAreReportedAndKeepTheIndex)
{
    ASSERT_EQ(SaveProject(*s, 0), SaveResult::Written);
    append(1);
    // An append takes four file operations: write slot, sync, write header, sync. Each is made to
    // fail in turn, and the index in memory must stay 1 even when the header write itself
    // succeeded, so a retry goes to slot 2 again.
    for (int op = 0; op < 4; ++op) {
        msgs.calls.clear();
        QByteArray hashBefore = fileHash(ndt());
        {
            FileFaults faults;
            faults.failAt(op, ENOSPC);
            s->TestResult = result(2);
            EXPECT_EQ(SaveProject(*s, 3), SaveResult::Failed) << op;
        }
        EXPECT_EQ(s->ProjectHeader.HistoryIndex, 1) << op;
        ASSERT_EQ(msgs.messageCount(), 1);
        EXPECT_TRUE(msgs.texts()[0].contains("Err No. = 61")) << msgs.texts()[0].toStdString();
        // Only a failure of the first write guarantees an untouched file; after that the new
        // slot's bytes may already be there.
        if (op == 0) {
            EXPECT_EQ(fileHash(ndt()), hashBefore);
        }
    }
    FileFaults faults;
    // A write that stores only 100 bytes must count as a failure as well.
    faults.shortAt(0, 100);
    EXPECT_EQ(SaveProject(*s, 2), SaveResult::Failed);
}

TEST_F(ProjectFileTest, PowerCutDuringAppendNeverLosesAnEarlierResult)
{
    s->Project.Acq.FifoRecords = 10;
    ASSERT_EQ(SaveProject(*s, 0), SaveResult::Written);
    for (int k = 1; k <= 4; ++k)
        append(k);
    // Taken before the counting run below, which appends result 5 itself. Every cut starts again
    // from these four results.
    const QByteArray pristine = fileBytes(ndt());

    int ops = 0;
    {
        FileFaults counting;
        append(5);
        ops = counting.operations();
        EXPECT_EQ(counting.log().size(), 4); // write slot, sync, write header, sync
        EXPECT_TRUE(counting.log()[0].startsWith("write") && counting.log()[1].startsWith("sync"));
    }
    ASSERT_GT(ops, 0);
    for (int cut = 0; cut < ops; ++cut) {
        putFile(ndt(), pristine);
        // The file is back to four results, so the index in memory must follow, or the save would
        // aim at slot 6 after the counting run.
        s->ProjectHeader.HistoryIndex = 4;
        {
            FileFaults faults;
            faults.crashAt(cut);
            s->TestResult = result(5);
            EXPECT_EQ(SaveProject(*s, 3), SaveResult::Failed) << cut;
        }
        // Restart: everything from disk.
        AppState fresh;
        fresh.ProjectPath = s->ProjectPath;
        ASSERT_FALSE(ReadProjectHeader(fresh));
        ASSERT_FALSE(ReadProjectSetup(fresh));
        // Either index is acceptable, depending on whether the header reached the disk before the
        // cut. What may not happen is an index of 5 with an incomplete slot 5, which is why the
        // slot is synced before the header is written.
        EXPECT_TRUE(fresh.ProjectHeader.HistoryIndex == 4 || fresh.ProjectHeader.HistoryIndex == 5) << cut;
        for (int k = 1; k <= 4; ++k) {
            TTestResult r;
            ASSERT_FALSE(ReadHistoryRecord(fresh, k, r));
            EXPECT_TRUE(r == result(k)) << "cut " << cut << " slot " << k;
        }
        if (fresh.ProjectHeader.HistoryIndex == 5) { // the header only points at a synced result
            TTestResult r;
            ReadHistoryRecord(fresh, 5, r);
            EXPECT_TRUE(r == result(5)) << cut;
        }
    }
}

TEST_F(ProjectFileTest, CopyProjectFilesCopiesThroughARenameAndDropsStaleTemplates)
{
    ASSERT_EQ(SaveProject(*s, 0), SaveResult::Written);
    append(1);
    ASSERT_FALSE(InitTemplateFiles(*s));
    // The source now has no fail templates, so those already at the target belong to another
    // project and must be removed, not kept beside the copy.
    QFile::remove(dir + "/hub7.n02");
    const QString target = dir + "/copy";
    putFile(target + ".n02", "another project's fail templates");
    putFile(target + ".ndt", "old");

    ASSERT_FALSE(CopyProjectFiles(*s, s->ProjectPath, target));
    EXPECT_EQ(fileBytes(target + ".ndt"), fileBytes(ndt()));
    EXPECT_EQ(fileBytes(target + ".n01"), fileBytes(dir + "/hub7.n01"));
    EXPECT_FALSE(QFile::exists(target + ".n02"));
    // No temporary file ending in ~ may be left once the copy has been renamed into place.
    EXPECT_EQ(QDir(dir).entryList({"*~"}, QDir::Files), QStringList());

    // Equal stems, however spelled, only save.
    s->ProjectHeader.PassCount = 42;
    msgs.calls.clear();
    // The folder sub is not created here, so the two spellings must be matched as cleaned path
    // text. Treating them as different would copy the project onto itself.
    ASSERT_FALSE(CopyProjectFiles(*s, s->ProjectPath, dir + "/./sub/../hub7"));
    // Two 4-byte numbers and three empty texts with 2-byte lengths put PassCount at 4 + 4 + 6 =
    // 14. Finding 42 there shows the state in memory was saved.
    EXPECT_EQ(valueAt<qint32>(fileBytes(ndt()), 14),
              42); // after Initialized, HistoryIndex and three empty passwords
    EXPECT_TRUE(QFile::exists(dir + "/hub7.n01"));

    // A missing source is reported and leaves the target alone.
    QByteArray before = fileBytes(target + ".ndt");
    EXPECT_EQ(CopyProjectFiles(*s, dir + "/none", target).number, ErrNo::FileNotFound);
    EXPECT_EQ(fileBytes(target + ".ndt"), before);
    // The count starts before the equal-stem save, so it also shows that save was silent.
    EXPECT_EQ(msgs.messageCount(), 1);
}

// The trailing slash is kept, so a file name can be appended directly. A path without any slash
// gives an empty folder, not "." or "/".
TEST(ProjectFolder, UpToAndIncludingTheLastSlash)
{
    AppState s;
    s.ProjectPath = "/parts/Hub7";
    EXPECT_EQ(GetProjectFolder(s), "/parts/");
    s.ProjectPath = "Hub7";
    EXPECT_EQ(GetProjectFolder(s), "");
    s.ProjectPath = "/Hub7";
    EXPECT_EQ(GetProjectFolder(s), "/");
}

TEST(ProjectFileWithoutPath, NothingIsWrittenIntoTheCurrentFolder)
{
    FakeMessageService msgs;
    ScopedMessageService scope(msgs);
    AppState s;
    // A fresh current folder makes any stray file visible. The listing below includes hidden files
    // because a name made of the suffix alone, such as .ndt, is hidden on Unix.
    QDir::setCurrent(freshDir("nopath"));
    EXPECT_EQ(SaveProject(s, 0), SaveResult::Failed);
    EXPECT_EQ(ReadProjectHeader(s).number, ErrNo::BadFileName);
    EXPECT_EQ(WriteTemplateInfo(s).number, ErrNo::SubscriptOutOfRange);
    EXPECT_EQ(QDir::current().entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(ProjectFileTest, PowerCutDuringSaveAsLeavesTheTargetWholeOrAsItWas)
{
    ASSERT_EQ(SaveProject(*s, 0), SaveResult::Written);
    append(1);
    const QString target = dir + "/copy";
    const QByteArray old = "the target's old contents";
    int ops = 0;
    {
        FileFaults counting;
        putFile(target + ".ndt", old);
        ASSERT_FALSE(CopyProjectFiles(*s, s->ProjectPath, target));
        ops = counting.operations();
    }
    ASSERT_GE(ops, 2);
    for (int cut = 0; cut < ops; ++cut) {
        // The counting run and any earlier cut may have replaced the target, so its old contents
        // are put back before each round.
        putFile(target + ".ndt", old);
        {
            FileFaults faults;
            faults.crashAt(cut);
            EXPECT_TRUE(CopyProjectFiles(*s, s->ProjectPath, target).isError());
        }
        QByteArray now = fileBytes(target + ".ndt");
        // The target may hold the old bytes or the full new file, never a mixture. Replacing it by
        // a rename makes this possible, where writing into it directly would expose a half-written
        // project.
        EXPECT_TRUE(now == old || now == fileBytes(ndt())) << cut;
    }
}
