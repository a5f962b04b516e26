/*
 * An avatar that lays a dimmed "修改" label, the avatar's own size, over itself while the pointer is
 * on it. The label starts hidden, and each enter or leave shows or hides it after the base class
 * has had the event.
 */
#include "UI_Updateable_Avatar.h"

#include <QGridLayout>
#include <QLabel>

#include "My_button.h"

UI_Updateable_Avatar::UI_Updateable_Avatar(int width,
    int height,
    QWidget* parent,
    const QString& maskPicture,
    const QString& defaultPicture)
    : UI_UserAvatar(width, height, parent, maskPicture, defaultPicture)
{
    setObjectName(QStringLiteral("updateableAvatar"));
    setCursor(Qt::PointingHandCursor);
    m_overlay = new QLabel(QStringLiteral("修改"), this);
    m_overlay->setObjectName(QStringLiteral("avatarChangeOverlay"));
    m_overlay->setAlignment(Qt::AlignCenter);
    m_overlay->setFixedSize(width, height);
    m_overlay->move(0, 0);
    m_overlay->setStyleSheet(
        QStringLiteral(".QLabel{background-color:rgba(3,3,3,100);color:rgb(253,253,253);font:16px;}"));
    m_overlay->hide();
    Layout()->addWidget(m_overlay, 0, 0, Qt::AlignCenter);
    // The mask button goes above the overlay, so clicks still reach it.
    MaskButton()->raise();
}

QLabel* UI_Updateable_Avatar::Overlay() const
{
    return m_overlay;
}

void UI_Updateable_Avatar::enterEvent(QEvent* event)
{
    UI_UserAvatar::enterEvent(event);
    m_overlay->show();
}

void UI_Updateable_Avatar::leaveEvent(QEvent* event)
{
    UI_UserAvatar::leaveEvent(event);
    m_overlay->hide();
}
