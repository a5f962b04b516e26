#pragma once

#include <QLineEdit>

class QLabel;

// A line edit with a grey hint label laid over its left part: hidden while the field has
// the focus, shown again when the focus leaves an empty field. Owns the hint label.
class MyQLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit MyQLineEdit(QWidget* parent = nullptr);
    ~MyQLineEdit() override;
    Q_DISABLE_COPY_MOVE(MyQLineEdit)

    void SetPlaceholderText(const QString& text);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QLabel* m_placeholder = nullptr;
};
