/*
 * Shows the avatar crop as round 46 x 46 and 80 x 80 previews on two flat buttons. ShowPreview
 * builds each size with MakeMaskedPicture, sets it as that button's icon and keeps it for the
 * Preview46 and Preview80 getters. paintEvent only draws the caption texts beside the buttons.
 */
#include "PreviewWidget.h"

#include <QImage>
#include <QPainter>
#include <QPushButton>

namespace {

QPushButton* RoundButton(QWidget* parent, const char* name, int side, int x, int y)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(x, y, side, side);
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    // A radius of half the side makes the bordered button a circle: 23 px for the 46 px button.
    button->setStyleSheet(QStringLiteral("QPushButton {border:2px solid gray; border-radius:%1px}").arg(side / 2));
    return button;
}

} // namespace

PreviewWidget::PreviewWidget(QWidget* owner)
    : QWidget(owner)
{
    setObjectName(QStringLiteral("avatarPreview"));
    m_button46 = RoundButton(this, "avatarPreview46", 46, 20, 35);
    m_button80 = RoundButton(this, "avatarPreview80", 80, 10, 135);
}

void PreviewWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(QColor(23, 23, 23));
    // The caption texts are placed at fixed y positions to line up with the buttons at y 35 and
    // 135.
    painter.drawText(10, 30, QStringLiteral("预览："));
    painter.drawText(10, 100, QStringLiteral("46 * 46"));
    painter.drawText(10, 250, QStringLiteral("80 * 80"));
}

void PreviewWidget::ShowPreview(const QPixmap& picture)
{
    // The 80 and 46 pictures are each built from the same source picture, not one from the other.
    MakeMaskedPicture(picture, &m_picture80, QSize(80, 80));
    m_button80->setIcon(QIcon(m_picture80));
    m_button80->setIconSize(QSize(80, 80));
    MakeMaskedPicture(picture, &m_picture46, QSize(46, 46));
    m_button46->setIcon(QIcon(m_picture46));
    m_button46->setIconSize(QSize(46, 46));
}

void PreviewWidget::MakeMaskedPicture(const QPixmap& source, QPixmap* out, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    // Source mode writes transparent pixels outright, clearing the uninitialised image memory.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(image.rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawPixmap(0, 0, QPixmap(QStringLiteral(":images/control_common/defult_mask.png")).scaled(size));
    // SourceOut keeps the source only where the mask drawn so far is transparent and removes the
    // mask itself, so mask-opaque areas end up transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOut);
    // A null source leaves a fully transparent picture.
    if (!source.isNull()) {
        painter.drawPixmap(0, 0, source.scaled(size));
    }
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
    // The painter is ended before the image is converted, so all drawing is in the pixels taken.
    painter.end();
    *out = QPixmap::fromImage(image);
}

QPixmap PreviewWidget::Preview80() const
{
    return m_picture80;
}

QPixmap PreviewWidget::Preview46() const
{
    return m_picture46;
}
