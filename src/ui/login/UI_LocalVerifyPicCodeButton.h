#pragma once

#include "GN_QLabel.h"

class C_LocalImageVerificationCode;
class Clickable_QLabel;
class QString;

// The picture-code box of the registration page: first the text "获取图片验证码"; a click
// draws a new code and shows its picture, and every further click draws another. It owns the
// text label and the picture. GUI thread only.
class UI_LocalVerifyPicCodeButton final : public GN_QLabel
{
    Q_OBJECT

public:
    // The parent comes from the layout the box is put into.
    explicit UI_LocalVerifyPicCodeButton(QWidget* parent = nullptr);
    ~UI_LocalVerifyPicCodeButton() override;
    Q_DISABLE_COPY_MOVE(UI_LocalVerifyPicCodeButton)

    // Whether text is the drawn code exactly.
    bool CheckCode(const QString& text);
    C_LocalImageVerificationCode* Picture() const;
    Clickable_QLabel* TextLabel() const;

public slots:
    // Draws a new code and shows it.
    void Slot_get_code_pic();
    // Back to the text, the picture hidden.
    void Slot_ClearUI();

private:
    Clickable_QLabel* m_text = nullptr;
    C_LocalImageVerificationCode* m_picture = nullptr;
};
