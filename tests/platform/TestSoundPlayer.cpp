#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QTemporaryDir>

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
    if (!file.open(QIODevice::ReadOnly)) { // root reads anything
        EXPECT_FALSE(player.play(locked));
    }
}

TEST(SoundPlayer, RecorderTakesThePlaceOfThePlayerForItsLifetime)
{
    const QString missing = QStringLiteral("/nonexistent/sound_notice_connect_fail.wav");
    {
        RecordingSoundPlayer recorder;
        EXPECT_TRUE(platform::soundPlayer().play(QStringLiteral("/opt/tavrin/sound_notice.wav")));
        recorder.setResult(false);
        EXPECT_FALSE(platform::soundPlayer().play(missing));
        EXPECT_EQ(recorder.played(),
                  QStringList({QStringLiteral("/opt/tavrin/sound_notice.wav"), missing}));
    }
    EXPECT_FALSE(platform::soundPlayer().play(missing)); // the Qt player again
}
