/*
 * Checks WAV files, plays them through QSoundEffect and chooses between a pass and a fail sound.
 * An open runs from ResultSounds::openOne to the player's open, which has the file's headers
 * checked before Qt gets it. The outcome lands in one flag per sound, and rewinding and playing do
 * nothing while that flag is false. Decoding goes on after open returns, so a sound that opened
 * can still fall silent later.
 */
#include "sounds.h"

#include <QAudioDevice>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>
#include <QtEndian>

#include <cstring>

QString waveErrorText(int number)
{
    switch (number) {
    case WaveError::InvalidDeviceId:
        return QStringLiteral("Invalid device id.");
    case WaveError::DeviceNotOpen:
        return QStringLiteral("The device is not open or is not known.");
    case WaveError::DriverLoad:
        return QStringLiteral("Error load media device driver.");
    case WaveError::ActionNotAvailable:
        return QStringLiteral("Action not available for this device.");
    case WaveError::InvalidFilename:
        return QStringLiteral("Invalid filename.");
    // An unlisted 7 would read "Unknown error ( 7)." and an unlisted -7 "Unknown error (-7).".
    default:
        // A number as the classic text conversion writes it: a blank where a plus sign would be.
        return QStringLiteral("Unknown error (") + (number >= 0 ? QStringLiteral(" ") : QString()) +
               QString::number(number) + QStringLiteral(").");
    }
}

namespace {

// Larger files are not result sounds; the player would hold them in memory.
constexpr qint64 kMaxWaveBytes = 64LL * 1024 * 1024;

// Reads bytes at any alignment and on any host byte order; the caller must have made sure that
// enough bytes are there.
quint16 le16(const char *p)
{
    return qFromLittleEndian<quint16>(p);
}
quint32 le32(const char *p)
{
    return qFromLittleEndian<quint32>(p);
}

WaveCheck refuse(const QString &why)
{
    return {false, why};
}

} // namespace

WaveCheck checkWaveFile(const QString &path)
{
    QFile f(path);
    // Tested before opening, so a folder gets its own reason instead of a system error text.
    if (!QFileInfo(path).isFile())
        return refuse(QStringLiteral("not a file"));
    if (!f.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("cannot be read: ") + f.errorString());
    return checkWave(f);
}

// Walks the chunks up to the first data chunk and accepts the file there, without reading samples.
// The device must already be open and seekable, as the walk jumps by absolute position.
WaveCheck checkWave(QIODevice &f)
{
    const qint64 size = f.size();
    if (size > kMaxWaveBytes)
        return refuse(QStringLiteral("too large"));
    // Bytes 0 to 3 and 8 to 11 are compared; the RIFF size between them is not used.
    char head[12];
    if (!f.seek(0) || f.read(head, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return refuse(QStringLiteral("not a RIFF/WAVE file"));

    bool haveFormat = false;
    // Start of the current chunk header, first right behind the 12-byte file header. The loop ends
    // when fewer than 8 bytes remain.
    qint64 pos = 12;
    // Chunks: 4-byte id, 4-byte size, data padded to an even length.
    while (pos + 8 <= size) {
        char ch[8];
        if (!f.seek(pos) || f.read(ch, 8) != 8)
            return refuse(QStringLiteral("truncated chunk header"));
        const quint32 len = le32(ch + 4);
        if (std::memcmp(ch, "fmt ", 4) == 0) {
            // The length comes from the file, so it is bounded before the read: 16 bytes cover the
            // fields taken below, and 1024 limits the allocation.
            if (len < 16 || len > 1024)
                return refuse(QStringLiteral("bad format chunk size"));
            QByteArray fmt = f.read(len);
            if (fmt.size() != qsizetype(len))
                return refuse(QStringLiteral("truncated format chunk"));
            const char *d = fmt.constData();
            quint16 tag = le16(d);
            const quint16 channels = le16(d + 2);
            const quint32 rate = le32(d + 4);
            const quint16 blockAlign = le16(d + 12);
            const quint16 bits = le16(d + 14);
            if (tag == 0xFFFE) { // extensible: the sub-format's first two bytes are the tag
                // The sub-format is a 16-byte GUID at offset 24, so it ends at byte 40.
                if (len < 40)
                    return refuse(QStringLiteral("bad extensible format chunk"));
                tag = le16(d + 24);
            }
            if (tag != 1)
                return refuse(QStringLiteral("not PCM (format %1)").arg(tag));
            if (channels < 1 || channels > 8)
                return refuse(QStringLiteral("%1 channels").arg(channels));
            if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
                return refuse(QStringLiteral("%1 bits per sample").arg(bits));
            if (rate < 1 || rate > 384000)
                return refuse(QStringLiteral("sample rate %1").arg(rate));
            // Stereo at 16 bits needs 2 * (16 / 8) = 4 bytes per frame.
            if (blockAlign != channels * (bits / 8))
                return refuse(QStringLiteral("inconsistent block alignment"));
            haveFormat = true;
        } else if (std::memcmp(ch, "data", 4) == 0) {
            if (!haveFormat)
                return refuse(QStringLiteral("data before the format chunk"));
            return {true, QString()};
        }
        // An odd length has one pad byte: length 5 moves on by 8 + 5 + 1 = 14. The 64-bit sum
        // keeps a length near the 32-bit limit from wrapping.
        pos += 8 + qint64(len) + (len & 1);
    }
    return refuse(haveFormat ? QStringLiteral("no data chunk") : QStringLiteral("no format chunk"));
}

// ---- QSoundEffect player -------------------------------------------------------------------

SoundEffectPlayer::SoundEffectPlayer(QObject *parent) : QObject(parent) {}

SoundEffectPlayer::~SoundEffectPlayer() = default;

// Closes the old sound first, so a failed open leaves nothing playable. The device is tested
// before the file, so a machine without audio reports NoDevice even for a bad file.
ResultSoundPlayer::OpenResult SoundEffectPlayer::open(const QString &path)
{
    close();
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return {OpenStatus::NoDevice, 0, QStringLiteral("no audio output device")};
    const WaveCheck check = checkWaveFile(path);
    if (!check.ok)
        return {OpenStatus::Failed, WaveError::InvalidFilename, check.reason};
    m_effect = std::make_unique<QSoundEffect>(device);
    // Connected before setSource so that no status change is missed.
    connect(m_effect.get(), &QSoundEffect::statusChanged, this, &SoundEffectPlayer::onStatusChanged);
    m_path = path;
    m_effect->setSource(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    return {OpenStatus::Opened, 0, QString()};
}

// After a decoding error m_effect is null and isOpen() turns false. The caller's flag from the
// earlier open stays true, which is why rewind and play test the pointer.
void SoundEffectPlayer::onStatusChanged()
{
    // Decoding runs after open has returned; a failure there leaves this sound silent.
    if (m_effect && m_effect->status() == QSoundEffect::Error) {
        qWarning("Result sound %s could not be decoded; it stays silent", qPrintable(m_path));
        // The effect is the sender of this signal: it goes once the signal has returned.
        m_effect.release()->deleteLater();
    }
}

void SoundEffectPlayer::close()
{
    m_effect.reset();
    m_path.clear();
}

bool SoundEffectPlayer::isOpen() const
{
    return m_effect != nullptr;
}

// Stopping is enough, since the next play() starts from the beginning.
void SoundEffectPlayer::rewind()
{
    if (m_effect)
        m_effect->stop();
}

void SoundEffectPlayer::play()
{
    if (m_effect)
        m_effect->play();
}

// ---- recording fake ------------------------------------------------------------------------

ResultSoundPlayer::OpenResult RecordingSoundPlayer::open(const QString &path)
{
    calls << QStringLiteral("open ") + path;
    m_open = false;
    // Works on a copy, so a file refused below does not alter the result set up in nextOpen. The
    // attempt is logged whether or not it succeeds.
    OpenResult r = nextOpen;
    if (r.status == OpenStatus::Opened && checkFiles) {
        const WaveCheck check = checkWaveFile(path);
        if (!check.ok)
            r = {OpenStatus::Failed, WaveError::InvalidFilename, check.reason};
    }
    m_open = r.status == OpenStatus::Opened;
    return r;
}

void RecordingSoundPlayer::close()
{
    calls << QStringLiteral("close");
    m_open = false;
}

// ---- the two result sounds -------------------------------------------------------------------

ResultSounds::ResultSounds(ResultSoundPlayer &passPlayer, ResultSoundPlayer &failPlayer, ErrorReporter showError)
    : m_pass(passPlayer), m_fail(failPlayer), m_showError(std::move(showError))
{
}

void ResultSounds::openOne(ResultSoundPlayer &player, const QString &path, bool &ok)
{
    if (player.isOpen())
        player.close();
    // Cleared before the early returns, so a sound that was open earlier does not count as ready
    // when its file has gone.
    ok = false;
    if (!QFileInfo::exists(path))
        return; // no sound of this kind, and no message
    // Shared by both sounds: if opening the pass sound finds no device, the fail sound is not
    // tried and the warning is not repeated.
    if (m_noDevice)
        return; // already known and logged
    const ResultSoundPlayer::OpenResult r = player.open(path);
    switch (r.status) {
    case ResultSoundPlayer::OpenStatus::Opened:
        player.rewind();
        ok = true;
        return;
    case ResultSoundPlayer::OpenStatus::NoDevice:
        m_noDevice = true;
        qWarning("Result sounds off: %s", qPrintable(r.detail.isEmpty() ? QStringLiteral("no audio output device") : r.detail));
        return;
    // The reason goes to the log and only the number to the reporter, which may be empty. A
    // missing device, by contrast, is logged but not reported.
    case ResultSoundPlayer::OpenStatus::Failed:
        if (!r.detail.isEmpty())
            qWarning("Result sound %s not opened: %s", qPrintable(path), qPrintable(r.detail));
        if (m_showError)
            m_showError(r.errorNumber);
        return;
    }
}

// The folder comes without a trailing slash, as one is added here.
void ResultSounds::OpenPassWave(const QString &programFolder)
{
    openOne(m_pass, programFolder + QStringLiteral("/pass.wav"), m_passOk);
}

void ResultSounds::OpenFailWave(const QString &programFolder)
{
    openOne(m_fail, programFolder + QStringLiteral("/fail.wav"), m_failOk);
}

void ResultSounds::RewindResultWave(bool testPassed)
{
    if (testPassed && m_passOk)
        m_pass.rewind();
    else if (!testPassed && m_failOk)
        m_fail.rewind();
}

// Only the sound that matches the result is considered; if it is not ready, the other one does not
// stand in for it.
void ResultSounds::PlayResultWave(bool testPassed)
{
    if (testPassed && m_passOk)
        m_pass.play();
    else if (!testPassed && m_failOk)
        m_fail.play();
}
