#include "WidgetResources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QMovie>
#include <QPixmap>
#include <QRect>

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
    { ":/images/dialog_button_min.png", 30, 23, 3 },
    { ":/images/dialog_button_a.png", 30, 23, 3 },
    { ":/images/dialog_button_b.png", 30, 23, 3 },
    { ":/images/control_common/waiting_2.png", 32, 32, 1 },
    { ":/images/control_common/waiting_3.png", 32, 32, 1 },
};

// The drawn (opaque) pixels of the first frame of a picture.
QImage FirstFrame(const char* path, int frames = 1)
{
    const QImage image = QImage(QString::fromLatin1(path)).convertToFormat(QImage::Format_ARGB32);
    return image.copy(0, 0, image.width() / frames, image.height());
}

bool Ink(const QImage& frame, int x, int y)
{
    return frame.valid(x, y) && qAlpha(frame.pixel(x, y)) > 40;
}

// The drawn pixels of one row (Qt::Horizontal, at y = index) or column (Qt::Vertical, at
// x = index): how many, and the first and last of them (-1 with none).
struct LineInk
{
    int count = 0;
    int first = -1;
    int last = -1;

    // How far apart the first and last drawn pixels lie.
    int Spread() const { return last - first; }
};

LineInk InkAlong(const QImage& frame, Qt::Orientation line, int index)
{
    LineInk ink;
    const int length = line == Qt::Horizontal ? frame.width() : frame.height();
    for (int i = 0; i < length; ++i) {
        if (line == Qt::Horizontal ? Ink(frame, i, index) : Ink(frame, index, i)) {
            ++ink.count;
            ink.last = i;
            ink.first = ink.first < 0 ? i : ink.first;
        }
    }
    return ink;
}

// The smallest rectangle that holds every drawn pixel.
QRect InkBounds(const QImage& frame)
{
    QRect bounds;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            if (Ink(frame, x, y)) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

enum class Points { Up, Down, Left, Right };

// A chevron's point is its narrow end, its two arms the wide one: it points up when the
// drawing's top edge spans less than its bottom edge, and so on.
Points ChevronDirection(const QImage& frame)
{
    const QRect drawn = InkBounds(frame);
    if (drawn.height() >= drawn.width()) {
        const int leftEdge = InkAlong(frame, Qt::Vertical, drawn.left()).Spread();
        return leftEdge > InkAlong(frame, Qt::Vertical, drawn.right()).Spread() ? Points::Right : Points::Left;
    }
    const int topEdge = InkAlong(frame, Qt::Horizontal, drawn.top()).Spread();
    return topEdge < InkAlong(frame, Qt::Horizontal, drawn.bottom()).Spread() ? Points::Up : Points::Down;
}

// The picture drawn over a plain background, as a screen shows it.
QImage Over(const QImage& frame, const QColor& background)
{
    QImage shown(frame.size(), QImage::Format_ARGB32);
    shown.fill(background);
    QPainter painter(&shown);
    painter.drawImage(0, 0, frame);
    return shown;
}

// The largest difference in lightness between a shown pixel and the background.
int StrongestContrast(const QImage& shown, const QColor& background)
{
    int strongest = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            strongest = std::max(strongest, std::abs(QColor(shown.pixel(x, y)).lightness() - background.lightness()));
        }
    }
    return strongest;
}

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

TEST_F(WidgetResources, ArrowsPointTheWayTheirControlsGo)
{
    const struct
    {
        const char* path;
        int frames;
        Points points;
    } cases[] = {
        { ":/images/control_common/icon_drop_down_2.png", 1, Points::Up }, // scroll bar up
        { ":/images/control_common/icon_drop_down.png", 1, Points::Down }, // scroll bar down
        { ":images/Rizovi/main/select_page_next.png", 3, Points::Right },
        { ":images/Rizovi/main/select_page_prev.png", 3, Points::Left },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChevronDirection(FirstFrame(c.path, c.frames)), c.points) << c.path;
    }
}

TEST_F(WidgetResources, IconsAreVisibleWhereTheyAreShownAndSayWhatTheyDo)
{
    // The add button's "+": a full bar through the centre both ways, nothing on the diagonal.
    const QImage add = FirstFrame(":images/control_common/icon_add_2.png");
    EXPECT_GE(InkAlong(add, Qt::Horizontal, add.height() / 2).count, add.width() / 2);
    EXPECT_GE(InkAlong(add, Qt::Vertical, add.width() / 2).count, add.height() / 2);
    EXPECT_FALSE(Ink(add, add.width() / 2 + 4, add.height() / 2 + 4));

    // The bonus icon sits on the orange price button.
    const QColor orange(255, 126, 0);
    EXPECT_GT(StrongestContrast(Over(FirstFrame(":images/Rizovi/item/v1_160707/ic_bonus_point.png"), orange), orange),
        80);

    // Window buttons show on the settings window's green bar as on the light message boxes.
    for (const char* path :
        { ":images/Halm/common/btn_mini_window_2.png", ":images/Halm/common/btn_close_window_2.png" }) {
        for (const QColor& bar : { QColor(83, 162, 83), QColor(253, 253, 253) }) {
            EXPECT_GT(StrongestContrast(Over(FirstFrame(path, 2), bar), bar), 80) << path << " on " << bar.name().toStdString();
        }
    }

    // The main window's logo is more than a plain disc: something white is drawn on it.
    const QImage logo = FirstFrame(":images/tavrin/topbar/topbar_logo.png");
    int white = 0;
    for (int y = 20; y < 60; ++y) {
        for (int x = 20; x < 60; ++x) {
            white += QColor(logo.pixel(x, y)).lightness() > 230 && Ink(logo, x, y) ? 1 : 0;
        }
    }
    EXPECT_GT(white, 50);

    // The drop-down chooser's chevron keeps to the last 18 pixels, right of the title.
    const QImage chooser = FirstFrame(":/images/Halm/main/btn_drop_chooser.png");
    for (int x = 2; x < chooser.width() - 18; ++x) {
        for (int y = 3; y < chooser.height() - 3; ++y) {
            ASSERT_LT(std::abs(QColor(chooser.pixel(x, y)).lightness() - QColor(chooser.pixel(2, 10)).lightness()), 10)
                << x << "," << y;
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
