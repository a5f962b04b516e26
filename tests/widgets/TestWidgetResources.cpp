#include "WidgetResources.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMovie>
#include <QPixmap>

namespace {

struct PictureCase
{
    const char* path;
    int frameWidth;
    int frameHeight;
    int frames;
};

// Pictures whose size or frame count the screens rely on (fixed sizes, click spots, sprite
// frames); the screens name some with ":images/" and some with ":/images/".
const PictureCase PICTURES[] = {
    { ":/images/circle_bg.png", 21, 21, 1 },
    { ":images/Rizovi/notice/bg_notice_msg_001.png", 280, 72, 1 },
    { ":images/Rizovi/notice/bg_notice_msg_002.png", 283, 75, 1 },
    { ":images/Rizovi/notice/bg_notice_msg_003.png", 280, 74, 1 },
    { ":images/Rizovi/notice/ic_notice.png", 30, 30, 1 },
    { ":images/Rizovi/notice/ic_notice_error.png", 30, 30, 1 },
    { ":/images/Rizovi/bt_window_close.png", 30, 30, 2 },
    { ":/images/Rizovi/bt_window_mini.png", 30, 30, 2 },
    { ":images/Halm/common/btn_close_window.png", 30, 30, 2 },
    { ":images/Halm/common/btn_close_window_2.png", 31, 24, 2 },
    { ":images/Halm/common/btn_mini_window_2.png", 31, 24, 2 },
    { ":images/Halm/common/bg_separated.png", 2, 27, 1 },
    { ":images/Rizovi/login/v1/btn_choose.png", 14, 14, 2 },
    { ":images/Rizovi/login/btn_check_choose.png", 14, 14, 2 },
    { ":/images/tavrin/usersetting/btn_check_choose.png", 14, 14, 2 },
    { ":images/Rizovi/login/v1/btn_close_agree.png", 24, 24, 2 },
    { ":images/Rizovi/login/v1/btn_confirm_agreement.png", 120, 36, 2 },
    { ":images/control_common/btn_doing_login.png", 20, 20, 3 },
    { ":/images/control_common/btn_drop_system_logout.png", 16, 16, 2 },
    { ":images/control_common/btn_settings.png", 24, 24, 1 },
    { ":/images/control_common/btn_system_logout.png", 100, 30, 1 },
    { ":images/control_common/btn_ok.png", 20, 20, 1 },
    { ":images/control_common/btn_cancel.png", 20, 20, 1 },
    { ":/images/Halm/login/btn_cancel_login.png", 100, 32, 1 },
    { ":images/DM/main/icon_pro.png", 40, 40, 1 },
    { ":images/Rizovi/login/v1/ic_user_name.png", 16, 16, 1 },
    { ":images/Rizovi/login/v1/ic_user_password.png", 16, 16, 1 },
    { ":images/Rizovi/login/v1/ic_verify_code.png", 16, 16, 1 },
    { ":images/Rizovi/login/v1/ic_drop_down.png", 12, 8, 1 },
    { ":images/Rizovi/login/v1/ic_error.png", 16, 16, 1 },
    { ":images/Rizovi/login/v2/bg_1.png", 540, 500, 1 },
    { ":images/Rizovi/login/v2/bg_2.png", 500, 340, 1 },
    { ":images/Rizovi/login/v2/btn_back.png", 24, 24, 1 },
    { ":images/Rizovi/login/v2/ic_ok.png", 48, 48, 1 },
    { ":images/tavrin/topbar/topbar_logo.png", 80, 80, 1 },
    { ":images/tavrin/topbar/btn_index.png", 32, 32, 1 },
    { ":images/tavrin/topbar/btn_search_printer.png", 32, 32, 1 },
    { ":images/tavrin/topbar/btn_share_printer.png", 32, 32, 1 },
    { ":images/tavrin/topbar/btn_user_community.png", 32, 32, 1 },
    { ":/images/sys_about.png", 16, 16, 1 },
};

class WidgetResources : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitWidgetResources();
        InitWidgetResources(); // a second registration does no harm
    }
};

TEST_F(WidgetResources, PicturesHaveTheSizesAndFramesTheScreensUse)
{
    for (const PictureCase& c : PICTURES) {
        const QString path = QString::fromLatin1(c.path);
        const QImage image(path);
        ASSERT_FALSE(image.isNull()) << c.path;
        EXPECT_EQ(image.size(), QSize(c.frameWidth * c.frames, c.frameHeight)) << c.path;
    }
}

TEST_F(WidgetResources, SpriteFramesDiffer)
{
    // Hover and pressed frames must look different from the normal frame.
    for (const PictureCase& c : PICTURES) {
        if (c.frames < 2) {
            continue;
        }
        const QImage image(QString::fromLatin1(c.path));
        const QImage first = image.copy(0, 0, c.frameWidth, c.frameHeight);
        for (int frame = 2; frame <= c.frames; ++frame) {
            EXPECT_NE(image.copy(c.frameWidth * (frame - 1), 0, c.frameWidth, c.frameHeight), first)
                << c.path << " frame " << frame;
        }
    }
}

TEST_F(WidgetResources, IconsAndAnimationsLoad)
{
    for (const char* icon :
        { ":images/tavrin/logo.ico", ":/images/tavrin/tavrin.ico", ":/images/Rizovi/icon/Rizovi.ico" }) {
        EXPECT_FALSE(QPixmap(QString::fromLatin1(icon)).isNull()) << icon;
    }
    for (const char* animation : { ":/images/control_common/waiting_2.gif", ":/images/control_common/waiting_3.gif" }) {
        QMovie movie(QString::fromLatin1(animation));
        ASSERT_TRUE(movie.isValid()) << animation;
        EXPECT_EQ(movie.frameCount(), 8) << animation;
        QImageReader reader(QString::fromLatin1(animation));
        int frames = 0;
        while (reader.canRead()) {
            const QImage frame = reader.read();
            ASSERT_FALSE(frame.isNull()) << animation << " frame " << frames;
            EXPECT_EQ(frame.size(), QSize(32, 32));
            ++frames;
        }
        EXPECT_EQ(frames, 8) << animation;
    }
}

TEST_F(WidgetResources, NoticeSoundsSitBesideTheProgram)
{
    const QString bin = qEnvironmentVariable("TAVRIN_BUILD_BIN");
    if (bin.isEmpty()) {
        GTEST_SKIP() << "TAVRIN_BUILD_BIN is not set (run through ctest)";
    }
    for (const char* name : { "/sound_notice.wav", "/sound_notice_connect_fail.wav" }) {
        QFile sound(bin + QString::fromLatin1(name));
        ASSERT_TRUE(sound.open(QIODevice::ReadOnly)) << name;
        const QByteArray header = sound.read(44);
        EXPECT_TRUE(header.startsWith("RIFF")) << name;
        EXPECT_EQ(header.mid(8, 8), QByteArray("WAVEfmt ")) << name;
        EXPECT_GT(sound.size(), 1000) << name;
    }
}

} // namespace
