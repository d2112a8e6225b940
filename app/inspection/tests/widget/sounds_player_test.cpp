// The QSoundEffect player on whatever audio output this machine has (often none).
#include "sounds.h"

#include <gtest/gtest.h>

#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>
#include <QTemporaryDir>

// The machine's audio output decides which half runs, so one run covers either the missing device
// or the real open, not both.
TEST(SoundEffectPlayer, OpensAWaveOrReportsTheMissingDevice)
{
    QTemporaryDir dir;
    const QString bad = dir.path() + QStringLiteral("/bad.wav");
    {
        // The inner scope closes the file, so its text is on disk before the player opens it.
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("no wave here");
    }
    const QString good = QStringLiteral(ORVO_SOURCE_DIR "/resources/pass.wav");

    SoundEffectPlayer player;
    const bool haveDevice = !QMediaDevices::defaultAudioOutput().isNull();
    const auto r = player.open(good);
    if (!haveDevice) {
        EXPECT_EQ(r.status, ResultSoundPlayer::OpenStatus::NoDevice);
        EXPECT_FALSE(player.isOpen());
        // Without a device a broken file is no error either: sounds are simply off.
        EXPECT_EQ(player.open(bad).status, ResultSoundPlayer::OpenStatus::NoDevice);
        player.play(); // harmless when nothing is open
        return;
    }
    EXPECT_EQ(r.status, ResultSoundPlayer::OpenStatus::Opened);
    EXPECT_TRUE(player.isOpen());
    player.rewind();
    // Opened over a good wave on purpose: a failed open must also drop the earlier sound, so
    // isOpen() turns false.
    const auto b = player.open(bad);
    EXPECT_EQ(b.status, ResultSoundPlayer::OpenStatus::Failed);
    EXPECT_EQ(b.errorNumber, 296);
    EXPECT_FALSE(player.isOpen());
}

TEST(SoundEffectPlayer, ResultSoundsOnRealPlayersNeverShowAMessageForMissingFiles)
{
    QTemporaryDir dir;
    SoundEffectPlayer pass, fail;
    int shown = 0;
    ResultSounds sounds(pass, fail, [&](int) { ++shown; });
    // The folder is empty, so neither wave can be found, with or without a device; the callback
    // must stay uncalled.
    sounds.OpenPassWave(dir.path());
    sounds.OpenFailWave(dir.path());
    EXPECT_EQ(shown, 0);
    EXPECT_FALSE(sounds.PassWaveOk());
    // Playing either result after the failed opens must pass quietly too.
    sounds.PlayResultWave(true);
    sounds.PlayResultWave(false);
}
