// Template files: layout, creation, capture, reading, clearing, refusals.
#include "messages_fake.h"
#include "projectfile.h"
#include "templatefile_fake.h"

#include "records_testutil.h"

#include <gtest/gtest.h>

#include <memory>

using namespace recordtest;

namespace
{

// The fixture for template files. TemplateSet chooses the file, 0 for job.n01 with the pass
// templates and 1 for job.n02 with the fail templates, and TemplateSlot chooses one of five slots
// in it. Data goes in through capture(), which runs SaveProject with CaptureTemplate raised, and
// is checked in the raw bytes or through ReadTemplateData.
class TemplateFileTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The folder is named after the running test, so tests do not see each other's files.
        dir = freshDir(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        s = std::make_unique<AppState>();
        s->ProjectPath = dir + "/job";
        s->Project.Acq.BlockSize = 8192;
        s->Project.Acq.AnalysisFreq = 20000;
        // The first entry is a filler because channels count from 1. Channel 3 is unused on
        // purpose: it leaves a gap between stored channels.
        const char *types[] = {"", "T", "R", "U", "R"};
        for (int c = 1; c <= 4; ++c)
            s->Project.Channels.ChanType(c) = types[c];
    }

    QString n01() const { return dir + "/job.n01"; }
    QString n02() const { return dir + "/job.n02"; }

    // Distinct values per channel in the measurement arrays.
    void fillMeasurements()
    {
        // The value tells channel and index: channel 4, index 1 is 400001. The largest, 865536, is
        // still exact in a float, so the tests may compare with equality.
        for (int c = 1; c <= 8; ++c) {
            for (int i = 1; i <= 32768; ++i)
                s->Spectrum(i, c) = float(c * 100000 + i);
            // The sign separates time values from spectrum values, so a mix-up of the two blocks
            // is noticed.
            for (int i = 1; i <= 65536; ++i)
                s->TimeData(i, c) = -float(c * 100000 + i);
        }
    }

    void capture(int set, int slot, const QString &serial)
    {
        s->TemplateSet = qint16(set);
        s->TemplateSlot = qint16(slot);
        s->TestResult.Info.SerialNumber = serial;
        // The flag makes the save take a template and is lowered again afterwards, so a later
        // plain save does not overwrite the slot. If the ASSERT fails, the helper returns with the
        // flag still raised.
        s->CaptureTemplate = BoolYes;
        ASSERT_EQ(SaveProject(*s, 5), SaveResult::Written);
        s->CaptureTemplate = BoolNo;
    }

    QString dir;
    std::unique_ptr<AppState> s;
    FakeMessageService msgs;
    ScopedMessageService scope{msgs};
};

} // namespace

TEST_F(TemplateFileTest, DataOffsetsOfTheFixedLayout)
{
    struct Case {
        int slot, c;
        qint64 spectrum, time;
    } cases[] = {{1, 1, 4097, 2052097},
                 {5, 4, 1949697, 7032833},
                 {2, 3, 4097 + 409600 + 204800, 2052097 + 1048576 + 524288}};
    // Offsets are byte positions counted from 1. A spectrum starts at 4097 + 409600 * (slot - 1) +
    // 102400 * (c - 1); slot 5, channel 4 gives 4097 + 1638400 + 307200 = 1949697. Time blocks
    // start at 2052097 with steps of 1048576 and 262144.
    for (const auto &k : cases) {
        s->TemplateSlot = qint16(k.slot);
        EXPECT_EQ(TemplateDataOffset(*s, 0, k.c), k.spectrum);
        EXPECT_EQ(TemplateDataOffset(*s, 1, k.c), k.time);
        // Zero selects the spectrum; 7 is treated just like 1 and selects the time data.
        EXPECT_EQ(TemplateDataOffset(*s, 7, k.c), k.time);
    }
    // The last time block ends exactly at the file size.
    s->TemplateSlot = 5;
    // Subtracting 1 turns the position into a plain offset: 7032832 + 262144 = 7294976, the full
    // size.
    EXPECT_EQ(TemplateDataOffset(*s, 1, 4) - 1 + 262144, TemplateFileSize);
}

TEST_F(TemplateFileTest, InitCreatesBothFilesWithTheirColoursAndDeletesTemporaries)
{
    // Samples of the temporary names that are deleted. The .t31 file lies just past them and has
    // to survive.
    for (int n : {11, 20, 30})
        putFile(dir + QStringLiteral("/job.t%1").arg(n), "tmp");
    putFile(dir + "/job.t31", "keep");
    s->TemplateSet = 1; // whatever was selected
    ASSERT_FALSE(InitTemplateFiles(*s));
    EXPECT_EQ(s->TemplateSet, 0);
    const Colour pass[] = {0xD50000, 0xFF0000, 0xFF2B2B, 0xFF5555, 0xFF8080};
    const Colour fail[] = {0x0000D5, 0x0000FF, 0x2B2BFF, 0x5555FF, 0x8080FF};
    for (int set = 0; set <= 1; ++set) {
        QByteArray b = fileBytes(set ? n02() : n01());
        // Records, then slot 1's spectrum and time blocks (the current slot).
        EXPECT_EQ(b.size(), 2052096 + 4 * 262144) << set;
        for (int t = 0; t < 5; ++t) {
            // A slot record takes 64 bytes: the time at 0, the serial number at 8, the block size
            // at 40, the frequency at 44, the channel flags from 48 and the colour at 56.
            EXPECT_EQ(valueAt<qint32>(b, 64 * t + 56), set ? fail[t] : pass[t]) << set << t;
            EXPECT_EQ(b.mid(64 * t + 8, 32), QByteArray(32, ' '));
            EXPECT_EQ(valueAt<double>(b, 64 * t), 0.0);
        }
        // Five records of 64 bytes end at 320. Everything behind them must be zero and not chance
        // contents of memory.
        EXPECT_EQ(b.mid(320), QByteArray(b.size() - 320, '\0'));
    }
    for (int n : {11, 20, 30})
        EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/job.t%1").arg(n)));
    EXPECT_TRUE(QFile::exists(dir + "/job.t31"));

    // Existing files are left alone.
    QByteArray hash = fileHash(n01());
    // A second run over complete files must not rewrite them, or captured templates would be lost
    // at the next load.
    ASSERT_FALSE(InitTemplateFiles(*s));
    EXPECT_EQ(fileHash(n01()), hash);
}

TEST_F(TemplateFileTest, MissingPassFileIsCreatedWhileTheFailSetIsSelected)
{
    // Long enough to hold its five slot records; a shorter one would be made again.
    const QByteArray fail = QByteArray("fail set stays as it is").leftJustified(400, '.');
    putFile(n02(), fail);
    // With the fail set selected, the new pass file must still get the pass colours, so its
    // contents have to follow the file being made and not the current selection.
    s->TemplateSet = 1;
    ASSERT_FALSE(InitTemplateFiles(*s));
    EXPECT_EQ(fileBytes(n02()), fail);
    EXPECT_EQ(valueAt<qint32>(fileBytes(n01()), 56), 0xD50000);
    EXPECT_EQ(s->TemplateSet, 0);
}

TEST_F(TemplateFileTest, CaptureIntoSlotThreeOfANewFile)
{
    fillMeasurements();
    capture(0, 3, "PART-17");
    QByteArray b = fileBytes(n01());
    // The file ends with the time blocks of slot 3: 2052096 + 3 * 1048576 = 5197824. Slots 4 and 5
    // have no time data yet, so it stays below the full size.
    EXPECT_EQ(b.size(), 5197824);
    // The slot's record.
    EXPECT_GT(valueAt<double>(b, 128), 0.0);
    // Slot 3 has the third record, at 2 * 64 = 128. The serial number is padded with blanks to 32
    // characters.
    EXPECT_EQ(b.mid(128 + 8, 32), QByteArray("PART-17") + QByteArray(25, ' '));
    EXPECT_EQ(valueAt<qint32>(b, 128 + 40), 8192);
    EXPECT_EQ(valueAt<float>(b, 128 + 44), 20000.0f);
    const qint16 stored[] = {-1, -1, 0, -1}; // channel 3 is unused
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(valueAt<qint16>(b, 128 + 48 + 2 * c), stored[c]);
    // 3,200 spectrum values and 8,192 time values per channel, zeros after them.
    for (int c = 1; c <= 4; ++c) {
        qint64 sp = TemplateDataOffset(*s, 0, c) - 1;
        qint64 tm = TemplateDataOffset(*s, 1, c) - 1;
        EXPECT_EQ(valueAt<float>(b, sp), float(c * 100000 + 1));
        EXPECT_EQ(valueAt<float>(b, sp + 4 * 3199), float(c * 100000 + 3200));
        // A spectrum block has room for 25600 values and 3200 are used. The rest must be zero,
        // otherwise the later values of the 32768 in memory were written too.
        EXPECT_EQ(b.mid(sp + 4 * 3200, 4 * (25600 - 3200)), QByteArray(4 * 22400, '\0'));
        EXPECT_EQ(valueAt<float>(b, tm + 4 * 8191), -float(c * 100000 + 8192));
        EXPECT_EQ(b.mid(tm + 4 * 8192, 4 * (65536 - 8192)), QByteArray(4 * 57344, '\0'));
    }
    // The other slots read back empty.
    s->TemplateInfo = TTemplateSet{};
    // Channel 0 reads the slot records without curve data. The records in memory were reset first,
    // so what follows comes from the file.
    ASSERT_FALSE(ReadTemplateData(*s, 0));
    for (int t : {1, 2, 4, 5})
        EXPECT_TRUE(s->TemplateInfo(t) == TTemplateInfo{}) << t;
    EXPECT_EQ(s->TemplateInfo(3).SerialNo.trimmed(), "PART-17");
}

TEST_F(TemplateFileTest, ReadBackTheChannelsOfACapturedSlot)
{
    fillMeasurements();
    capture(1, 2, "X");
    // One-element markers: a read that leaves the arrays alone keeps them, and a real read
    // replaces them with arrays of another length.
    s->TemplateSpectrum = {1.0f};
    s->TemplateTime = {2.0f};
    ASSERT_FALSE(ReadTemplateData(*s, 3)); // channel 3 was not stored: arrays unchanged
    EXPECT_EQ(s->TemplateSpectrum, std::vector<float>{1.0f});
    ASSERT_FALSE(ReadTemplateData(*s, 4));
    ASSERT_EQ(s->TemplateSpectrum.size(), 3200u);
    ASSERT_EQ(s->TemplateTime.size(), 8192u);
    EXPECT_EQ(s->TemplateSpectrum[0], 400001.0f);
    EXPECT_EQ(s->TemplateTime[8191], -408192.0f);
    // Channels above 4 read the records only.
    s->TemplateSpectrum = {1.0f};
    // Damaged in memory on purpose, so that its return to 8192 proves the records were read again.
    s->TemplateInfo(2).BlockSize = 0;
    ASSERT_FALSE(ReadTemplateData(*s, 5));
    EXPECT_EQ(s->TemplateInfo(2).BlockSize, 8192);
    EXPECT_EQ(s->TemplateSpectrum, std::vector<float>{1.0f});
}

TEST_F(TemplateFileTest, StoredBlockSizesOutsideTheBlocksAreNotTrusted)
{
    fillMeasurements();
    // A capture with an absurd block size stays inside the slot's blocks.
    s->Project.Acq.BlockSize = 10000000;
    capture(0, 1, "big");
    // The size is that of a file with slot 1 alone, so the absurd block size was limited and
    // nothing spilled into the following slots.
    EXPECT_EQ(fileBytes(n01()).size(), 2052096 + 4 * 262144);
    s->Project.Acq.BlockSize = -5;
    capture(0, 2, "neg");
    // A file whose record claims more than a block holds is not read.
    QByteArray b = fileBytes(n01());
    qint32 huge = 70000;
    // Offset 40 of the first record is the block size of slot 1, changed here directly in the
    // bytes. The read then returns no error but leaves the curve arrays as they were.
    std::memcpy(b.data() + 40, &huge, 4);
    putFile(n01(), b);
    s->TemplateSlot = 1;
    s->TemplateSpectrum = {7.0f};
    ASSERT_FALSE(ReadTemplateData(*s, 1));
    EXPECT_EQ(s->TemplateSpectrum, std::vector<float>{7.0f});
    // 65,536 is the largest that is read: 25,600 spectrum lines.
    huge = 65536;
    std::memcpy(b.data() + 40, &huge, 4);
    putFile(n01(), b);
    ASSERT_FALSE(ReadTemplateData(*s, 1));
    // 65536 samples fill a time block of 262144 bytes exactly, and 25600 lines fill a spectrum
    // block of 102400 bytes.
    EXPECT_EQ(s->TemplateSpectrum.size(), 25600u);
    EXPECT_EQ(s->TemplateTime.size(), 65536u);
}

TEST_F(TemplateFileTest, MissingFileMessageOnlyForChannelZeroAndNothingCreated)
{
    // A single channel's read fails silently and leaves the message to the read of channel 0, so
    // one missing file does not bring up a message per channel.
    EXPECT_EQ(ReadTemplateData(*s, 2).number, ErrNo::FileNotFound);
    EXPECT_TRUE(msgs.calls.isEmpty());
    EXPECT_EQ(ReadTemplateData(*s, 0).number, ErrNo::FileNotFound);
    ASSERT_EQ(msgs.calls.size(), 1);
    EXPECT_EQ(msgs.calls[0].text, "The NDT Template Data File does not exist.");
    EXPECT_EQ(msgs.calls[0].icon, MessageService::Icon::Information);
    EXPECT_EQ(msgs.calls[0].title, "Orvo-NDT");
    EXPECT_FALSE(QFile::exists(n01()));
}

TEST_F(TemplateFileTest, ClearKeepsTheColourAndRemovesTheOverlays)
{
    fillMeasurements();
    ASSERT_FALSE(InitTemplateFiles(*s));
    capture(1, 3, "Y");
    s->TemplateInfo(3).Visible = 1;
    // Noted before the clearing, which resets the rest of the record but has to bring this colour
    // through.
    const Colour colour = s->TemplateInfo(3).TraceColor;
    FakeTemplateOverlays overlays;
    ASSERT_FALSE(ClearTemplate(*s, overlays));
    ASSERT_EQ(overlays.cleared.size(), 2);
    // Both graphs lose the curve with the same number, the time graph first.
    EXPECT_EQ(overlays.cleared[0], std::make_pair(TemplateOverlays::Graph::Time, 18));
    EXPECT_EQ(overlays.cleared[1], std::make_pair(TemplateOverlays::Graph::Spectrum, 18));
    EXPECT_EQ(overlays.yields, 1);
    // Memory is emptied so that the checks below see what the clearing stored in the file.
    s->TemplateInfo = TTemplateSet{};
    ASSERT_FALSE(ReadTemplateData(*s, 0));
    EXPECT_EQ(s->TemplateInfo(3).SavedAt, 0);
    EXPECT_EQ(s->TemplateInfo(3).Visible, 0);
    EXPECT_EQ(s->TemplateInfo(3).TraceColor, colour);
    // A cleared serial number is 32 blanks, as in a newly made file, and not a zero-length text.
    EXPECT_EQ(s->TemplateInfo(3).SerialNo.text(), QString(32, ' '));
    QByteArray b = fileBytes(n02());
    EXPECT_EQ(b.mid(TemplateDataOffset(*s, 0, 1) - 1, 102400), QByteArray(102400, '\0'));
    // A later capture keeps the colour too.
    capture(1, 3, "Z");
    EXPECT_EQ(s->TemplateInfo(3).TraceColor, colour);
}

TEST_F(TemplateFileTest, SelectionOutsideItsRangeIsRefused)
{
    FakeTemplateOverlays overlays;
    // The pairs are set and slot. Slots 0 and 6 lie just outside 1 to 5, and sets 2 and -1 just
    // outside 0 to 1.
    for (auto sel : {std::pair<int, int>{0, 0}, {0, 6}, {2, 1}, {-1, 1}}) {
        s->TemplateSet = qint16(sel.first);
        s->TemplateSlot = qint16(sel.second);
        EXPECT_EQ(TemplateDataOffset(*s, 0, 1), -1);
        EXPECT_EQ(WriteTemplateInfo(*s).number, ErrNo::SubscriptOutOfRange);
        EXPECT_EQ(WriteTemplateData(*s).number, ErrNo::SubscriptOutOfRange);
        EXPECT_EQ(ReadTemplateData(*s, 1).number, ErrNo::SubscriptOutOfRange);
        EXPECT_EQ(ClearTemplate(*s, overlays).number, ErrNo::SubscriptOutOfRange);
    }
    // The refusal has to come before any side effect: no curve removed from a graph, and no file
    // created by the writing calls.
    EXPECT_TRUE(overlays.cleared.isEmpty());
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList());
    s->TemplateSet = 0;
    s->TemplateSlot = 1;
    // Channels have their own range of 1 to 4, checked here with a valid set and slot.
    EXPECT_EQ(TemplateDataOffset(*s, 0, 0), -1);
    EXPECT_EQ(TemplateDataOffset(*s, 0, 5), -1);
}

TEST_F(TemplateFileTest, ReadOnlyProjectStoresNoTemplateButDirectRecordWritesStillWrite)
{
    s->ProjectReadOnly = BoolYes;
    ASSERT_FALSE(InitTemplateFiles(*s));
    EXPECT_FALSE(QFile::exists(n01()));
    s->TemplateInfo(1).Visible = 1;
    // This call does not look at the read-only state. It creates the file with the five records
    // alone, 5 * 64 = 320 bytes.
    ASSERT_FALSE(WriteTemplateInfo(*s));
    EXPECT_EQ(fileBytes(n01()).size(), 320);
}

TEST_F(TemplateFileTest, AFullDiskLeavesNoShortFileAndTheNextLoadMakesItWhole)
{
    // 0xD50000 as stored with the lowest byte first. The fail colour 0x0000D5 becomes d5000000 in
    // the same way.
    const QByteArray passColours = QByteArray::fromHex("0000d500");
    // Every write of the fail file (the second one made) runs into a full disk, at
    // whichever write of it that happens.
    for (int failing : {0, 3, 8}) {
        SCOPED_TRACE(failing);
        QFile::remove(n01());
        QFile::remove(n02());
        int op = -1;
        {
            // A run without faults, whose log gives the index of the first operation on the fail
            // file. Removing both files afterwards makes the next run repeat the same sequence, so
            // the index still fits.
            FileFaults probe;
            ASSERT_FALSE(InitTemplateFiles(*s));
            const QStringList log = probe.log();
            for (int i = 0; i < log.size() && op < 0; ++i)
                if (log[i].contains(".n02"))
                    op = i;
        }
        ASSERT_GE(op, 0);
        QFile::remove(n01());
        QFile::remove(n02());
        msgs.calls.clear();
        {
            FileFaults faults;
            // Counting starts again with this object, so op is the first operation on the fail
            // file and failing moves the fault further into its making.
            faults.shortAt(op + failing, 100);
            EXPECT_TRUE(InitTemplateFiles(*s).isError());
        }
        // The pass file was made before the fault and is complete for slot 1: 7294976 - 4194304 =
        // 3100672 bytes.
        EXPECT_EQ(QFileInfo(n01()).size(), TemplateFileSize - 4 * 1048576);
        EXPECT_FALSE(QFile::exists(n02())) << "a half-made file would never be made again";
        EXPECT_TRUE(QDir(dir).entryList({"*~"}, QDir::Files).isEmpty());
        EXPECT_EQ(msgs.calls.size(), 1);

        // With space available again, the missing fail file is made and the finished pass file
        // keeps its colours.
        ASSERT_FALSE(InitTemplateFiles(*s));
        EXPECT_EQ(fileBytes(n02()).mid(56, 4), QByteArray::fromHex("d5000000"));
        EXPECT_EQ(fileBytes(n01()).mid(56, 4), passColours);
    }
}

TEST_F(TemplateFileTest, AFileShorterThanItsSlotRecordsCountsAsMissingAndIsMadeAgain)
{
    ASSERT_FALSE(InitTemplateFiles(*s));
    const QByteArray whole = fileBytes(n01());
    // 200 bytes end inside the fourth record, short of the 320 that the five records need.
    putFile(n01(), whole.left(200));
    s->TemplateSet = 0;
    s->TemplateSlot = 1;
    // Before the load remakes it, the grid is told once, however many slots it reads.
    s->projectGeneration = 7;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ReadTemplateData(*s, 0).number, ErrNo::FileNotFound);
    ASSERT_EQ(msgs.calls.size(), 1);
    EXPECT_EQ(msgs.calls[0].text, "The NDT Template Data File does not exist.");
    // The failed read leaves the default colours in memory, so the slots can still be shown.
    EXPECT_EQ(s->TemplateInfo(1).TraceColor, RecordDefaults::PassTemplateColor[1]);
    // The message is held back per project generation, so another load may bring it up once more.
    s->projectGeneration = 8;
    EXPECT_EQ(ReadTemplateData(*s, 0).number, ErrNo::FileNotFound);
    EXPECT_EQ(msgs.calls.size(), 2);

    ASSERT_FALSE(InitTemplateFiles(*s));
    // Made again from nothing, the file matches the first one byte for byte, and no part of the
    // short file remains.
    EXPECT_EQ(fileBytes(n01()), whole);
}
