#pragma once

#include "MyMsgBox_A.h"

class QRadioButton;

// The overlay box asking for one of two options, "对内" (chosen at first) or "公开".
class MyMsgBox_A_Radio : public MyMsgBox_A
{
    Q_OBJECT
public:
    MyMsgBox_A_Radio(int width, int height, QWidget* parent);

    // The text of the chosen option.
    QString GetCheckedText() const;

public slots:
    void Slot_radioButtonPrivate_clicked(bool checked);
    void Slot_radioButtonPublic_clicked(bool checked);

private:
    QRadioButton* m_private = nullptr;
    QRadioButton* m_public = nullptr;
};
