/*
 * Adds a plain QWidget child as the icon; the .QWidget selector puts the background picture on
 * that widget only, not on QWidget subclasses.
 */
#include "MyQLineEdit_C.h"

#include <QRect>

MyQLineEdit_C::MyQLineEdit_C(QWidget* parent)
    : MyQLineEdit_B(parent)
    , m_icon(new QWidget(this))
{
    m_icon->setObjectName(QStringLiteral("iconWidget"));
}

MyQLineEdit_C::~MyQLineEdit_C() = default;

void MyQLineEdit_C::SetIcon(const QString& picturePath, const QRect& geometry)
{
    m_icon->setStyleSheet(QStringLiteral(".QWidget{background-image: url(%1);}").arg(picturePath));
    m_icon->setGeometry(geometry);
}
