#pragma once

#include <QWidget>

#include "KZ_From_p.h"

class KZ_From_A;
class My_button;
class QLabel;

// The title bar of KZ_From_A: the logo, a hidden title and a close button (to the window's
// m_close()). Dragging it moves the window; a window released above the work area's top goes
// back to that top.
class QDialogtopbar_A : public QWidget
{
    Q_OBJECT
public:
    explicit QDialogtopbar_A(KZ_From_A* window);

    void SetTitle(const QString& title);
    QString Title() const;
    My_button* CloseButton() const { return m_closeButton; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QLabel* m_iconLabel = nullptr;
    KZ_From_A* m_window;
    My_button* m_logoButton = nullptr;
    My_button* m_closeButton = nullptr;
    QLabel* m_titleLabel = nullptr;
    TitleBarDrag m_drag;
};
