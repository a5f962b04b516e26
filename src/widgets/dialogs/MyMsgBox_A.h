#pragma once

#include <QDialog>

class MyButtonAlphaBack;
class My_button;
class QGridLayout;
class QLabel;

// A modal overlay over the main window's inner area (920 x 680) that dims it and shows a
// white box with a title strip, two lines of text and a Cancel / OK pair. It does not move.
// OK accepts when CanAccept() allows it; the close button and Cancel reject. GUI thread only.
class MyMsgBox_A : public QDialog
{
    Q_OBJECT
public:
    MyMsgBox_A(int width, int height, QWidget* parent);

    // The caption is accepted and not shown.
    void SetMsgText(const QString& caption, const QString& firstLine, const QString& secondLine);
    // An empty text leaves that caption unchanged.
    void SetButtonText(const QString& okText, const QString& cancelText);

public slots:
    void slot_btn_window_close_clicked();
    void slot_btn_window_mbtn_ok_clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    // Whether OK may close the box now; always here.
    virtual bool CanAccept() const;

    QGridLayout* m_outerLayout = nullptr;
    QGridLayout* m_contentLayout = nullptr;
    QWidget* m_content = nullptr;
    My_button* m_closeButton = nullptr;
    QWidget* m_titleStrip = nullptr;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_firstLabel = nullptr;
    QLabel* m_secondLabel = nullptr;
    MyButtonAlphaBack* m_okButton = nullptr;
    MyButtonAlphaBack* m_cancelButton = nullptr;
    int m_width;
    int m_height;
    QWidget* m_bodyFiller = nullptr;
};
