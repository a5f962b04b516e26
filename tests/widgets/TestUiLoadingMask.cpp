/*
 * Tests UiLoadingMask over a white 300 by 200 window. The fixture finds the mask's text label,
 * close button and animation movie by object name, and each test drives the mask's slots while
 * checking visibility, text and movie state. Downloads are counted per id, the error face shows a
 * close button whose click hides the mask, a registration hook sees new masks, and screenshots
 * confirm what is drawn.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QMovie>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

#include "My_button.h"
#include "UiLoadingMask.h"
#include "UiRegistrationHook.h"
#include "WidgetResources.h"

namespace {

// Set only by RecordRegistration while the hook is installed; the hook test resets the widget to
// null afterwards.
QWidget* g_registeredWidget = nullptr;
int g_registeredCode = 0;

void RecordRegistration(QWidget* widget, int uiCode)
{
    g_registeredWidget = widget;
    g_registeredCode = uiCode;
}

class UiLoadingMaskTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Resources are loaded before the mask is built, and the movie must be valid.
        InitWidgetResources();
        window.resize(300, 200);
        window.setAutoFillBackground(true);
        window.setPalette(QPalette(Qt::white));
        mask = new UiLoadingMask(&window);
        mask->setGeometry(window.rect());
        // The children are found by object name, and SetUp fails if any is missing.
        text = mask->findChild<QLabel*>(QStringLiteral("loadingTextLabel"));
        closeButton = mask->findChild<My_button*>(QStringLiteral("errorCloseButton"));
        movie = mask->findChild<QLabel*>(QStringLiteral("loadingAnimationLabel"))->movie();
        ASSERT_TRUE(text && closeButton && movie);
    }

    // isHidden, not isVisible, because in most tests the window is never shown and isVisible would
    // be false regardless.
    bool maskShown() const { return !mask->isHidden(); }
    bool closeShown() const { return !closeButton->isHidden(); }

    QWidget window;
    UiLoadingMask* mask = nullptr;
    QLabel* text = nullptr;
    My_button* closeButton = nullptr;
    QMovie* movie = nullptr;
};

} // namespace

TEST_F(UiLoadingMaskTest, StartsHiddenWithItsFirstText)
{
    EXPECT_FALSE(maskShown());
    EXPECT_FALSE(closeShown());
    EXPECT_EQ(text->text(), QStringLiteral("skp文件下载中..."));
    EXPECT_EQ(closeButton->toolTip(), QStringLiteral("关闭错误提示"));
    EXPECT_EQ(closeButton->GetState(), 2);
    EXPECT_TRUE(movie->isValid());
    EXPECT_EQ(movie->state(), QMovie::NotRunning);
}

TEST_F(UiLoadingMaskTest, RegistersThroughTheHookWhenOneIsSet)
{
    // SetUp built its mask without a hook, so nothing is recorded yet.
    EXPECT_EQ(g_registeredWidget, nullptr); // no hook: nothing registered

    UiRegistrationHook::set(&RecordRegistration);
    UiLoadingMask registered(&window);
    // The hook is cleared at once, so later masks are not recorded.
    UiRegistrationHook::set(nullptr);

    EXPECT_EQ(g_registeredWidget, &registered);
    EXPECT_EQ(g_registeredCode, 99999);
    g_registeredWidget = nullptr;
}

TEST_F(UiLoadingMaskTest, DownloadsAreCountedByIdAndAllEntriesOfAnIdEndTogether)
{
    // Two entries under the same id count as 2 downloads.
    mask->slot_show_load(7);
    mask->slot_show_load(7);
    EXPECT_TRUE(maskShown());
    EXPECT_EQ(text->text(), QStringLiteral("2个skp文件正在下载中"));
    EXPECT_EQ(movie->state(), QMovie::Running);

    // One done for id 7 ends both of its entries, hiding the mask and stopping the movie.
    mask->slot_done_load(7);
    EXPECT_FALSE(maskShown());
    EXPECT_EQ(movie->state(), QMovie::NotRunning);
    EXPECT_EQ(text->text(), QStringLiteral("2个skp文件正在下载中")); // left as it was

    mask->slot_show_load(1);
    mask->slot_show_load(2);
    // An unknown id leaves the count at 2 but adds the trailing dots.
    mask->slot_done_load(99); // unknown id: same count, with the dots
    EXPECT_TRUE(maskShown());
    EXPECT_EQ(text->text(), QStringLiteral("2个skp文件正在下载中..."));
    mask->slot_done_load(1);
    EXPECT_EQ(text->text(), QStringLiteral("1个skp文件正在下载中..."));
    mask->slot_done_load(2);
    EXPECT_FALSE(maskShown());
}

TEST_F(UiLoadingMaskTest, TurningOnAndOff)
{
    mask->slot_turn_on_mask(true);
    EXPECT_TRUE(maskShown());
    EXPECT_EQ(text->text(), QStringLiteral("loading..."));
    EXPECT_EQ(movie->state(), QMovie::Running);

    // Turning off ignores the text it is given.
    mask->slot_turn_on_mask(false, QStringLiteral("x"));
    EXPECT_FALSE(maskShown());
    EXPECT_EQ(text->text(), QStringLiteral("loading...")); // the text is not applied
    EXPECT_EQ(movie->state(), QMovie::NotRunning);

    mask->slot_turn_on_mask(true, QStringLiteral("正在加载"));
    EXPECT_EQ(text->text(), QStringLiteral("正在加载"));
    // SetMaskHidden switches visibility without changing the text.
    mask->SetMaskHidden(true);
    EXPECT_FALSE(maskShown());
    mask->SetMaskHidden(false);
    EXPECT_TRUE(maskShown());
}

TEST_F(UiLoadingMaskTest, ErrorFaceKeepsVisibilityAndLoadingHidesItsCloseButton)
{
    // The error face changes the content of a hidden mask but does not show it.
    mask->slot_turn_on_mask_error(QStringLiteral("下载失败"));
    EXPECT_FALSE(maskShown()); // hidden stays hidden
    EXPECT_TRUE(closeShown());
    EXPECT_EQ(text->text(), QStringLiteral("下载失败"));

    // The loading face never carries the close button of an earlier error.
    mask->slot_turn_on_mask(true, QStringLiteral("loading..."));
    EXPECT_TRUE(maskShown());
    EXPECT_FALSE(closeShown());

    // With no text, the error face uses its default message and stops the movie.
    mask->slot_turn_on_mask_error();
    EXPECT_TRUE(maskShown());
    EXPECT_TRUE(closeShown());
    EXPECT_EQ(text->text(), QStringLiteral("内部错误。"));
    EXPECT_EQ(movie->state(), QMovie::NotRunning);

    // The window is shown so that the click reaches the close button, which hides both the mask
    // and itself.
    window.show();
    QTest::mouseClick(closeButton, Qt::LeftButton);
    EXPECT_FALSE(maskShown());
    EXPECT_FALSE(closeShown());
}

TEST_F(UiLoadingMaskTest, FacesRenderOverTheWindow)
{
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTemporaryDir shots;
    ASSERT_TRUE(shots.isValid());

    // Each shot is saved as a PNG in a temporary folder, read back and converted to RGB32 for
    // pixel comparisons.
    const auto shoot = [&](const QString& name) {
        QCoreApplication::processEvents(); // let the layouts place what was just shown
        const QString path = shots.filePath(name + QStringLiteral(".png"));
        EXPECT_TRUE(window.grab().save(path, "PNG"));
        QImage image(path);
        EXPECT_FALSE(image.isNull());
        return image.convertToFormat(QImage::Format_RGB32);
    };
    // Counts pixels of the area that are clearly darker than the veiled background.
    const auto darkPixels = [](const QImage& image, const QRect& area) {
        int dark = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                // A pixel counts as dark when its gray level is under 150.
                dark += qGray(image.pixel(x, y)) < 150 ? 1 : 0;
            }
        }
        return dark;
    };

    const QImage hidden = shoot(QStringLiteral("hidden"));
    EXPECT_EQ(hidden.pixel(5, 5), qRgb(255, 255, 255));

    mask->slot_turn_on_mask(true, QStringLiteral("loading..."));
    const QImage loading = shoot(QStringLiteral("loading"));
    // White under rgb(50,50,50) at alpha 50.
    const QRgb veiled = loading.pixel(5, 5);
    // 255 - (255 - 50) * 50 / 255 is about 214.8, so red is near 215, with blue equal as the veil
    // is gray.
    EXPECT_NEAR(qRed(veiled), 215, 3);
    EXPECT_EQ(qRed(veiled), qBlue(veiled));
    // The label's geometry is mapped through its parent into window coordinates.
    const QRect textArea = text->geometry().translated(text->parentWidget()->mapTo(&window, QPoint()));
    EXPECT_GT(darkPixels(loading, textArea), 10); // the text is drawn

    mask->slot_turn_on_mask_error(QStringLiteral("内部错误。"));
    const QImage error = shoot(QStringLiteral("error"));
    const QRect shownCloseArea(closeButton->mapTo(&window, QPoint()), closeButton->size());
    ASSERT_FALSE(shownCloseArea.isEmpty());
    // The error face keeps the same veil as the loading face.
    EXPECT_EQ(error.pixel(5, 5), veiled);
    EXPECT_NE(error.copy(shownCloseArea), loading.copy(shownCloseArea)); // the close button shows
}
