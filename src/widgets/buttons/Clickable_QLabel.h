#pragma once

#include <QLabel>

// A label that acts as a button: a press followed by a release anywhere emits clicked()
// and Iclicked(id), whatever the mouse button. While the pass-through flag is set (the
// default) the press and release also continue to the parent widget.
class Clickable_QLabel : public QLabel
{
    Q_OBJECT

public:
    explicit Clickable_QLabel(QWidget* parent = nullptr);
    ~Clickable_QLabel() override;
    Q_DISABLE_COPY_MOVE(Clickable_QLabel)

    void SetPassMouseEvents(bool pass);

signals:
    void clicked();
    void Iclicked(int id);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

    // The value Iclicked carries; derived classes (rows of a chooser) set it.
    int m_id = 0;

private:
    bool m_passMouseEvents = true;
    bool m_pressed = false;
};
