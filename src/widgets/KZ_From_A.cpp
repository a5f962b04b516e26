/*
 * The same frameless modal frame as KZ_From without the animation: a title bar row over a grid of
 * edge pictures around a transparent content widget, masked to a rectangle with corners rounded by
 * 4 pixels; m_close emits signalclose before closing.
 */
#include "KZ_From_A.h"

#include <QBitmap>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "QDialogtopbar_A.h"
#include "WidgetHelpers.h"

KZ_From_A::KZ_From_A(int width, int height, QWidget* owner)
    : QWidget(owner)
{
    SetWidgetBackgroundImage(this, QStringLiteral(":/images/sys_from_bg.png"), 0, false);
    setAttribute(Qt::WA_ShowModal);

    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("contentWidget"));
    SetSize(width, height);
    setAutoFillBackground(true);
    setWindowTitle(QStringLiteral("Tavrin"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);

    // Row 0 keeps at least 23 pixels for the title bar; row 1 stretches to hold the framed body.
    m_mainLayout = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_mainLayout);
    m_mainLayout->setRowMinimumHeight(0, 23);
    m_mainLayout->setRowStretch(1, 1);
    m_titleRow = new QHBoxLayout;
    m_bodyRow = new QHBoxLayout;
    SetBoxLayoutNoSpacing(m_titleRow);
    SetBoxLayoutNoSpacing(m_bodyRow);
    m_mainLayout->addLayout(m_titleRow, 0, 0);
    m_mainLayout->addLayout(m_bodyRow, 1, 0);

    m_titleBar = new QDialogtopbar_A(this);
    m_titleBar->setFixedSize(width, 30);
    m_titleRow->addWidget(m_titleBar);

    // Side columns of at least 6 pixels and a 15-pixel bottom row frame the stretching middle cell
    // where the content goes.
    m_frameLayout = new QGridLayout;
    SetGridLayoutNoSpacing(m_frameLayout);
    m_frameLayout->setRowStretch(0, 1);
    m_frameLayout->setRowMinimumHeight(1, 15);
    m_frameLayout->setColumnMinimumWidth(0, 6);
    m_frameLayout->setColumnStretch(1, 1);
    m_frameLayout->setColumnMinimumWidth(2, 6);

    const auto piece = [](const char* picture) {
        auto* label = new QLabel;
        SetWidgetBackgroundImage(label, QLatin1String(picture), 0, false);
        return label;
    };
    m_leftEdge = piece(":/images/login_middle_left.png");
    m_rightEdge = piece(":/images/login_middle_right.png");
    m_bottomLeft = piece(":/images/login_bottom_left.png");
    m_bottomEdge = piece(":/images/login_bottom_center.png");
    m_bottomRight = piece(":/images/login_bottom_right.png");
    for (QLabel* bottom : {m_bottomLeft, m_bottomEdge, m_bottomRight}) {
        bottom->setFixedHeight(15);
    }
    m_frameLayout->addWidget(m_leftEdge, 0, 0);
    m_frameLayout->addWidget(m_rightEdge, 0, 2);
    m_frameLayout->addWidget(m_bottomLeft, 1, 0);
    m_frameLayout->addWidget(m_bottomEdge, 1, 1);
    m_frameLayout->addWidget(m_bottomRight, 1, 2);
    m_bodyRow->addLayout(m_frameLayout);
    m_frameLayout->addWidget(m_content, 0, 1);
    // A transparent window colour lets the background picture show through the content area.
    QPalette transparent;
    transparent.setColor(QPalette::Window, Qt::transparent);
    m_content->setPalette(transparent);
    m_content->setAutoFillBackground(true);
}

void KZ_From_A::SetSize(int width, int height)
{
    setFixedSize(width, height);
    QBitmap mask(width, height);
    mask.fill(Qt::color0);
    // Pixels left in color0 fall outside the window; only the rounded rectangle painted in color1
    // stays visible.
    QPainter painter(&mask);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    painter.drawRoundedRect(QRect(0, 0, width, height), 4, 4);
    // The painter is ended so the bitmap is finished before it becomes the mask.
    painter.end();
    setMask(mask);
    // Skipped while the title bar is null; the constructor calls SetSize before it creates the
    // title bar.
    if (m_titleBar) {
        m_titleBar->setFixedSize(width, 35);
    }
}

void KZ_From_A::SetTitle(const QString& title)
{
    m_titleBar->SetTitle(title);
}

void KZ_From_A::m_close()
{
    // Listeners hear signalclose before the window closes.
    emit signalclose();
    close();
}
