/*
 * Adds two radio buttons to the overlay at fixed dialog coordinates and keeps them opposite by
 * hand: each click slot sets the other button to the reverse of the clicked one's state.
 * GetCheckedText returns the private button's text while it is checked, and the public one's
 * otherwise.
 */
#include "MyMsgBox_A_Radio.h"

#include <QRadioButton>

MyMsgBox_A_Radio::MyMsgBox_A_Radio(int width, int height, QWidget* parent)
    : MyMsgBox_A(width, height, parent)
{
    m_private = new QRadioButton(QStringLiteral("对内"), this);
    m_private->setObjectName(QStringLiteral("privateRadioButton"));
    m_private->setChecked(true);
    // These coordinates are on the whole overlay (this), not on the white box's content widget.
    m_private->move(454, 385);
    m_private->raise();
    m_public = new QRadioButton(QStringLiteral("公开"), this);
    m_public->setObjectName(QStringLiteral("publicRadioButton"));
    m_public->move(569, 385);
    m_public->raise();
    connect(m_private, &QRadioButton::clicked, this, &MyMsgBox_A_Radio::Slot_radioButtonPrivate_clicked);
    connect(m_public, &QRadioButton::clicked, this, &MyMsgBox_A_Radio::Slot_radioButtonPublic_clicked);
}

QString MyMsgBox_A_Radio::GetCheckedText() const
{
    return m_private->isChecked() ? m_private->text() : m_public->text();
}

void MyMsgBox_A_Radio::Slot_radioButtonPrivate_clicked(bool checked)
{
    // The clicked state is mirrored onto the other button, so exactly one stays checked.
    m_public->setChecked(!checked);
}

void MyMsgBox_A_Radio::Slot_radioButtonPublic_clicked(bool checked)
{
    m_private->setChecked(!checked);
}
