/*
 * Builds the picture chooser's preview panel at fixed places and shows a picture repeated 3 x 3 in
 * a label. ShowTiledPreview is static and works on any label. ShowPicture passes it the panel's
 * own 315 x 315 label, with enlarging and fitting inside turned on and cropping and label resizing
 * turned off.
 */
#include "SelectUploadPic_PreviewWidget.h"

#include <algorithm>

#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include "WidgetHelpers.h"

SelectUploadPic_PreviewWidget::SelectUploadPic_PreviewWidget(QWidget* owner)
    : QWidget(owner)
{
    setObjectName(QStringLiteral("tiledPreview"));
    setFixedSize(395, 496);
    m_titleLabel = new QLabel(QStringLiteral("预览:"), this);
    m_titleLabel->setStyleSheet(QStringLiteral("color:rgb(103,103,103);font:18px;"));
    m_titleLabel->move(0, 85);
    m_previewLabel = new QLabel(this);
    m_previewLabel->setObjectName(QStringLiteral("tiledPreviewLabel"));
    m_previewLabel->setGeometry(0, 150, 315, 315);
    m_separator = new QWidget(this);
    m_separator->setGeometry(0, 120, 372, 1);
    SetWidgetColor(m_separator, 228, 235, 241, 0);
}

void SelectUploadPic_PreviewWidget::ShowTiledPreview(QLabel* label,
    int width,
    int height,
    const QPixmap& picture,
    bool fit,
    bool enlarge,
    bool fitInside,
    bool crop)
{
    // A null picture or an empty box leaves the label blank rather than dividing by a zero size.
    if (picture.isNull() || width <= 0 || height <= 0) {
        label->clear();
        return;
    }
    const int w = picture.width();
    const int h = picture.height();
    QPixmap tiled(3 * w, 3 * h);
    tiled.fill(Qt::transparent);
    {
        QPainter painter(&tiled);
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column) {
                painter.drawPixmap(column * w, row * h, picture);
            }
        }
    }
    // The ratios compare the picture with the box on each axis. If the picture is too big on
    // either axis, fitInside takes the larger ratio so both sides fit, and otherwise the smaller.
    // If it is small enough and enlarge is set, the larger ratio (at most 1) grows it just until
    // one side fills the box.
    const double l = static_cast<double>(h) / height;
    const double m = static_cast<double>(w) / width;
    double factor = 1;
    if (h > height || w > width) {
        factor = fitInside ? std::max(l, m) : std::min(l, m);
    } else if (enlarge) {
        factor = std::max(l, m);
    }
    // The tiles are scaled to the size one picture would get, so each tile is a third of it. A 140
    // x 140 crop in the 315 label gets factor 140/315 and shows nine 105-pixel tiles.
    QPixmap shown = tiled.scaled(std::max(1, static_cast<int>(w / factor)),
        std::max(1, static_cast<int>(h / factor)),
        Qt::KeepAspectRatio,
        Qt::SmoothTransformation);
    // Crop keeps the centre of whatever sticks out of the box.
    if (crop && (shown.width() > width || shown.height() > height)) {
        shown = shown.copy(std::max(0, (shown.width() - width) / 2),
            std::max(0, (shown.height() - height) / 2),
            std::min(width, shown.width()),
            std::min(height, shown.height()));
    }
    label->setPixmap(shown);
    if (fit) {
        label->setFixedSize(shown.size());
    }
}

void SelectUploadPic_PreviewWidget::ShowPicture(const QPixmap& picture)
{
    ShowTiledPreview(
        m_previewLabel, m_previewLabel->width(), m_previewLabel->height(), picture, false, true, true, false);
}

QLabel* SelectUploadPic_PreviewWidget::PreviewLabel() const
{
    return m_previewLabel;
}
