#pragma once

#include <QLabel>
#include <QString>

class QEvent;
class QMouseEvent;

// A text link: a label that underlines its text while the mouse is over it and emits
// clicked() and Dclicked(id) on a press followed by a release with no leave in between.
// A button that is not clickable shows no underline and sends nothing. Exceptions thrown
// by connected slots are caught and logged (ClickEmissionGuard).
class C_TextButton : public QLabel
{
    Q_OBJECT

public:
    explicit C_TextButton(QWidget* parent = nullptr);

    // Stores the text and shows it (plain).
    virtual void SetText(const QString& text);
    QString Text() const;
    void SetId(int id);
    int GetId() const;
    // Clickable buttons react to the mouse and show the pointing hand.
    void SetClickable(bool clickable);

signals:
    void clicked();
    void Dclicked(int id);
    void mouseIn();
    void mouseOut();
    void dowm_clicked();

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    int m_id = 0;
    QString m_text;
    bool m_pressed = false;
    bool m_clickable = true;
};
