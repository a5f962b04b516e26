#pragma once

#include "UI_UserAvatar.h"

class QLabel;

// An avatar that shows "修改" over itself while the pointer is on it.
class UI_Updateable_Avatar final : public UI_UserAvatar
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UI_Updateable_Avatar)

public:
    UI_Updateable_Avatar(int width,
        int height,
        QWidget* parent,
        const QString& maskPicture,
        const QString& defaultPicture);

    QLabel* Overlay() const;

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QLabel* m_overlay = nullptr;
};
