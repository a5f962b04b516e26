/*
 * Keeps a hint label over the field, shown only while the field is empty and unfocused. Focus
 * events hide or restore it, and every text change, typed or set by the program, recomputes its
 * visibility before the text is re-emitted.
 */
#include "MyQLineEdit_B.h"

#include <QLabel>
#include <QRect>

MyQLineEdit_B::MyQLineEdit_B(QWidget* parent)
    : QLineEdit(parent)
    , m_placeholder(new QLabel(this))
{
    m_placeholder->setObjectName(QStringLiteral("placeholderLabel"));
    m_placeholder->setStyleSheet(QStringLiteral("color:rgb(92,92,92)"));
    m_placeholder->setText(QStringLiteral("请输入想搜索的文字"));
    // The label has no geometry until SetPlaceholder gives it one.
    connect(this, &QLineEdit::textChanged, this, &MyQLineEdit_B::slot_this_txt_changed);
}

MyQLineEdit_B::~MyQLineEdit_B() = default;

void MyQLineEdit_B::SetPlaceholderText(const QString& text)
{
    m_placeholder->setText(text);
}

void MyQLineEdit_B::SetPlaceholder(const QString& text, const QString& styleSheet, const QRect& geometry)
{
    m_placeholder->setStyleSheet(styleSheet);
    m_placeholder->setText(text);
    m_placeholder->setGeometry(geometry);
}

void MyQLineEdit_B::slot_this_txt_changed(const QString& text)
{
    // Checks the focus too, so clearing the text while typing keeps the hint hidden.
    m_placeholder->setVisible(text.isEmpty() && !hasFocus());
    emit signal_this_txt_changed(text);
}

void MyQLineEdit_B::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    m_placeholder->hide();
}

void MyQLineEdit_B::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    if (text().isEmpty()) {
        m_placeholder->show();
    }
}
