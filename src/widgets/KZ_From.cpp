/*
 * A frameless modal dialog frame: a title bar row above a grid of edge pictures around a
 * transparent content widget, with a rounded mask. For kind 2 a timer-driven value grows toward or
 * shrinks from m_target, emitting changeform on each step so the owner can resize; m_close starts
 * the shrink for kinds other than 1 and closes the window outright for kind 1.
 */
#include "KZ_From.h"

#include <QBitmap>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QtDebug>

#include "My_button.h"
#include "QDialogtopbar.h"
#include "WidgetHelpers.h"

namespace {

// The window's shape: its rectangle with corners rounded by 4 pixels.
QBitmap RoundedMask(int width, int height)
{
    // Pixels left in color0 fall outside the window; only the rounded rectangle painted in color1
    // stays visible.
    QBitmap mask(width, height);
    mask.fill(Qt::color0);
    QPainter painter(&mask);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    painter.drawRoundedRect(QRect(0, 0, width, height), 4, 4);
    return mask;
}

} // namespace

KZ_From::KZ_From(int width, int height, QWidget* owner, int kind)
    : QWidget(owner)
    , m_kind(kind)
{
    const QPixmap background(QStringLiteral(":/images/chitchat/sys_login_bg.png"));
    setMask(background.mask());
    QPalette palette;
    palette.setBrush(QPalette::Window, QBrush(background));
    setPalette(palette);
    setAttribute(Qt::WA_ShowModal);

    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("contentWidget"));
    SetSize(width, height);
    setAutoFillBackground(true);
    setWindowTitle(QStringLiteral("Tavrin"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);

    // Row 0 holds the title bar (at least 23 pixels); row 1 takes all remaining height for the
    // framed body.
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

    m_titleBar = new QDialogtopbar(this, kind);
    m_titleBar->setFixedSize(width, 30);
    m_titleRow->addWidget(m_titleBar);

    // Three columns, the outer two at least 6 pixels for the side edges, and a 15-pixel bottom
    // row; the content sits in the stretching middle cell.
    m_frameLayout = new QGridLayout;
    SetGridLayoutNoSpacing(m_frameLayout);
    m_frameLayout->setRowStretch(0, 1);
    m_frameLayout->setRowMinimumHeight(1, 15);
    m_frameLayout->setColumnMinimumWidth(0, 6);
    m_frameLayout->setColumnStretch(1, 1);
    m_frameLayout->setColumnMinimumWidth(2, 6);

    const auto piece = [](const char* picture) {
        auto* label = new QLabel;
        label->setStyleSheet(QStringLiteral("background-image:url(%1)").arg(QLatin1String(picture)));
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
    // A transparent window colour lets the dialog's background picture show through the content
    // area.
    QPalette transparent;
    transparent.setColor(QPalette::Window, Qt::transparent);
    m_content->setPalette(transparent);
    m_content->setAutoFillBackground(true);

    m_animationTimer = new QTimer(this);
    m_animationTimer->setInterval(STEP_INTERVAL_MS);
    connect(m_animationTimer, &QTimer::timeout, this, &KZ_From::AnimationStep);

    if (kind == 2) {
        // The owner's slot is known only by its name.
        if (owner && owner->metaObject()->indexOfSlot("m_FTPlistREF()") >= 0) {
            connect(this, &KZ_From::changeform, owner, [owner] { QMetaObject::invokeMethod(owner, "m_FTPlistREF"); });
        } else {
            qWarning() << "@KZ_From::KZ_From#the owner has no slot m_FTPlistREF()";
        }
        connect(m_titleBar->GetButton(2), &My_button::clicked, this, &KZ_From::showA);
        connect(m_titleBar->GetButton(3), &My_button::clicked, this, &KZ_From::showB);
    }
}

KZ_From::~KZ_From()
{
    qDebug("KZ_From析构");
}

void KZ_From::SetSize(int width, int height)
{
    setFixedSize(width, height);
    setMask(RoundedMask(width, height));
    if (m_titleBar) {
        m_titleBar->setFixedSize(width, 23);
    }
}

void KZ_From::SetTitle(const QString& title)
{
    m_titleBar->SetTitle(title);
}

void KZ_From::SetOpening(bool opening)
{
    m_opening = opening;
}

void KZ_From::m_close()
{
    if (m_kind == 1) {
        close();
        return;
    }
    // ToggleAnimation flips this to false, so the value starts shrinking toward 0.
    m_opening = true;
    ToggleAnimation();
}

void KZ_From::deletes(long /*id*/) {}

void KZ_From::showA() {}

void KZ_From::showB() {}

void KZ_From::ToggleAnimation()
{
    m_opening = !m_opening;
    // A running timer is left alone: flipping m_opening is enough to reverse the current
    // animation.
    if (!m_running) {
        m_running = true;
        m_animationTimer->start();
    }
}

void KZ_From::AnimationStep()
{
    // Stops once opening has reached m_target or closing has fallen below 1.
    if ((m_opening && m_value >= m_target) || (!m_opening && m_value < 1)) {
        m_animationTimer->stop();
        m_running = false;
        return;
    }
    if (m_opening) {
        // Each step covers a twentieth of the remaining distance plus 4, so it slows near the end
        // without stalling: from 0 toward 200 the value goes 14, then 27.
        m_value = qMin(m_target, m_value + (m_target - m_value) / 20 + 4);
    } else {
        // Shrinks by a twentieth of the value plus 4, floored at 0: 200 becomes 186.
        m_value = qMax(0, m_value - m_value / 20 - 4);
    }
    emit changeform();
}
