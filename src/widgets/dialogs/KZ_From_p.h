#pragma once

#include <QPoint>

class QBitmap;
class QLabel;
class QString;
class QWidget;

// What the two pop-up window bases KZ_From and KZ_From_A and their title bars QDialogtopbar
// and QDialogtopbar_A share. GUI thread only.

// A window's shape: its rectangle with corners rounded by 4 pixels.
QBitmap RoundedWindowMask(int width, int height);

// Lays out a pop-up window: its title bar (width x 30) in a 23-pixel top row, and below it
// the content widget inside a five-piece picture frame (6-pixel sides, 15-pixel bottom).
// paintPiece gives each frame piece its picture.
void BuildPopupFrame(QWidget* window,
    QWidget* titleBar,
    QWidget* content,
    int width,
    void (*paintPiece)(QLabel* piece, const QString& picture));

// Drags a window by its title bar: a press takes hold of the window where the pointer is, a
// move while held moves it along, and a release lets go and brings a window above the work
// area's top back to that top.
class TitleBarDrag final
{
public:
    void Press(const QWidget* window, QPoint global);
    // Only while held.
    void Move(QWidget* window, QPoint global) const;
    void Release(QWidget* window);

private:
    bool m_held = false;
    QPoint m_offset;
};
