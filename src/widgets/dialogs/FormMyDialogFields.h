#pragma once

#include <QComboBox>
#include <QLineEdit>

// The styled field widgets of the dialog forms: three drop-down lists and three line edits,
// each of a fixed size with one style sheet. They add nothing else to their Qt base.

class FormMyDialog_ComboBox : public QComboBox
{
    Q_OBJECT
public:
    FormMyDialog_ComboBox(int width, int height, QWidget* parent);
};

class FormMyDialog_ComboBox_B : public QComboBox
{
    Q_OBJECT
public:
    FormMyDialog_ComboBox_B(int width, int height, QWidget* parent);
};

class FormMyDialog_ComboBox_C : public QComboBox
{
    Q_OBJECT
public:
    FormMyDialog_ComboBox_C(int width, int height, QWidget* parent);
};

class FormMyDialog_LineEdit : public QLineEdit
{
    Q_OBJECT
public:
    FormMyDialog_LineEdit(int width, int height, QWidget* parent);
};

class FormMyDialog_LineEditB : public QLineEdit
{
    Q_OBJECT
public:
    FormMyDialog_LineEditB(int width, int height, QWidget* parent);
};

class FormMyDialog_LineEdit_C : public QLineEdit
{
    Q_OBJECT
public:
    FormMyDialog_LineEdit_C(int width, int height, QWidget* parent);
};
