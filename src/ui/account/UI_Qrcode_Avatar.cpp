/*
 * An avatar without mask or default picture; its click emits no signal.
 */
#include "UI_Qrcode_Avatar.h"

UI_Qrcode_Avatar::UI_Qrcode_Avatar(int width, int height, QWidget* parent)
    : UI_UserAvatar(width, height, parent, QString(), QString())
{
    setObjectName(QStringLiteral("qrcodeAvatar"));
}

void UI_Qrcode_Avatar::Slot_clicked_head_pic() { }
