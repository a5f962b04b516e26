/*
 * A frameless panel, created hidden and fixed at 220 x 120, whose single grid cell holds a label
 * with one picture over a background pixmap.
 */
#include "C_RightMsg.h"

#include <QGridLayout>
#include <QLabel>
#include <QPixmap>

#include "WidgetHelpers.h"

C_RightMsg::C_RightMsg(QWidget* parent, int)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("pictureMessage"));
    setWindowFlags(Qt::CustomizeWindowHint | Qt::FramelessWindowHint);
    hide();
    setAutoFillBackground(true);
    SetWidgetBackgroundPixmap(this, QPixmap(QStringLiteral(":/images/sys_bg_null.png")));
    m_pictureLabel = new QLabel();
    m_pictureLabel->setObjectName(QStringLiteral("pictureMessageLabel"));
    m_pictureLabel->setPixmap(QPixmap(QStringLiteral(":/images/sys_RightMsg.png")));
    m_layout = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_layout);
    m_layout->setColumnStretch(0, 1);
    m_layout->setRowStretch(0, 1);
    m_layout->addWidget(m_pictureLabel, 0, 0);
    setFixedSize(220, 120);
}

void C_RightMsg::ShowPicture(bool show)
{
    // Only the label's visibility changes; the panel itself stays shown or hidden as it was, with
    // its background still drawn.
    m_pictureLabel->setVisible(show);
}
