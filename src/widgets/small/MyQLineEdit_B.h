#pragma once

#include <QLineEdit>

class QLabel;
class QRect;

// A line edit with a grey hint label that the owner places: hidden while the field has
// the focus or holds text, shown when it is empty and unfocused, also after the program
// clears it. Re-emits every text change. Owns the hint label.
class MyQLineEdit_B : public QLineEdit
{
    Q_OBJECT

public:
    explicit MyQLineEdit_B(QWidget* parent = nullptr);
    ~MyQLineEdit_B() override;
    Q_DISABLE_COPY_MOVE(MyQLineEdit_B)

    void SetPlaceholderText(const QString& text);
    // Style sheet first, then the text, then the position inside the field.
    void SetPlaceholder(const QString& text, const QString& styleSheet, const QRect& geometry);

signals:
    void signal_this_txt_changed(const QString& text);

public slots:
    void slot_this_txt_changed(const QString& text);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QLabel* m_placeholder = nullptr;
};
