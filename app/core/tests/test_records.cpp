// Record layouts on disk, worked out by hand, and the codec's round trip.
#include "convert.h"
#include "cp1252.h"
#include "recordcodec.h"

#include "records_testutil.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <cstring>

namespace
{

// Reads a T from an offset that need not be aligned, hence the memcpy; the bytes are taken in host
// order. An offset too close to the end records a failure and yields zero instead of reading past
// the buffer, so the calling test carries on.
template <class T> T valueAt(const QByteArray &b, qint64 offset)
{
    T v{};
    EXPECT_LE(offset + qint64(sizeof(T)), b.size());
    if (offset + qint64(sizeof(T)) <= b.size())
        std::memcpy(&v, b.constData() + offset, sizeof(T));
    return v;
}

// Fills a record, encodes it, decodes the bytes into a fresh record and compares the two. The size
// computed in advance, the size written and the count returned by the decoder must all agree, so a
// field missed by just one of them shows up here.
template <class R> void expectRoundTrip()
{
    R r;
    recordtest::Filler f;
    f(r);
    QByteArray bytes = encodeRecord(r);
    EXPECT_EQ(bytes.size(), encodedSize(r));
    R back;
    EXPECT_EQ(decodeRecord(back, bytes), bytes.size());
    EXPECT_TRUE(back == r) << typeid(R).name();
    // Encoding the copy again compares at byte level, which does not depend on what the record's
    // operator== looks at.
    EXPECT_EQ(encodeRecord(back), bytes);
}

} // namespace

TEST(RecordLayout, EmptyRecordSizes)
{
    // The sizes are packed sums with no alignment padding: TProject is 26 + 450 + 132 + 3960 +
    // 1036 + 44 = 5648, the next six records without TWindowPos. A variable text counts here with
    // its two-byte length word alone.
    EXPECT_EQ(encodedSize(TProject{}), 5648);
    EXPECT_EQ(encodedSize(TAcqSetup{}), 26);
    EXPECT_EQ(encodedSize(TChannelSetup{}), 450);
    EXPECT_EQ(encodedSize(TAutomation{}), 132);
    EXPECT_EQ(encodedSize(TLimitSet{}), 3960);
    EXPECT_EQ(encodedSize(TPreferences{}), 1036);
    EXPECT_EQ(encodedSize(TColors{}), 44);
    EXPECT_EQ(encodedSize(TWindowPos{}), 18);
    EXPECT_EQ(encodedSize(TProjectHeader{}), 52);
    EXPECT_EQ(encodedSize(TTestResult{}), 830);
    EXPECT_EQ(encodedSize(TLimitResults{}), 800);
    EXPECT_EQ(encodedSize(TTemplateInfo{}), 64);
    EXPECT_EQ(encodedSize(TTemplateSet{}), 320);
    EXPECT_EQ(encodedSize(TDioSettings{}), 4192);
    EXPECT_EQ(encodedSize(TIniSettings{}), 18);
    EXPECT_EQ(encodedSize(TLegacyLimitSet{}), 3762);
    // An empty record is all zeros.
    EXPECT_EQ(encodeRecord(TProject{}), QByteArray(5648, '\0'));
}

TEST(RecordLayout, TextsAddTheirCharacters)
{
    TProject p;
    p.Acq.CompanyName = "ACME";
    p.Channels.Units(3) = "mm/s";
    p.Automation.SpareText = QString::fromUtf8("\u20AC"); // one byte in the code page
    // The length words are already in the 5648, so just the characters are added. The euro sign
    // takes three bytes in UTF-8 but adds one, because sizes count code page bytes.
    EXPECT_EQ(encodedSize(p), 5648 + 4 + 4 + 1);
    QByteArray b = encodeRecord(p);
    // Acq: Averages(2) BlockSize(4) AnalysisFreq(8) FifoRecords(4), then the company name.
    EXPECT_EQ(valueAt<quint16>(b, 18), 4);
    EXPECT_EQ(b.mid(20, 4), "ACME");
}

TEST(RecordLayout, TestResultOffsets)
{
    TTestResult r;
    QByteArray empty = encodeRecord(r);
    r.Info.Passed = -1;
    // With both texts empty their length words sit at 812 and 814, which puts Passed at 816.
    EXPECT_EQ(valueAt<qint16>(encodeRecord(r), 816), -1);

    r.Info.SerialNumber = "SN-0000042"; // 10 characters
    r.Info.Inspector = "Alice";
    r.Info.TestTime = 45000.5;
    r.Info.Reserved2[11] = 0xAB;
    QByteArray b = encodeRecord(r);
    // The texts add 10 + 5 characters to the 830 bytes of an empty record. Everything after them
    // moves by the same 15, so Passed goes from 816 to 831 and the last reserved byte is 844.
    ASSERT_EQ(b.size(), 845);
    EXPECT_EQ(valueAt<double>(b, 800), 45000.5);
    EXPECT_EQ(valueAt<quint16>(b, 812), 10);
    EXPECT_EQ(b.mid(814, 10), "SN-0000042");
    EXPECT_EQ(valueAt<quint16>(b, 824), 5);
    EXPECT_EQ(b.mid(826, 5), "Alice");
    EXPECT_EQ(valueAt<qint16>(b, 831), -1);
    EXPECT_EQ(quint8(b[844]), 0xAB);
}

// Pins the array order on disk: neighbours in the first index are adjacent, and a step in the
// second index skips a whole run of the first. Swapping the order would keep every record size the
// same, so the size checks could not notice it.
TEST(RecordLayout, MultiDimensionalArraysFirstIndexFastest)
{
    TLimitSet l;
    l.PeakType(1, 0) = 0x1111;
    l.PeakType(0, 1) = 0x2222;
    l.XAxis(0, 0) = 0x3333;
    l.XRange(0, 0, 1) = 1.5f;
    l.XRange(8, 10, 2) = 2.5f;
    l.YLimit(0, 0, 0) = 3.5f;
    l.XLimit(8, 10, 2) = 4.5f;
    QByteArray b = encodeRecord(l);
    // PeakType is 9 by 11 words with both indexes from 0: (1, 0) is one word in, at 2, and (0, 1)
    // is nine words in, at 18. The array takes 198 bytes, which is where XAxis begins.
    EXPECT_EQ(valueAt<qint16>(b, 2), 0x1111);
    EXPECT_EQ(valueAt<qint16>(b, 18), 0x2222);
    EXPECT_EQ(valueAt<qint16>(b, 198), 0x3333);
    // The third index of XRange starts at 1, so (0, 0, 1) is its first element. It holds 9 * 11 *
    // 2 floats, 792 bytes, and so ends at 1584 where YLimit begins with a third index from 0.
    EXPECT_EQ(valueAt<float>(b, 792), 1.5f);
    EXPECT_EQ(valueAt<float>(b, 1584 - 4), 2.5f);
    EXPECT_EQ(valueAt<float>(b, 1584), 3.5f);
    EXPECT_EQ(valueAt<float>(b, 3960 - 4), 4.5f);

    TLimitResults r;
    r.Amplitude(2, 1) = 7.0f;
    r.Amplitude(1, 2) = 8.0f;
    r.Position(1, 1) = 9.0f;
    r.LimitPass(8, 10) = -1;
    QByteArray rb = encodeRecord(r);
    // Here the indexes start at 1 and the first runs to 8, so (2, 1) is at 4 and (1, 2) at 8 * 4 =
    // 32. Amplitude fills 8 * 10 * 4 = 320 bytes before Position.
    EXPECT_EQ(valueAt<float>(rb, 4), 7.0f);
    EXPECT_EQ(valueAt<float>(rb, 32), 8.0f);
    EXPECT_EQ(valueAt<float>(rb, 320), 9.0f);
    EXPECT_EQ(valueAt<qint16>(rb, 798), -1);

    TAutomation a;
    a.DoMatrix(2, 1) = 5; // after RelayModel, ComPort, Reserved(6), DoNormal(8)
    a.DoMatrix(1, 2) = 6;
    QByteArray ab = encodeRecord(a);
    EXPECT_EQ(valueAt<qint16>(ab, 18 + 2), 5);
    // The first index of DoMatrix has four values, so the second column starts 4 * 2 = 8 bytes
    // after the first.
    EXPECT_EQ(valueAt<qint16>(ab, 18 + 8), 6);
}

TEST(RecordLayout, PreferencesTemplateAndDioOffsets)
{
    TPreferences p;
    p.LimitType(1, 1) = 1;
    p.LimitEnabled(8, 10) = 1;
    p.IepeOn(1) = 2;
    p.Coupling(8) = 3;
    p.PictureWindow.Top = 1234;
    p.CursorWindow.Shown = -1;
    p.Samples = 5;
    p.HardwareKind = 4;
    p.HpfFreq = 20.0f;
    p.SpareMode = 3;
    p.Spare[607] = 0x5A;
    QByteArray b = encodeRecord(p);
    EXPECT_EQ(valueAt<qint16>(b, 2), 1);
    // LimitType and LimitEnabled are 8 by 10 words, 160 bytes each, after the word at 0. The last
    // element of the second is therefore at 2 + 160 + 158 = 320.
    EXPECT_EQ(valueAt<qint16>(b, 320), 1);
    EXPECT_EQ(valueAt<qint16>(b, 322), 2);
    EXPECT_EQ(valueAt<qint16>(b, 352), 3);
    EXPECT_EQ(valueAt<qint32>(b, 354), 1234);
    // Each window position takes 18 bytes with Shown as its last word: the second one starts at
    // 354 + 18 = 372, and its Shown is at 372 + 16.
    EXPECT_EQ(valueAt<qint16>(b, 388), -1);
    EXPECT_EQ(valueAt<qint32>(b, 390), 5);
    EXPECT_EQ(valueAt<qint16>(b, 394), 4);
    EXPECT_EQ(valueAt<float>(b, 396), 20.0f);
    EXPECT_EQ(valueAt<qint32>(b, 424), 3);
    EXPECT_EQ(quint8(b[1035]), 0x5A);

    TTemplateInfo t;
    t.SerialNo = "AB";
    t.BlockSize = 8192;
    t.ChannelStored(4) = -1;
    t.TraceColor = 0xD50000;
    t.Visible = 1;
    QByteArray tb = encodeRecord(t);
    // A fixed text has no length word; it fills its 32 bytes with trailing spaces, so the offsets
    // behind it do not depend on the content.
    EXPECT_EQ(tb.mid(8, 32), QByteArray("AB") + QByteArray(30, ' '));
    EXPECT_EQ(valueAt<qint32>(tb, 40), 8192);
    EXPECT_EQ(valueAt<qint16>(tb, 54), -1);
    EXPECT_EQ(valueAt<qint32>(tb, 56), 0xD50000);
    EXPECT_EQ(valueAt<qint32>(tb, 60), 1);

    TDioSettings d;
    d.PatternActive(15) = 1;
    d.PatternProject(1) = "/p/x";
    d.LinkOwnTitle = "Invisible Window 2";
    d.LinkPartnerTitle = "P";
    QByteArray db = encodeRecord(d);
    EXPECT_EQ(valueAt<qint16>(db, 30), 1);
    // PatternProject counts from 0 in slots of 256 bytes, so entry 1 is one slot after the 32
    // bytes of PatternActive. Sixteen slots end at 32 + 4096 = 4128, where the first title begins.
    EXPECT_EQ(db.mid(32 + 256, 4), "/p/x");
    EXPECT_EQ(db.mid(4128, 18), "Invisible Window 2");
    EXPECT_EQ(db[4160], 'P');
    EXPECT_EQ(db[4191], ' ');
}

// A fixed text keeps two kinds of empty apart: zero bytes when nothing was ever assigned, and
// spaces once an empty text was. An untouched record depends on this to encode as all zeros.
TEST(FixedTexts, PaddedCutAndZeroWhenNeverAssigned)
{
    FixedText<4> t;
    EXPECT_TRUE(t.isZero());
    EXPECT_EQ(t.text(), QString(4, QChar(0)));
    EXPECT_EQ(encodeRecord(TTemplateInfo{}).mid(8, 32), QByteArray(32, '\0'));
    t = "ab";
    EXPECT_EQ(QByteArray(t.bytes.data(), 4), "ab  ");
    EXPECT_EQ(t.text(), "ab  ");
    EXPECT_EQ(t.trimmed(), "ab");
    t = "abcdefg";
    EXPECT_EQ(t.text(), "abcd");
    t = "";
    EXPECT_EQ(t.text(), "    ");
}

TEST(Cp1252, EveryByteRoundTripsAndUnknownCharactersBecomeQuestionMarks)
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    QString s = fromCp1252(all);
    EXPECT_EQ(toCp1252(s), all);
    // These five bytes have no character in the code page and map to the code point of the same
    // value, which lets arbitrary bytes survive the round trip.
    for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D})
        EXPECT_EQ(s.at(b).unicode(), b);
    EXPECT_EQ(s.at(0x80), QChar(0x20AC));
    EXPECT_EQ(s.at(0x9F), QChar(0x0178));
    // The emoji is a surrogate pair, two QChars, yet becomes one question mark. The length
    // function has to count it the same way, giving 5 and not 6, or sizes computed in advance
    // would differ from the bytes written.
    EXPECT_EQ(toCp1252(QString::fromUtf8("a\u4E2Db\U0001F600c")), "a?b?c");
    EXPECT_EQ(cp1252Length(QString::fromUtf8("a\u4E2Db\U0001F600c")), 5);
    EXPECT_EQ(toCp1252(QString(QChar(0x80))), "?"); // U+0080 has no byte in the code page

    TIniSettings ini;
    ini.BootProject = QString::fromUtf8("/m\u00FCller/\U0001F600");
    // "/müller/" gives 8 bytes and the emoji one more.
    EXPECT_EQ(encodedSize(ini), 18 + 9);
    TIniSettings back;
    decodeRecord(back, encodeRecord(ini));
    EXPECT_EQ(back.BootProject, QString::fromUtf8("/m\u00FCller/?"));
}

// The setup parts, such as TLimitSet and TPreferences, are covered through TProject, which
// contains them.
TEST(RecordCodec, EveryRecordRoundTripsFieldByField)
{
    expectRoundTrip<TProject>();
    expectRoundTrip<TProjectHeader>();
    expectRoundTrip<TTestResult>();
    expectRoundTrip<TTemplateSet>();
    expectRoundTrip<TDioSettings>();
    expectRoundTrip<TIniSettings>();
    expectRoundTrip<TLegacyLimitSet>();
}

// Cuts one encoded record at chosen lengths. A number that is not complete reads as zero, a text
// keeps the characters that are there, and nothing the target held before may remain. With a
// six-letter serial number its text runs from 814 to 819, the inspector's length word is at 820,
// "Bob" at 822 and Passed at 825.
TEST(RecordCodec, TruncatedInputGivesZerosAndEmptyTexts)
{
    TTestResult r;
    r.Limits.Amplitude(1, 1) = 1.0f;
    r.Info.TestTime = 123.0;
    r.Info.SerialNumber = "ABCDEF";
    r.Info.Inspector = "Bob";
    r.Info.Passed = -1;
    QByteArray b = encodeRecord(r);

    struct Case {
        qint64 keep;
        QString serial;
        QString inspector;
        double time;
        qint16 passed;
    } cases[] = {
        {0, "", "", 0, 0},
        {804, "", "", 0, 0},        // inside TestTime
        {813, "", "", 123.0, 0},    // half a length word
        {817, "ABC", "", 123.0, 0}, // the text runs out
        {822, "ABCDEF", "", 123.0, 0},
        {826, "ABCDEF", "Bob", 123.0, 0}, // half of Passed
        {b.size(), "ABCDEF", "Bob", 123.0, -1},
    };
    for (const auto &c : cases) {
        TTestResult back;
        // Stale values make the difference between a field set to zero and a field merely skipped
        // visible.
        back.Info.Passed = 7; // whatever the record held before
        back.Info.Inspector = "stale";
        decodeRecord(back, b.constData(), c.keep);
        EXPECT_EQ(back.Info.SerialNumber, c.serial) << c.keep;
        EXPECT_EQ(back.Info.Inspector, c.inspector) << c.keep;
        EXPECT_EQ(back.Info.TestTime, c.time) << c.keep;
        EXPECT_EQ(back.Info.Passed, c.passed) << c.keep;
        // Amplitude(1, 1) is the first float of the record, so four bytes are enough for it.
        EXPECT_EQ(back.Limits.Amplitude(1, 1), c.keep >= 4 ? 1.0f : 0.0f);
    }
}

TEST(RecordCodec, OverlongTextIsCutToWhatTheLengthWordCarries)
{
    TIniSettings ini;
    ini.BootProject = QString(70000, 'x');
    // The length word has 16 bits. Without the cut, 70000 would wrap to 4464 and the reader would
    // take the remaining characters for the fields that follow.
    EXPECT_EQ(encodedSize(ini), 18 + 65535);
    QByteArray b = encodeRecord(ini);
    ASSERT_EQ(b.size(), 18 + 65535);
    TIniSettings back;
    decodeRecord(back, b);
    EXPECT_EQ(back.BootProject.size(), 65535);
}

TEST(Bounded, DeclaredBoundsAndStorageOrder)
{
    Bounded<int, 1, 8> a;
    EXPECT_EQ(a.size(), 8u);
    Bounded<int, 0, 8> b;
    EXPECT_EQ(b.size(), 9u);
    Bounded<int, 0, 2, 1, 3> m;
    m(1, 1) = 1;
    m(0, 2) = 2;
    // With three values in the first index, (1, 1) is element 1 and (0, 2) is element 0 + 3 * 1 =
    // 3.
    EXPECT_EQ(m.data()[1], 1);
    EXPECT_EQ(m.data()[3], 2);
    EXPECT_TRUE((m.inRange(2, 3)));
    EXPECT_FALSE((m.inRange(3, 1)));
    // The second index starts at 1, so 0 is below its range although it is valid for the first.
    EXPECT_FALSE((m.inRange(0, 0)));
    BoundedHeap<float, 1, 65536, 1, 8> big;
    big(1, 2) = 3.0f;
    // A column pointer counts from 0 while the declared index counts from 1. Columns lie one after
    // another, so each can be handled as a plain array of 65536 values.
    EXPECT_EQ(big.column(2)[0], 3.0f);
    EXPECT_EQ(big.column(2) - big.column(1), 65536);
}

TEST(Convert, OleDatesColoursAndTwips)
{
    // Zero stands for no date, although by the day count it would be 30 December 1899.
    EXPECT_FALSE(oleToDateTime(0).isValid());
    EXPECT_EQ(oleToDateTime(1.0), QDateTime(QDate(1899, 12, 31), QTime(0, 0)));
    EXPECT_EQ(oleToDateTime(2.25), QDateTime(QDate(1900, 1, 1), QTime(6, 0)));
    // In a negative OLE date the whole part counts days backwards but the fraction still runs
    // forward from midnight: -1.25 is 06:00 on the 29th, not 18:00 on the 28th.
    EXPECT_EQ(oleToDateTime(-1.25), QDateTime(QDate(1899, 12, 29), QTime(6, 0)));
    QDateTime t(QDate(2024, 2, 29), QTime(13, 45, 30));
    // The comparison is exact, so the fraction of a day, which a double cannot hold precisely,
    // must not lose a millisecond on the way back.
    EXPECT_EQ(oleToDateTime(dateTimeToOle(t)), t);
    EXPECT_DOUBLE_EQ(dateTimeToOle(QDateTime(QDate(1900, 1, 1), QTime(6, 0))), 2.25);

    EXPECT_EQ(colorFromRecord(0x0000FF), QColor(255, 0, 0));
    // Red is in the lowest byte and blue in the third: 0xFF8000 reads as red 0x00, green 0x80,
    // blue 0xFF.
    EXPECT_EQ(colorFromRecord(0xFF8000), QColor(0, 128, 255));
    EXPECT_EQ(colorToRecord(QColor(0, 255, 0)), 0x00FF00);
    EXPECT_TRUE(isSystemColor(SysButtonFace));
    EXPECT_FALSE(isSystemColor(0xFFFFFF));
    QPalette pal;
    pal.setColor(QPalette::Active, QPalette::ToolTipBase, QColor(1, 2, 3));
    pal.setColor(QPalette::Active, QPalette::Button, QColor(4, 5, 6));
    // System colours carry no RGB value of their own and are looked up in the palette passed in;
    // the distinct test colours show which role is used.
    EXPECT_EQ(colorFromRecord(SysInfoBackground, pal), QColor(1, 2, 3));
    EXPECT_EQ(colorFromRecord(SysButtonFace, pal), QColor(4, 5, 6));

    EXPECT_EQ(twipsToPixels(1500), 100);
    // A pixel is 15 twips and the result is rounded to the nearest: 1507 / 15 is 100.47 and 1508 /
    // 15 is 100.53.
    EXPECT_EQ(twipsToPixels(1507), 100);
    EXPECT_EQ(twipsToPixels(1508), 101);
    EXPECT_EQ(pixelsToTwips(100), 1500);
}
