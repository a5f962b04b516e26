/*
 * Builds a masked, modal, frameless pop-up and drives its open and close animation.
 * ToggleAnimation flips the direction and starts the timer when idle. AnimationStep moves m_value
 * by one eased step per tick and emits changeform. m_close either closes at once (kind 1) or runs
 * the animation towards 0.
 */
#include "KZ_From.h"

#include <QBitmap>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <QtDebug>

#include "KZ_From_p.h"
#include "My_button.h"
#include "QDialogtopbar.h"

KZ_From::KZ_From(int width, int height, QWidget* owner, int kind)
    : QWidget(owner)
    , m_kind(kind)
{
    const QPixmap background(QStringLiteral(":/images/chitchat/sys_login_bg.png"));
    // This background mask is replaced by the rounded mask that SetSize sets below.
    setMask(background.mask());
    QPalette palette;
    palette.setBrush(QPalette::Window, QBrush(background));
    setPalette(palette);
    setAttribute(Qt::WA_ShowModal);

    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("contentWidget"));
    // m_titleBar is still null at this point, so this call sets only the size and mask and skips
    // the title bar.
    SetSize(width, height);
    setAutoFillBackground(true);
    setWindowTitle(QStringLiteral("Tavrin"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);

    m_titleBar = new QDialogtopbar(this, kind);
    BuildPopupFrame(this, m_titleBar, m_content, width, [](QLabel* piece, const QString& picture) {
        piece->setStyleSheet(QStringLiteral("background-image:url(%1)").arg(picture));
    });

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
    setMask(RoundedWindowMask(width, height));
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
    // Setting true before the toggle makes the toggle always choose closing, whatever the
    // direction was.
    m_opening = true;
    ToggleAnimation();
}

void KZ_From::deletes(long /*id*/) {}

void KZ_From::showA() {}

void KZ_From::showB() {}

void KZ_From::ToggleAnimation()
{
    m_opening = !m_opening;
    if (!m_running) {
        m_running = true;
        m_animationTimer->start();
    }
}

void KZ_From::AnimationStep()
{
    // Stops once the target is reached while opening, or 0 while closing; the stopping tick emits
    // nothing.
    if ((m_opening && m_value >= m_target) || (!m_opening && m_value < 1)) {
        m_animationTimer->stop();
        m_running = false;
        return;
    }
    if (m_opening) {
        // Steps shrink as the value nears its end: opening from 0 towards 200 gives 14, then 27
        // (14 + 186/20 + 4), and closing from 200 gives 186. The clamps stop overshoot, so 3 - 0 -
        // 4 becomes 0.
        m_value = qMin(m_target, m_value + (m_target - m_value) / 20 + 4);
    } else {
        m_value = qMax(0, m_value - m_value / 20 - 4);
    }
    emit changeform();
}
