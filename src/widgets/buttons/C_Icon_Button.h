#pragma once

#include <QPixmap>
#include <QPushButton>
#include <QWidget>

class QGridLayout;
class QLabel;

// An 18 x 18 icon and a text in a row that turns darker under the mouse. A press emits
// clicked() (the release does nothing). The owner is kept, not made the parent.
class C_Icon_Button : public QPushButton
{
    Q_OBJECT

public:
    C_Icon_Button(const QString& text, QWidget* owner);
    Q_DISABLE_COPY_MOVE(C_Icon_Button)

    void SetText(const QString& text);
    void SetIcon(const QString& path);
    QLabel* TextLabel() const;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QWidget* m_owner;
    QGridLayout* m_grid = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_text = nullptr;
    QPixmap m_iconPixmap;
};

// The same row as a plain widget, 20 high.
class C_Icon_Label : public QWidget
{
    Q_OBJECT

public:
    C_Icon_Label(const QString& text, QWidget* owner);
    Q_DISABLE_COPY_MOVE(C_Icon_Label)

    void SetText(const QString& text);
    void SetIcon(const QString& path);
    QLabel* TextLabel() const;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QWidget* m_owner;
    QGridLayout* m_grid = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_text = nullptr;
    QPixmap m_iconPixmap;
};

// Builds the icon-and-text row on the widget; shared by both classes.
void BuildIconRow(QWidget* row,
    const QString& text,
    QGridLayout** grid,
    QLabel** icon,
    QLabel** label,
    QPixmap* iconPixmap);
