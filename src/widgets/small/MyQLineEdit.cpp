/*
 * Overlays a grey hint label at a fixed spot in the field's left part. Only focus changes show or
 * hide it, so text set by the program leaves the label as it is.
 */
#include "MyQLineEdit.h"

#include <QLabel>

MyQLineEdit::MyQLineEdit(QWidget* parent)
    : QLineEdit(parent)
    , m_placeholder(new QLabel(this))
{
    m_placeholder->setObjectName(QStringLiteral("placeholderLabel"));
    m_placeholder->setStyleSheet(QStringLiteral("color:rgb(92,92,92)"));
    m_placeholder->setText(QStringLiteral("请输入想搜索的文字"));
    m_placeholder->setGeometry(10, 1, 120, 22);
}

MyQLineEdit::~MyQLineEdit() = default;

void MyQLineEdit::SetPlaceholderText(const QString& text)
{
    m_placeholder->setText(text);
}

void MyQLineEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    m_placeholder->hide();
}

void MyQLineEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    if (text().isEmpty()) {
        m_placeholder->show();
    }
}
