#pragma once

#include "C_TextButton.h"

// A text link that never underlines: enter and leave only emit mouseIn() and mouseOut()
// (the leave still cancels a click under way).
class C_TextButton_A : public C_TextButton
{
    Q_OBJECT

public:
    explicit C_TextButton_A(QWidget* parent = nullptr);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
};
