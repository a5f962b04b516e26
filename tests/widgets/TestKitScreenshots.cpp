// Grabs the main kit widgets in their states to PNG files and checks the pixels where a
// state shows. Set TAVRIN_KEEP_SCREENSHOTS=1 to keep the pictures (their folder is printed).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "C_TextButton.h"
#include "MyButtonAlphaBack.h"
#include "My_button.h"
#include "My_button_Style_B.h"
#include "QSS_DataDriver.h"
#include "WidgetResources.h"
#include "PointerEvents.h"

namespace {

// Counts pixels that differ between two grabs of the same widget.
int DifferingPixels(const QImage& a, const QImage& b)
{
    // Images of different sizes cannot be compared pixel by pixel, so -1 marks them. Every caller
    // expects a count above zero or above 5, so a size mismatch fails those checks.
    if (a.size() != b.size()) {
        return -1;
    }
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            // pixel() returns the whole QRgb value, so a change in any channel counts once for
            // that pixel.
            count += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        }
    }
    return count;
}

// Gives each test a fresh white window with a horizontal layout and a temporary folder for the PNG
// files. Widgets added to m_layout are reparented to m_window and are destroyed with the fixture.
class KitScreenshots : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitWidgetResources();
        ASSERT_TRUE(m_dir.isValid());
        if (qEnvironmentVariableIsSet("TAVRIN_KEEP_SCREENSHOTS")) {
            // With auto-remove off, the folder survives when the fixture's QTemporaryDir is
            // destroyed.
            m_dir.setAutoRemove(false);
            std::cout << "screenshots in " << m_dir.path().toStdString() << std::endl;
        }
        // The object-name selector paints only the window's own background white, so the buttons
        // inside keep their own styles and the backdrop behind each grab is predictable.
        m_window.setStyleSheet(QStringLiteral("QWidget#kitWindow{background: white;}"));
        m_window.setObjectName(QStringLiteral("kitWindow"));
        m_layout = new QHBoxLayout(&m_window);
    }

    void ShowWindow()
    {
        m_window.show();
        // qWaitForWindowExposed returns false on timeout; the assert then ends the test, because
        // later grabs would compare widgets that were never painted on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    }

    // Grabs the widget and writes it as name.png into the test folder.
    QImage Grab(QWidget* widget, const QString& name)
    {
        // Converting to RGB32 gives every grab one pixel format, so two images compare equal
        // exactly when their pixels match, whatever format grab() produced.
        const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // A failed save is reported with the picture's name but does not stop the test, and the
        // image is returned regardless.
        EXPECT_TRUE(image.save(m_dir.filePath(name + QStringLiteral(".png")), "PNG")) << name.toStdString();
        return image;
    }

    QTemporaryDir m_dir;
    QWidget m_window;
    QHBoxLayout* m_layout = nullptr;
};

TEST_F(KitScreenshots, SpriteButtonStates)
{
    // As the checks below use them, close gets two frames (normal and hover) and the spinner three
    // (normal, hover and pressed).
    auto* close = new My_button(2);
    close->SetImage(QStringLiteral(":/images/Rizovi/bt_window_close.png"));
    auto* spinner = new My_button(3);
    spinner->SetImage(QStringLiteral(":images/control_common/btn_doing_login.png"));
    auto* badge = new My_button(1);
    QPixmap dark(40, 30);
    dark.fill(QColor(40, 40, 40));
    // A flat 40x30 dark sprite makes anything the hint count draws stand out from the (40, 40, 40)
    // backdrop.
    badge->SetSpritePixmap(dark);
    badge->SetHintCount(7, false);
    // The casts give the braced list a single element type, so the range-for deduces
    // std::initializer_list<QWidget*>.
    for (QWidget* w : { static_cast<QWidget*>(close), static_cast<QWidget*>(spinner), static_cast<QWidget*>(badge) }) {
        m_layout->addWidget(w);
    }
    ShowWindow();

    const QImage normal = Grab(close, QStringLiteral("close_normal"));
    SendEnter(close);
    const QImage hover = Grab(close, QStringLiteral("close_hover"));
    // The button is expected to be the size of one 30x30 frame rather than the whole sprite.
    EXPECT_EQ(normal.size(), QSize(30, 30));
    // The hover frame has a lighter backdrop: a corner pixel changes.
    EXPECT_NE(normal.pixel(1, 1), hover.pixel(1, 1));
    SendLeave(close);
    // Leaving must restore exactly the first frame; operator== on two RGB32 images compares every
    // pixel.
    EXPECT_EQ(Grab(close, QStringLiteral("close_left")), normal);

    // Disabled (not clickable): hovering changes nothing.
    close->SetClickable(false);
    SendEnter(close);
    EXPECT_EQ(Grab(close, QStringLiteral("close_disabled_hover")), normal);

    // Three frames: normal, hover and pressed all differ.
    const QImage spinNormal = Grab(spinner, QStringLiteral("spinner_1"));
    spinner->ShowFrame(2);
    const QImage spinHover = Grab(spinner, QStringLiteral("spinner_2"));
    // The press goes through QTest, so the button's own press handling picks the third frame
    // rather than ShowFrame, and GetState then reports 3.
    QTest::mousePress(spinner, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    const QImage spinPressed = Grab(spinner, QStringLiteral("spinner_pressed"));
    EXPECT_GT(DifferingPixels(spinNormal, spinHover), 0);
    EXPECT_GT(DifferingPixels(spinHover, spinPressed), 0);
    EXPECT_EQ(spinner->GetState(), 3);

    // The circle badge: red in the bottom-right corner, backdrop elsewhere.
    const QImage badged = Grab(badge, QStringLiteral("badge_7"));
    // The point 16 pixels left of and 9 up from the far corner of the 40x30 badge is (24, 21),
    // which must lie inside the red circle.
    const QColor corner = badged.pixelColor(40 - 16, 30 - 9);
    EXPECT_GT(corner.red(), 150);
    EXPECT_LT(corner.green(), 120);
    EXPECT_EQ(badged.pixelColor(3, 3), QColor(40, 40, 40));
}

TEST_F(KitScreenshots, TickButtonFrames)
{
    auto* tick = new My_button_Style_B(2);
    tick->SetImage(QStringLiteral(":images/Rizovi/login/v1/btn_choose.png"));
    tick->ShowFrame(1);
    m_layout->addWidget(tick);
    ShowWindow();
    const QImage off = Grab(tick, QStringLiteral("tick_off"));
    // The mouse alone never ticks it.
    SendEnter(tick);
    // mouseClick sends a press and a release at (3, 3); the grab afterwards must still equal the
    // frame-1 image.
    QTest::mouseClick(tick, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    EXPECT_EQ(Grab(tick, QStringLiteral("tick_clicked")), off);
    tick->ShowFrame(2);
    const QImage on = Grab(tick, QStringLiteral("tick_on"));
    // 14x14 is one frame of the tick sprite. More than 5 differing pixels asks for a visible mark,
    // not a stray pixel.
    EXPECT_EQ(on.size(), QSize(14, 14));
    EXPECT_GT(DifferingPixels(off, on), 5);
}

TEST_F(KitScreenshots, StyledButtonNormalAndHover)
{
    QSS_DataDriver* styles = QSS_DataDriver::instance();
    const QString group = QStringLiteral("common_confirm_button");
    // As the layout table in the button tests reads these arguments, kind 1 puts picture and
    // caption side by side, false means no shadow and true puts the picture first.
    auto* confirm = new MyButtonAlphaBack(&m_window, 1, false, true);
    // enter, leave and txt are keys in the common_confirm_button group of the cached styles; the
    // enter and leave sheets are swapped on hover.
    confirm->SetStyles(
        styles->GetCacheValue(group, QStringLiteral("enter")), styles->GetCacheValue(group, QStringLiteral("leave")));
    confirm->SetTextStyle(styles->GetCacheValue(group, QStringLiteral("txt")));
    confirm->SetText(QStringLiteral("确定"));
    confirm->setFixedSize(100, 36);
    m_layout->addWidget(confirm);
    ShowWindow();

    const QImage normal = Grab(confirm, QStringLiteral("confirm_normal"));
    // (6, 18) sits at the left edge, halfway down the 36-pixel height and away from the caption,
    // so it shows only the background colour.
    EXPECT_EQ(normal.pixelColor(6, 18), QColor(20, 150, 185));
    SendEnter(confirm);
    const QImage hover = Grab(confirm, QStringLiteral("confirm_hover"));
    EXPECT_EQ(hover.pixelColor(6, 18), QColor(20, 172, 213));

    // The white caption shows in the middle of the button.
    int white = 0;
    // The box with x from 30 to 69 and y from 8 to 27 is the middle of the 100x36 button, where
    // the caption is expected. More than 10 near-white pixels there count as visible text.
    for (int y = 8; y < 28; ++y) {
        for (int x = 30; x < 70; ++x) {
            const QColor c = hover.pixelColor(x, y);
            white += (c.red() > 200 && c.green() > 200 && c.blue() > 200) ? 1 : 0;
        }
    }
    EXPECT_GT(white, 10);

    // Held hover keeps the hover look after the mouse leaves.
    confirm->SetHoverState(true);
    SendLeave(confirm);
    // With hover held, the leave event is ignored, so the left-edge pixel keeps the hover colour.
    EXPECT_EQ(Grab(confirm, QStringLiteral("confirm_held")).pixelColor(6, 18), QColor(20, 172, 213));
}

TEST_F(KitScreenshots, TextLinkUnderline)
{
    auto* link = new C_TextButton();
    link->SetText(QStringLiteral("忘记密码"));
    // Black text on a white background makes dark pixels mean text, so the grey threshold of 128
    // below separates glyphs from background.
    link->setStyleSheet(QStringLiteral("color: rgb(0,0,0); background: white; font: 14px;"));
    link->setFixedSize(80, 24);
    m_layout->addWidget(link);
    ShowWindow();

    const QImage plain = Grab(link, QStringLiteral("link_plain"));
    SendEnter(link);
    const QImage underlined = Grab(link, QStringLiteral("link_hover"));
    // The underline adds dark pixels; the rest of the text stays where it was.
    int added = 0;
    int removed = 0;
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            // qGray weighs the channels into a brightness from 0 to 255; anything below 128 counts
            // as dark.
            const int before = qGray(plain.pixel(x, y));
            const int after = qGray(underlined.pixel(x, y));
            added += (after < 128 && before >= 128) ? 1 : 0;
            removed += (after >= 128 && before < 128) ? 1 : 0;
        }
    }
    // More than 20 newly dark pixels fits an underline drawn under the text, and none turning
    // light shows the glyphs stayed in place.
    EXPECT_GT(added, 20);
    EXPECT_EQ(removed, 0);
    SendLeave(link);
    // After leave, the link must match the first grab pixel for pixel.
    EXPECT_EQ(Grab(link, QStringLiteral("link_left")), plain);
}

} // namespace
