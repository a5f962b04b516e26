#pragma once

#include "MyQLineEdit_B.h"

// MyQLineEdit_B with an icon drawn inside the field (the input fields of the login
// screens). Owns the icon widget.
class MyQLineEdit_C : public MyQLineEdit_B
{
    Q_OBJECT

public:
    explicit MyQLineEdit_C(QWidget* parent = nullptr);
    ~MyQLineEdit_C() override;
    Q_DISABLE_COPY_MOVE(MyQLineEdit_C)

    // The picture becomes the icon widget's background; the rectangle is inside the field.
    void SetIcon(const QString& picturePath, const QRect& geometry);

private:
    QWidget* m_icon = nullptr;
};
