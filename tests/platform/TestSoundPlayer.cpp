/*
 * Tests the sound player. The default player refuses paths that are not readable files. The system
 * player accepts plays even when no sound server is reachable, and it warns only once. A
 * RecordingSoundPlayer takes over platform::soundPlayer() while it exists, records each path in
 * order and returns a result that can be set. Environment variables changed by a test are put back
 * afterwards, so the tests that follow see the same environment.
 */
#include <gtest/gtest.h>

#include <memory>

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include "QtWarningCapture.h"
#include "RecordingSoundPlayer.h"
#include "SoundPlayer.h"

TEST(SoundPlayer, DefaultRefusesWhatIsNotAReadableFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    platform::SoundPlayer& player = platform::soundPlayer();

    EXPECT_FALSE(player.play(dir.filePath(QStringLiteral("sound_notice.wav")))); // missing
    EXPECT_FALSE(player.play(dir.path()));                                      // a folder
    EXPECT_FALSE(player.play(QString()));

    const QString locked = dir.filePath(QStringLiteral("locked.wav"));
    QFile file(locked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(file.setPermissions(QFileDevice::Permissions()));
    // Clearing the permissions does not stop a process that can read any file, so the refusal is
    // checked only when the read-only open really fails.
    if (!file.open(QIODevice::ReadOnly)) { // root reads anything
        EXPECT_FALSE(player.play(locked));
    }
}

TEST(SoundPlayer, WithoutASoundServerNothingPlaysAndTheUserIsToldOnce)
{
    QTemporaryDir runtime; // no pulse/native socket in it
    ASSERT_TRUE(runtime.isValid());
    // qgetenv gives a null array for an unset variable, which lets the restore step below tell
    // "unset" apart from "set to empty".
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedServer = qgetenv("PULSE_SERVER");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    qunsetenv("PULSE_SERVER");
    const QString sound = runtime.filePath(QStringLiteral("sound_notice_connect_fail.wav"));
    QFile file(sound);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("RIFF"));
    file.close();

    const std::unique_ptr<platform::SoundPlayer> player = platform::createSystemSoundPlayer();
    QStringList warnings;
    {
        const QtWarningCapture capture;
        for (int i = 0; i < 3; ++i) {
            // Each play reports success even without a server, so the failure does not reach the
            // caller. All three attempts produce one warning of each kind, not three.
            EXPECT_TRUE(player->play(sound));
        }
        // The wait lets the event loop run so that any warnings raised after play() returns are
        // caught before the capture ends.
        QTest::qWait(300);
        warnings = capture.warnings();
    }

    EXPECT_EQ(warnings.filter(QStringLiteral("No sound server")).size(), 1) << warnings.join('\n').toStdString();
    EXPECT_EQ(warnings.filter(QStringLiteral("PulseAudio")).size(), 1) << warnings.join('\n').toStdString();
    // Back as before: a variable that was not set stays unset for the tests after this one.
    const auto restore = [](const char* name, const QByteArray& saved) {
        if (saved.isNull()) {
            qunsetenv(name);
        } else {
            qputenv(name, saved);
        }
    };
    restore("XDG_RUNTIME_DIR", savedRuntime);
    restore("PULSE_SERVER", savedServer);
}

TEST(SoundPlayer, RecorderTakesThePlaceOfThePlayerForItsLifetime)
{
    const QString missing = QStringLiteral("/nonexistent/sound_notice_connect_fail.wav");
    {
        RecordingSoundPlayer recorder;
        // The recorder returns true by default and never looks at the file, so a path that doesn't
        // exist here still plays.
        EXPECT_TRUE(platform::soundPlayer().play(QStringLiteral("/opt/tavrin/sound_notice.wav")));
        recorder.setResult(false);
        EXPECT_FALSE(platform::soundPlayer().play(missing));
        EXPECT_EQ(recorder.played(),
                  QStringList({QStringLiteral("/opt/tavrin/sound_notice.wav"), missing}));
    }
    // Once the recorder is gone, the default player handles the call again and refuses the missing
    // file.
    EXPECT_FALSE(platform::soundPlayer().play(missing)); // the Qt player again
}
