#pragma once

#include <QMap>
#include <QString>

#include "MyButtonAlphaBack.h"

class QMouseEvent;
class QTimerEvent;

// A style-sheet button with two looks (normal and active) and a 60-second cool-down that
// counts down on its caption ("%1s后重新获取", then "获取验证码"). While it is not clickable a
// press does nothing. The pages of the login window use it as a note and as the hint button.
// GUI thread only.
class UI_SendVerifyCodeButton final : public MyButtonAlphaBack
{
    Q_OBJECT

public:
    static constexpr int COOL_DOWN_SECONDS = 60;

    explicit UI_SendVerifyCodeButton(QWidget* parent = nullptr);
    ~UI_SendVerifyCodeButton() override;
    Q_DISABLE_COPY_MOVE(UI_SendVerifyCodeButton)

    // The normal hover, normal and caption styles, then the active ones; the normal look is
    // applied.
    void SetStyles(const QString& enterStyle,
        const QString& leaveStyle,
        const QString& textStyle,
        const QString& enterStyleNew,
        const QString& leaveStyleNew,
        const QString& textStyleCoolDown);
    void SetActive(bool active);
    void StopCoolDown();
    void SetClickable(bool clickable);
    bool IsClickable() const;
    bool IsCoolingDown() const;
    // The tick of the cool-down, 1000 ms unless a test shortens it.
    void SetTickIntervalMs(int milliseconds);

public slots:
    // Starts the cool-down unless one runs.
    void Slot_start_cool_down();

protected:
    void timerEvent(QTimerEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_clickable = true;
    QMap<QString, QString> m_styles;
    int m_timerId = 0;
    int m_countdown = COOL_DOWN_SECONDS;
    int m_tickIntervalMs = 1000;
};
