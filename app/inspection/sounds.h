#pragma once
// Result sounds: "pass.wav" and "fail.wav" of the program folder, each held
// open in its own player, opened once at start-up, rewound and played after a
// test. The players sit behind ResultSoundPlayer so tests use a recording fake.
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QIODevice;
class QSoundEffect;

// Classic error numbers of a failed open, and the box that shows them.
namespace WaveError {
constexpr int InvalidDeviceId = 257;
constexpr int DeviceNotOpen = 265;
constexpr int DriverLoad = 266;
constexpr int ActionNotAvailable = 274;
constexpr int InvalidFilename = 296;
inline constexpr const char *kTitle = "ORVO-NDT Wavefile";
} // namespace WaveError

// The text ShowWaveError shows for an error number.
QString waveErrorText(int number);

// Whether a file is a wave file the players can play: RIFF/WAVE with a PCM
// format chunk (plain or extensible), 1 to 8 channels of 8, 16, 24 or 32 bits,
// and a data chunk. Read synchronously; nothing else is done with the file.
struct WaveCheck {
    bool ok = false;
    QString reason; // for the log when not ok
};
WaveCheck checkWaveFile(const QString &path);
// The same over an open, seekable device.
WaveCheck checkWave(QIODevice &device);

// One player ("multimedia control") holding one sound file.
class ResultSoundPlayer
{
public:
    enum class OpenStatus {
        Opened,
        Failed,  // the file is not a playable wave: errorNumber says why
        NoDevice // no audio output: sounds stay off without a message
    };
    struct OpenResult {
        OpenStatus status = OpenStatus::Failed;
        int errorNumber = 0;
        QString detail; // for the log
    };

    virtual ~ResultSoundPlayer() = default;
    // Closes what was open, then opens path. The file is checked before this returns.
    virtual OpenResult open(const QString &path) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Back to the start ("Prev"); stops a sound still playing.
    virtual void rewind() = 0;
    // Starts playing and returns at once.
    virtual void play() = 0;
};

// The player on QSoundEffect, on the default audio output.
class SoundEffectPlayer : public QObject, public ResultSoundPlayer
{
    Q_OBJECT
public:
    explicit SoundEffectPlayer(QObject *parent = nullptr);
    ~SoundEffectPlayer() override;

    OpenResult open(const QString &path) override;
    void close() override;
    bool isOpen() const override;
    void rewind() override;
    void play() override;

private:
    void onStatusChanged();

    std::unique_ptr<QSoundEffect> m_effect;
    QString m_path;
};

// A player that records its calls and opens as scripted.
class RecordingSoundPlayer : public ResultSoundPlayer
{
public:
    // Each call as text: "open <path>", "close", "rewind", "play".
    QStringList calls;
    // What open answers; Opened unless set.
    OpenResult nextOpen{OpenStatus::Opened, 0, QString()};
    // When set, open checks the file itself as the real player does
    // (missing file aside, which the caller handles).
    bool checkFiles = false;

    OpenResult open(const QString &path) override;
    void close() override;
    bool isOpen() const override { return m_open; }
    void rewind() override { calls << QStringLiteral("rewind"); }
    void play() override { calls << QStringLiteral("play"); }

private:
    bool m_open = false;
};

// The two result sounds with their state and procedures. Error boxes go
// through `showError` (ShowWaveError: exclamation icon, OK button, title
// WaveError::kTitle, text waveErrorText(number)).
class ResultSounds
{
public:
    using ErrorReporter = std::function<void(int number)>;

    ResultSounds(ResultSoundPlayer &passPlayer, ResultSoundPlayer &failPlayer, ErrorReporter showError);

    // Open "pass.wav" / "fail.wav" of programFolder. A missing file leaves that
    // sound off silently; a file that cannot be opened shows the error once.
    void OpenPassWave(const QString &programFolder);
    void OpenFailWave(const QString &programFolder);
    // The sound of the test's result, back to its start / playing.
    void RewindResultWave(bool testPassed);
    void PlayResultWave(bool testPassed);

    bool PassWaveOk() const { return m_passOk; }
    bool FailWaveOk() const { return m_failOk; }

    // The operator's switch; off at every start and not stored.
    bool SoundOn() const { return m_soundOn; }
    bool toggleSoundOn() { return m_soundOn = !m_soundOn; }

    // Whether no audio output was found (logged once, no message).
    bool noAudioDevice() const { return m_noDevice; }

private:
    void openOne(ResultSoundPlayer &player, const QString &path, bool &ok);

    ResultSoundPlayer &m_pass;
    ResultSoundPlayer &m_fail;
    ErrorReporter m_showError;
    bool m_passOk = false;
    bool m_failOk = false;
    bool m_soundOn = false;
    bool m_noDevice = false;
};
