/*
 * Puts a name field in the place of the overlay's second text line and hides that label. OK is
 * gated through the CanAccept override, which asks the field's validator whether the text is
 * acceptable.
 */
#include "MyMsgBox_A_Input.h"

#include <QGridLayout>
#include <QLabel>
#include <QRegExp>
#include <QRegExpValidator>

#include "FormMyDialogFields.h"

MyMsgBox_A_Input::MyMsgBox_A_Input(int width, int height, QWidget* parent)
    : MyMsgBox_A(width, height, parent)
{
    m_input = new FormMyDialog_LineEdit_C(208, 30, this);
    m_input->setObjectName(QStringLiteral("nameLineEdit"));
    // The maximum length matches the pattern's upper bound of 18, so the field never holds more
    // than the validator could accept.
    m_input->setMaxLength(18);
    m_input->setValidator(new QRegExpValidator(
        QRegExp(QStringLiteral("[\u4e00-\u9fa5_a-zA-Z0-9_]{4,18}"), Qt::CaseSensitive), m_input));
    m_input->setPlaceholderText(QStringLiteral("  (中英文数字4-18位)"));
    m_contentLayout->addWidget(m_input, 4, 1, 1, 3, Qt::AlignCenter);
    m_secondLabel->hide();
}

QString MyMsgBox_A_Input::GetInputText() const
{
    return m_input->text().simplified();
}

bool MyMsgBox_A_Input::CanAccept() const
{
    // Example: with 3 characters typed the validator reports the input as intermediate, so this
    // returns false and OK leaves the box open.
    return m_input->hasAcceptableInput();
}
