/*
 * Draws a dim mask over a picture label and owns the crop frame inside it. The frame's place is
 * stored as ratios of the overlay's size. ResetCropFrame and each frame release record those
 * ratios, and SetAreaSize then places the frame from them for a new size. A release of the frame
 * is passed on as mouseRelease.
 */
#include "ShowPhotoDialog.h"

#include <algorithm>

#include <QPainter>
#include <QRegion>

#include "CutImg.h"

ShowPhotoDialog::ShowPhotoDialog(QWidget* pictureLabel)
    : QWidget(pictureLabel)
{
    setObjectName(QStringLiteral("cropOverlay"));
    setWindowFlags(Qt::FramelessWindowHint);
    m_cropFrame = new CutImg(this);
    m_cropFrame->show();
    if (pictureLabel != nullptr) {
        setGeometry(0, 0, pictureLabel->width(), pictureLabel->height());
    }
    connect(m_cropFrame, &CutImg::mouseRelease, this, &ShowPhotoDialog::onMouseReleased);
}

void ShowPhotoDialog::SetEllipse(bool ellipse)
{
    m_ellipse = ellipse;
    update();
}

void ShowPhotoDialog::SetShowGuides(bool show)
{
    m_cropFrame->SetShowGuides(show);
}

void ShowPhotoDialog::SetKeepSquare(bool square)
{
    m_keepSquare = square;
    m_cropFrame->SetKeepSquare(square);
}

void ShowPhotoDialog::SetMaskColor(const QColor& colour, double opacity)
{
    m_maskBrush = QBrush(colour);
    m_maskOpacity = opacity;
    update();
}

void ShowPhotoDialog::SetAreaSize(int width, int height)
{
    m_areaWidth = width;
    m_areaHeight = height;
    resize(width, height);
    PlaceCropFrame(width, height);
    update();
}

void ShowPhotoDialog::PlaceCropFrame(int width, int height)
{
    if (!m_keepSquare) {
        m_cropFrame->setGeometry(0, 0, width, height);
        return;
    }
    // The side comes from the width ratio alone, so the frame stays square. Ratios 0.1, 0.2 and
    // 0.5 on a 300 x 200 area give a 150-pixel square at (30, 40).
    const int side = static_cast<int>(m_widthRatio * width);
    m_cropFrame->setGeometry(static_cast<int>(m_xRatio * width), static_cast<int>(m_yRatio * height), side, side);
}

void ShowPhotoDialog::ResetCropFrame()
{
    if (m_keepSquare) {
        // A 300 x 200 area gives c = 190 at (55, 5). An area with a side of 10 or less gives an
        // empty frame.
        int c = std::min(m_areaWidth, m_areaHeight);
        c = c > 10 ? c - 10 : 0;
        m_cropFrame->setGeometry((m_areaWidth - c) / 2, (m_areaHeight - c) / 2, c, c);
    }
    UpdateRatios();
}

void ShowPhotoDialog::UpdateRatios()
{
    // An empty overlay keeps the old ratios rather than dividing by nothing.
    if (width() <= 0 || height() <= 0) {
        return;
    }
    const QRect g = m_cropFrame->geometry();
    m_xRatio = static_cast<float>(g.x()) / width();
    m_yRatio = static_cast<float>(g.y()) / height();
    m_widthRatio = static_cast<float>(g.width()) / width();
}

QRect ShowPhotoDialog::CropGeometry() const
{
    return m_cropFrame->geometry();
}

CutImg* ShowPhotoDialog::CropFrame() const
{
    return m_cropFrame;
}

void ShowPhotoDialog::onMouseReleased()
{
    // Listeners receive the signal before the ratios are updated to the frame's new place.
    emit mouseRelease();
    UpdateRatios();
}

void ShowPhotoDialog::paintEvent(QPaintEvent*)
{
    const QRect frame = m_cropFrame->geometry();
    QRegion region(rect());
    region -= QRegion(frame, m_ellipse ? QRegion::Ellipse : QRegion::Rectangle);
    QPainter painter(this);
    painter.setOpacity(m_maskOpacity);
    painter.setClipRegion(region);
    painter.fillRect(rect(), m_maskBrush);
}

// A resize on its own leaves the crop frame where it is; only SetAreaSize moves it.
void ShowPhotoDialog::resizeEvent(QResizeEvent*) { }
