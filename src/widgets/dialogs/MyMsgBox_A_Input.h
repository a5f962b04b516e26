#pragma once

#include "MyMsgBox_A.h"

class FormMyDialog_LineEdit_C;

// The overlay box asking for a name of 4 to 18 characters (CJK ideographs, Latin letters,
// digits and "_"). OK closes the box only once the name is acceptable.
class MyMsgBox_A_Input : public MyMsgBox_A
{
    Q_OBJECT
public:
    MyMsgBox_A_Input(int width, int height, QWidget* parent);

    // The typed name, simplified (outer blanks dropped, inner runs made one blank).
    QString GetInputText() const;

protected:
    bool CanAccept() const override;

private:
    FormMyDialog_LineEdit_C* m_input = nullptr;
};
