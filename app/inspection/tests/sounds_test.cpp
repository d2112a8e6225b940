// Result sounds: the wave check, the open rules (missing, unreadable, no device) and which sound plays.
#include "sounds.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdio>
#include <cstdlib>

namespace {

// RIFF fields are little-endian, so the bytes are laid out low first whatever the host's order:
// 22050 (0x5622) becomes 22 56.
QByteArray u16(quint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}
QByteArray u32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}
// The size field holds the body's own length. An odd body gets one zero byte after it that the
// size leaves out, because RIFF chunks start on even offsets: a 5-byte body gives size 5 and 14
// bytes in all. The id must have at least four characters, since exactly four are read from it.
QByteArray chunk(const char *id, const QByteArray &body)
{
    QByteArray c = QByteArray(id, 4) + u32(quint32(body.size())) + body;
    if (body.size() & 1)
        c.append('\0');
    return c;
}
// Builds the plain 16-byte format body. Block align and byte rate are derived, so each case only
// picks the four inputs: 1 channel of 16 bits at 22050 Hz gives align 2 and 44100 bytes per
// second. The division is whole, so 12 bits counts as one byte per sample.
QByteArray fmtBody(quint16 tag, quint16 channels, quint32 rate, quint16 bits)
{
    const quint16 align = quint16(channels * (bits / 8));
    return u16(tag) + u16(channels) + u32(rate) + u32(rate * align) + u16(align) + u16(bits);
}
// The outer tag 0xFFFE only says "extensible"; the real format is subTag, the first two bytes of
// the sub-format GUID. The 22 counts what follows it: 2 bytes of valid bits, 4 of channel mask and
// 16 of GUID, which makes a 40-byte body.
QByteArray extensibleBody(quint16 subTag, quint16 channels, quint16 bits)
{
    QByteArray b = fmtBody(0xFFFE, channels, 8000, bits) + u16(22) + u16(bits) + u32(0) + u16(subTag);
    b += QByteArray::fromHex("000000001000800000aa00389b71"); // the rest of the sub-format GUID
    return b;
}
// The outer size covers "WAVE" and the chunks but not the eight bytes before them, hence the 4
// added to the chunk bytes.
QByteArray riff(const QByteArray &chunks)
{
    return QByteArray("RIFF") + u32(quint32(4 + chunks.size())) + "WAVE" + chunks;
}
// n is a count of bytes, not of sample frames: 100 bytes are 50 frames of 16-bit mono.
QByteArray samples(int n)
{
    return QByteArray(n, '\x10');
}

class WaveFiles : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    // Returns the full path. The file is closed, and so flushed, when f goes out of scope, so the
    // caller can read it at once. Writing an existing name replaces its content.
    QString put(const QString &name, const QByteArray &bytes)
    {
        const QString p = dir.path() + u'/' + name;
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return p;
    }
};

} // namespace

TEST_F(WaveFiles, CheckAcceptsPcmWavesAndRefusesEverythingElse)
{
    struct Case {
        const char *what;
        QByteArray bytes;
        bool ok;
    };
    const QByteArray pcm16 = chunk("fmt ", fmtBody(1, 1, 22050, 16));
    // The accepted cases cover plain and extensible PCM, an empty data chunk, and a 5-byte LIST
    // chunk whose padding byte must be skipped or the data chunk's id would be read one byte
    // early. Among the refused ones, left(14) cuts off the bits field, and the chunk that runs
    // past the end claims 16 bytes but has 3.
    const Case cases[] = {
        {"16-bit mono", riff(pcm16 + chunk("data", samples(100))), true},
        {"8-bit stereo", riff(chunk("fmt ", fmtBody(1, 2, 8000, 8)) + chunk("data", samples(10))), true},
        {"extensible PCM", riff(chunk("fmt ", extensibleBody(1, 2, 24)) + chunk("data", samples(12))), true},
        {"odd-sized chunk before the data", riff(pcm16 + chunk("LIST", QByteArray(5, 'x')) + chunk("data", samples(4))), true},
        {"empty data", riff(pcm16 + chunk("data", QByteArray())), true},
        {"float samples", riff(chunk("fmt ", fmtBody(3, 1, 8000, 32)) + chunk("data", samples(8))), false},
        {"extensible float", riff(chunk("fmt ", extensibleBody(3, 1, 32)) + chunk("data", samples(8))), false},
        {"compressed", riff(chunk("fmt ", fmtBody(2, 1, 8000, 16)) + chunk("data", samples(8))), false},
        {"12-bit", riff(chunk("fmt ", fmtBody(1, 1, 8000, 12)) + chunk("data", samples(8))), false},
        {"no channels", riff(chunk("fmt ", fmtBody(1, 0, 8000, 16)) + chunk("data", samples(8))), false},
        {"no data chunk", riff(pcm16), false},
        {"data before format", riff(chunk("data", samples(4)) + pcm16), false},
        {"short format chunk", riff(chunk("fmt ", fmtBody(1, 1, 8000, 16).left(14)) + chunk("data", samples(4))), false},
        {"format chunk past the end", riff(QByteArray("fmt ") + u32(16) + "abc"), false},
        {"not RIFF", QByteArray("This is not a sound.\n"), false},
        {"empty file", QByteArray(), false},
        {"RIFF of another kind", QByteArray("RIFF") + u32(4) + "AVI ", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the same x.wav, so the file must be checked before the next turn of
        // the loop.
        const WaveCheck r = checkWaveFile(put(QStringLiteral("x.wav"), c.bytes));
        EXPECT_EQ(r.ok, c.ok) << r.reason.toStdString();
        if (!c.ok) {
            EXPECT_FALSE(r.reason.isEmpty());
        }
    }
    EXPECT_FALSE(checkWaveFile(dir.path()).ok); // a folder
    EXPECT_FALSE(checkWaveFile(dir.path() + QStringLiteral("/missing.wav")).ok);
}

// Reads the real files from the source tree. ORVO_SOURCE_DIR has to be a string literal, since it
// is joined to "/resources/" at compile time.
TEST(ShippedSounds, PassTheWaveCheck)
{
    for (const char *name : {"pass.wav", "fail.wav"})
        EXPECT_TRUE(checkWaveFile(QStringLiteral(ORVO_SOURCE_DIR "/resources/") + QLatin1String(name)).ok) << name;
}

// sox writes the files here, independently of the fixtures above.
TEST_F(WaveFiles, CheckAgreesWithSox)
{
    // A non-zero status means the shell found no sox. The skip leaves the test here, so a machine
    // without the tool does not report a failure.
    if (std::system("command -v sox >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sox not installed";
    struct Case {
        const char *args;
        bool ok;
    };
    const Case cases[] = {
        {"-r 8000 -b 16 -c 1 -e signed-integer", true},
        {"-r 44100 -b 8 -c 2 -e unsigned-integer", true},
        {"-r 48000 -b 24 -c 2 -e signed-integer", true},
        {"-r 8000 -b 32 -c 1 -e floating-point", false},
        {"-r 8000 -c 1 -e u-law", false},
    };
    int i = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const QString p = dir.path() + QStringLiteral("/sox%1.wav").arg(i++);
        // The null input -n with synth makes a 0.05 s tone, so no source file is needed. Both
        // arguments are put in by one arg call, which does not search the inserted text for
        // further place markers, and the quotes keep a path with spaces in one piece.
        const QString cmd = QStringLiteral("sox -n %1 '%2' synth 0.05 sine 440 2>/dev/null").arg(QLatin1String(c.args), p);
        // Stops the test when sox fails: with no proper file written, the refused cases would pass
        // for the wrong reason.
        ASSERT_EQ(std::system(cmd.toLocal8Bit().constData()), 0);
        EXPECT_EQ(checkWaveFile(p).ok, c.ok);
    }
}

TEST(WaveErrorText, TableAndUnknownNumbers)
{
    EXPECT_EQ(waveErrorText(257), QStringLiteral("Invalid device id."));
    EXPECT_EQ(waveErrorText(265), QStringLiteral("The device is not open or is not known."));
    EXPECT_EQ(waveErrorText(266), QStringLiteral("Error load media device driver."));
    EXPECT_EQ(waveErrorText(274), QStringLiteral("Action not available for this device."));
    EXPECT_EQ(waveErrorText(296), QStringLiteral("Invalid filename."));
    // 263 is not in the table. A positive number is printed with a blank where the minus sign
    // would stand, which gives "( 263)" beside "(-5)".
    EXPECT_EQ(waveErrorText(263), QStringLiteral("Unknown error ( 263)."));
    EXPECT_EQ(waveErrorText(-5), QStringLiteral("Unknown error (-5)."));
}

// ---- the two sounds over recording players -------------------------------------------------

class Sounds : public WaveFiles
{
protected:
    // The players and the error list are declared before sounds because it holds references to the
    // players and its reporter writes to the list. Members are built in this order and destroyed
    // in reverse, so sounds never outlives what it uses.
    RecordingSoundPlayer pass, fail;
    QList<int> errors;
    ResultSounds sounds{pass, fail, [this](int n) { errors << n; }};
    const QByteArray goodWave = riff(chunk("fmt ", fmtBody(1, 1, 8000, 16)) + chunk("data", samples(16)));
};

// With neither file present the players get no call, not even a close, and rewinding or playing
// either result has no effect.
TEST_F(Sounds, BothFilesMissingIsSilentAndPlaysNothing)
{
    sounds.OpenPassWave(dir.path());
    sounds.OpenFailWave(dir.path());
    EXPECT_FALSE(sounds.PassWaveOk());
    EXPECT_FALSE(sounds.FailWaveOk());
    EXPECT_TRUE(errors.isEmpty());
    for (bool passed : {true, false}) {
        sounds.RewindResultWave(passed);
        sounds.PlayResultWave(passed);
    }
    EXPECT_TRUE(pass.calls.isEmpty());
    EXPECT_TRUE(fail.calls.isEmpty());
}

// The files must exist for open to be reached, but checkFiles stays off, so the recording player
// answers Opened without reading them.
TEST_F(Sounds, EachResultRewindsAndPlaysItsOwnSound)
{
    put(QStringLiteral("pass.wav"), goodWave);
    put(QStringLiteral("fail.wav"), goodWave);
    sounds.OpenPassWave(dir.path());
    sounds.OpenFailWave(dir.path());
    ASSERT_TRUE(sounds.PassWaveOk() && sounds.FailWaveOk());
    // A successful open is followed at once by a rewind, so the sound stands at its start before
    // the first test.
    EXPECT_EQ(pass.calls, QStringList({QStringLiteral("open ") + dir.path() + QStringLiteral("/pass.wav"), "rewind"}));
    pass.calls.clear();
    fail.calls.clear();

    sounds.RewindResultWave(true);
    sounds.PlayResultWave(true);
    EXPECT_EQ(pass.calls, QStringList({"rewind", "play"}));
    EXPECT_TRUE(fail.calls.isEmpty());
    pass.calls.clear();

    sounds.RewindResultWave(false);
    sounds.PlayResultWave(false);
    EXPECT_EQ(fail.calls, QStringList({"rewind", "play"}));
    EXPECT_TRUE(pass.calls.isEmpty());
}

TEST_F(Sounds, AnUnreadableFileShowsInvalidFilenameOnceAndTheOtherStillPlays)
{
    put(QStringLiteral("pass.wav"), "not a wave");
    put(QStringLiteral("fail.wav"), goodWave);
    // Makes the recording players run the real wave check, so the bad pass.wav fails to open while
    // fail.wav opens as usual.
    pass.checkFiles = fail.checkFiles = true;
    sounds.OpenPassWave(dir.path());
    sounds.OpenFailWave(dir.path());
    EXPECT_EQ(errors, QList<int>({296}));
    EXPECT_FALSE(sounds.PassWaveOk());
    EXPECT_TRUE(sounds.FailWaveOk());
    pass.calls.clear();
    // Playing a sound whose open failed must stop in ResultSounds and never reach its player; the
    // other result is not affected.
    sounds.PlayResultWave(true);
    sounds.PlayResultWave(false);
    EXPECT_TRUE(pass.calls.isEmpty());
    EXPECT_EQ(fail.calls.last(), QStringLiteral("play"));
}

TEST_F(Sounds, NoAudioDeviceTurnsSoundsOffWithoutAMessage)
{
    put(QStringLiteral("pass.wav"), goodWave);
    put(QStringLiteral("fail.wav"), "not a wave either"); // the device is missing anyway: no message for this
    // Both players are scripted alike, but only the first is asked. Its NoDevice answer is
    // remembered for both sounds, so the second open ends before the bad content of fail.wav could
    // raise an error.
    pass.nextOpen = fail.nextOpen = {ResultSoundPlayer::OpenStatus::NoDevice, 0, QStringLiteral("no audio output device")};
    sounds.OpenPassWave(dir.path());
    sounds.OpenFailWave(dir.path());
    EXPECT_TRUE(sounds.noAudioDevice());
    EXPECT_FALSE(sounds.PassWaveOk());
    EXPECT_FALSE(sounds.FailWaveOk());
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_TRUE(fail.calls.isEmpty()); // known after the first player: not asked again
}

// The second open finds no file, yet it must still close the player left open by the first.
// Otherwise the old sound would stay held although its flag is off.
TEST_F(Sounds, ReopeningClosesFirstAndAVanishedFileTurnsThatSoundOff)
{
    const QString p = put(QStringLiteral("pass.wav"), goodWave);
    sounds.OpenPassWave(dir.path());
    ASSERT_TRUE(sounds.PassWaveOk());
    QFile::remove(p);
    sounds.OpenPassWave(dir.path());
    EXPECT_FALSE(sounds.PassWaveOk());
    EXPECT_EQ(pass.calls.last(), QStringLiteral("close"));
    EXPECT_TRUE(errors.isEmpty());
}

// An empty error reporter is enough here because nothing is opened. toggleSoundOn returns the new
// state, not the one before.
TEST(SoundSwitch, StartsOffAndToggles)
{
    RecordingSoundPlayer a, b;
    ResultSounds s(a, b, nullptr);
    EXPECT_FALSE(s.SoundOn());
    EXPECT_TRUE(s.toggleSoundOn());
    EXPECT_FALSE(s.toggleSoundOn());
    EXPECT_FALSE(s.SoundOn());
}
