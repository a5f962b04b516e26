#pragma once

#include "UI_UserAvatar.h"

// An avatar picture without mask or default picture whose click does nothing.
class UI_Qrcode_Avatar final : public UI_UserAvatar
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UI_Qrcode_Avatar)

public:
    UI_Qrcode_Avatar(int width, int height, QWidget* parent = nullptr);

public slots:
    void Slot_clicked_head_pic() override;
};
