#pragma once

#include <QDialog>
#include <QPoint>
#include <QRect>

class MyButtonAlphaBack;
class My_button;
class QGridLayout;
class QLabel;

// A frameless modal message box with a drawn drop shadow: a white box of the given size with
// a blue title strip, a close button, a message and a Cancel / OK pair, inside a 5-pixel rim
// for the shadow. It opens centred over the main window (MainWindowAnchor) and can be dragged;
// it is kept inside the screen's work area, origin included, both when it opens and when a
// drag ends. OK accepts; the close button and Cancel reject. GUI thread only.
class MyMsgBox : public QDialog
{
    Q_OBJECT
public:
    MyMsgBox(int width, int height, QWidget* parent);

    // The caption is accepted and not shown. The label is 8 pixels per local byte of the text
    // wide, at most box width - 60; longer texts wrap.
    void SetMsgText(const QString& caption, const QString& text);
    // An empty text leaves that caption unchanged.
    void SetButtonText(const QString& okText, const QString& cancelText);
    // A box that only tells something: OK alone, centred; Cancel is hidden.
    void SetSingleButton();

    // The top-left corner that keeps a box of the given size inside the area: first pulled
    // back from the right and bottom edges, then from the left and top, so a box larger than
    // the area starts at the area's origin.
    static QPoint ClampIntoArea(QPoint position, QSize box, const QRect& area);

public slots:
    void slot_btn_window_close_clicked();
    void slot_btn_window_mbtn_ok_clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QGridLayout* m_outerLayout = nullptr;
    QGridLayout* m_contentLayout = nullptr;
    QWidget* m_content = nullptr;
    My_button* m_closeButton = nullptr;
    QWidget* m_titleStrip = nullptr;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_msgLabel = nullptr;
    MyButtonAlphaBack* m_okButton = nullptr;
    MyButtonAlphaBack* m_cancelButton = nullptr;
    int m_width;
    int m_height;
    bool m_dragging = false;
    QPoint m_pressGlobal;
    QPoint m_dragOffset;
    QPoint m_windowAtPress;
    QRect m_area;
    QWidget* m_bodyFiller = nullptr;
};
