#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QSize>

#include "WidgetResources.h"

namespace {

// One group of touching drawn pixels (alpha above half, four-connected).
struct Blob
{
    QRect bounds;
    std::vector<QPoint> pixels;
};

std::vector<Blob> Blobs(const QImage& picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    std::vector<bool> seen(size_t(image.width() * image.height()), false);
    const auto drawn = [&](int x, int y) { return qAlpha(image.pixel(x, y)) > 128; };
    std::vector<Blob> blobs;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (seen[size_t(y * image.width() + x)] || !drawn(x, y)) {
                continue;
            }
            Blob blob;
            std::vector<QPoint> open { QPoint(x, y) };
            seen[size_t(y * image.width() + x)] = true;
            while (!open.empty()) {
                const QPoint p = open.back();
                open.pop_back();
                blob.pixels.push_back(p);
                blob.bounds |= QRect(p, QSize(1, 1));
                for (const QPoint& step : { QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1) }) {
                    const QPoint n = p + step;
                    if (image.rect().contains(n) && !seen[size_t(n.y() * image.width() + n.x())] && drawn(n.x(), n.y())) {
                        seen[size_t(n.y() * image.width() + n.x())] = true;
                        open.push_back(n);
                    }
                }
            }
            blobs.push_back(blob);
        }
    }
    // From left to right.
    std::sort(blobs.begin(), blobs.end(), [](const Blob& a, const Blob& b) { return a.bounds.left() < b.bounds.left(); });
    return blobs;
}

// How strongly the pixels lie along a line that is neither level nor upright: the correlation
// of their x and y (0 for a dot, a pill or a box; near -1 for a stroke from bottom left to
// top right).
double DiagonalCorrelation(const std::vector<QPoint>& pixels)
{
    double mx = 0, my = 0;
    for (const QPoint& p : pixels) {
        mx += p.x();
        my += p.y();
    }
    mx /= pixels.size();
    my /= pixels.size();
    double sxy = 0, sxx = 0, syy = 0;
    for (const QPoint& p : pixels) {
        sxy += (p.x() - mx) * (p.y() - my);
        sxx += (p.x() - mx) * (p.x() - mx);
        syy += (p.y() - my) * (p.y() - my);
    }
    return sxx > 0 && syy > 0 ? sxy / std::sqrt(sxx * syy) : 0.0;
}

} // namespace

TEST(PlaceholderArt, PicturesThatStandForSomethingShowIt)
{
    InitWidgetResources();

    // The caption: letters, each a stroke of its own, side by side.
    const std::vector<Blob> caption = Blobs(QImage(QStringLiteral(":images/Halm/main/btn_filter_item_link_txt.png")));
    ASSERT_GE(caption.size(), 3u);
    for (size_t i = 1; i < caption.size(); ++i) {
        EXPECT_GT(caption[i].bounds.left(), caption[i - 1].bounds.right()) << "letter " << i;
    }

    // The edit button: one pen lying from bottom left to top right, not a round dot.
    const std::vector<Blob> pen = Blobs(QImage(QStringLiteral(":images/commons/btn_edit.png")));
    ASSERT_EQ(pen.size(), 1u);
    EXPECT_LT(DiagonalCorrelation(pen[0].pixels), -0.8);

    // The ellipsis: three dots of one size on one line.
    const std::vector<Blob> dots = Blobs(QImage(QStringLiteral(":images/Rizovi/main/select_page_ellipsis.png")));
    ASSERT_EQ(dots.size(), 3u);
    for (size_t i = 1; i < dots.size(); ++i) {
        EXPECT_GT(dots[i].bounds.left(), dots[i - 1].bounds.right()) << "dot " << i;
        EXPECT_EQ(dots[i].bounds.center().y(), dots[0].bounds.center().y()) << "dot " << i;
        EXPECT_EQ(dots[i].bounds.size(), dots[0].bounds.size()) << "dot " << i;
    }
}

namespace {

// WCAG's relative luminance and contrast ratio of two opaque colours.
double Luminance(QRgb colour)
{
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) + 0.0722 * channel(qBlue(colour));
}

double Contrast(QRgb a, QRgb b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast of a frame, laid on the background, against that background.
double FrameContrast(const QImage& sprite, int frame, int frameWidth, QRgb background)
{
    QImage laid(frameWidth, sprite.height(), QImage::Format_RGB32);
    laid.fill(background);
    QPainter painter(&laid);
    painter.drawImage(QPoint(0, 0), sprite, QRect(frame * frameWidth, 0, frameWidth, sprite.height()));
    painter.end();
    double strongest = 1.0;
    for (int y = 0; y < laid.height(); ++y) {
        for (int x = 0; x < laid.width(); ++x) {
            strongest = std::max(strongest, Contrast(laid.pixel(x, y), background));
        }
    }
    return strongest;
}

} // namespace

// The window buttons sit on the main window's green top bar and on the login window's light
// panel: each of their frames (normal, hover) stands out on both.
TEST(PlaceholderArt, WindowButtonsShowOnTheGreenBarAndOnTheLightPanel)
{
    InitWidgetResources();
    const QRgb backgrounds[] = { qRgb(83, 162, 83), qRgb(0xf4, 0xf7, 0xfa), qRgb(255, 255, 255) };
    for (const char* path : { ":images/Rizovi/bt_window_close.png", ":images/Rizovi/bt_window_mini.png" }) {
        const QImage sprite = QImage(QString::fromLatin1(path)).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(sprite.isNull()) << path;
        const int frameWidth = sprite.width() / 2;
        for (const QRgb background : backgrounds) {
            for (int frame = 0; frame < 2; ++frame) {
                EXPECT_GE(FrameContrast(sprite, frame, frameWidth, background), 3.0)
                    << path << " frame " << frame + 1 << " on #" << std::hex << (background & 0xffffff);
            }
        }
    }
}

// The agreement viewer's agree button reads as the agree button at rest, not only under the
// mouse: each frame is a filled face (not an empty box) with a light tick on it.
TEST(PlaceholderArt, TheAgreeButtonShowsItselfAtRest)
{
    InitWidgetResources();
    const QImage sprite = QImage(QStringLiteral(":images/Rizovi/login/v1/btn_confirm_agreement.png"))
                              .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(sprite.size(), QSize(2 * 120, 36));
    for (int frame = 0; frame < 2; ++frame) {
        int opaque = 0;
        int light = 0;
        for (int y = 0; y < sprite.height(); ++y) {
            for (int x = frame * 120; x < (frame + 1) * 120; ++x) {
                const QRgb pixel = sprite.pixel(x, y);
                opaque += qAlpha(pixel) > 200 ? 1 : 0;
                light += qAlpha(pixel) > 200 && qRed(pixel) > 200 && qGreen(pixel) > 200 && qBlue(pixel) > 200 ? 1 : 0;
            }
        }
        EXPECT_GT(opaque, 120 * 36 * 8 / 10) << "frame " << frame + 1;
        EXPECT_GT(light, 30) << "frame " << frame + 1;
    }
}
