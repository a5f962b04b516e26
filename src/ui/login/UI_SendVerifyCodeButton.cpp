/*
 * Keeps six style sheets by name and switches the button between the normal pair and the active
 * pair. Slot_start_cool_down starts a timer. Each tick shows the seconds left and blocks presses.
 * The tick after the one showing 1s stops the timer, allows presses again, applies the active look
 * and puts back the fetch caption.
 */
#include "UI_SendVerifyCodeButton.h"

#include <QDebug>
#include <QTimerEvent>

UI_SendVerifyCodeButton::UI_SendVerifyCodeButton(QWidget* parent)
    : MyButtonAlphaBack(parent, 1, false)
{
}

UI_SendVerifyCodeButton::~UI_SendVerifyCodeButton() = default;

void UI_SendVerifyCodeButton::SetStyles(const QString& enterStyle,
    const QString& leaveStyle,
    const QString& textStyle,
    const QString& enterStyleNew,
    const QString& leaveStyleNew,
    const QString& textStyleCoolDown)
{
    m_styles.insert(QStringLiteral("enter_style"), enterStyle);
    m_styles.insert(QStringLiteral("leave_style"), leaveStyle);
    m_styles.insert(QStringLiteral("txt_style"), textStyle);
    m_styles.insert(QStringLiteral("enter_style_new"), enterStyleNew);
    m_styles.insert(QStringLiteral("leave_style_new"), leaveStyleNew);
    m_styles.insert(QStringLiteral("txt_style_cool_down"), textStyleCoolDown);
    // Qualified because this SetStyles hides the base's; only the normal pair is applied now.
    MyButtonAlphaBack::SetStyles(enterStyle, leaveStyle);
    SetTextStyle(textStyle);
}

// Before SetStyles the map is empty, and value() yields empty sheets.
void UI_SendVerifyCodeButton::SetActive(bool active)
{
    if (active) {
        MyButtonAlphaBack::SetStyles(
            m_styles.value(QStringLiteral("enter_style_new")), m_styles.value(QStringLiteral("leave_style_new")));
        SetTextStyle(m_styles.value(QStringLiteral("txt_style_cool_down")));
    } else {
        MyButtonAlphaBack::SetStyles(
            m_styles.value(QStringLiteral("enter_style")), m_styles.value(QStringLiteral("leave_style")));
        SetTextStyle(m_styles.value(QStringLiteral("txt_style")));
    }
}

void UI_SendVerifyCodeButton::StopCoolDown()
{
    if (m_timerId != 0) {
        killTimer(m_timerId);
    }
    m_timerId = 0;
}

void UI_SendVerifyCodeButton::SetClickable(bool clickable)
{
    m_clickable = clickable;
}

bool UI_SendVerifyCodeButton::IsClickable() const
{
    return m_clickable;
}

bool UI_SendVerifyCodeButton::IsCoolingDown() const
{
    return m_timerId != 0;
}

void UI_SendVerifyCodeButton::SetTickIntervalMs(int milliseconds)
{
    m_tickIntervalMs = milliseconds;
}

void UI_SendVerifyCodeButton::Slot_start_cool_down()
{
    // A start while counting is ignored, so the count is not reset.
    if (m_timerId != 0) {
        return;
    }
    m_countdown = COOL_DOWN_SECONDS;
    m_timerId = startTimer(m_tickIntervalMs, Qt::CoarseTimer);
}

void UI_SendVerifyCodeButton::timerEvent(QTimerEvent* event)
{
    // Ticks of any other timer go to the base class.
    if (event->timerId() != m_timerId || m_timerId == 0) {
        MyButtonAlphaBack::timerEvent(event);
        return;
    }
    // With 60 seconds, the ticks show 60s down to 1s, and the 61st tick, at 0, ends the cool-down;
    // presses stay allowed until the first tick, one interval after the start.
    if (m_countdown < 1) {
        StopCoolDown();
        m_clickable = true;
        SetActive(true);
        SetText(QStringLiteral("获取验证码"));
    } else {
        m_clickable = false;
        SetActive(false);
        SetText(QStringLiteral("%1s后重新获取").arg(m_countdown));
    }
    --m_countdown;
}

void UI_SendVerifyCodeButton::mousePressEvent(QMouseEvent* event)
{
    // Press and release are both dropped, so no click completes while the button is blocked.
    if (!m_clickable) {
        qDebug() << "UI_SendVerifyCodeButton::mousePressEvent-NOT";
        return;
    }
    MyButtonAlphaBack::mousePressEvent(event);
}

void UI_SendVerifyCodeButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_clickable) {
        return;
    }
    MyButtonAlphaBack::mouseReleaseEvent(event);
}
