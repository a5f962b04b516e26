#pragma once

#include <QWidget>

#include "KZ_From_p.h"

class KZ_From;
class My_button;
class QLabel;

// The title bar of KZ_From: a close button (to the window's m_close()), a title for windows of
// kind 1 and, for kind 2, two more buttons at its right. Dragging it moves windows of kind 1;
// a window released above the work area's top goes back to that top.
class QDialogtopbar : public QWidget
{
    Q_OBJECT
public:
    QDialogtopbar(KZ_From* window, int kind);

    void SetTitle(const QString& title);
    // The extra buttons 1, 2 and 3, made once with the bar; nullptr for any other index.
    My_button* GetButton(int index) const;
    My_button* CloseButton() const { return m_closeButton; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QLabel* m_iconLabel = nullptr;
    KZ_From* m_window;
    My_button* m_closeButton = nullptr;
    QLabel* m_titleLabel = nullptr;
    My_button* m_buttons[3] = {};
    TitleBarDrag m_drag;
};
