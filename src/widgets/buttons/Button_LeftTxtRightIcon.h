#pragma once

#include <QString>

#include "Clickable_QLabel.h"

class My_button_Style_B;
class QGridLayout;
class QLabel;

// A text on the left and a two-frame picture on the right (frame 2 and the enter text style
// while the mouse is over it). A derived constructor fills the picture, styles and sizes and
// then calls InitUi. Clicks come from Clickable_QLabel.
class Button_LeftTxtRightIcon : public Clickable_QLabel
{
    Q_OBJECT

public:
    explicit Button_LeftTxtRightIcon(QWidget* parent);
    Q_DISABLE_COPY_MOVE(Button_LeftTxtRightIcon)

    void SetText(const QString& text);
    QLabel* TextLabel() const;
    My_button_Style_B* PictureButton() const;

protected:
    void InitUi();
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

    QGridLayout* m_grid = nullptr;
    QLabel* m_text = nullptr;
    My_button_Style_B* m_picture = nullptr;
    QString m_picturePath;
    QString m_enterTextStyle;
    QString m_leaveTextStyle;
    int m_width = 0;
    int m_height = 0;
    int m_gap = 0;
};

// The "order" preset: 46 x 24, gap 4.
class Button_HottestAndNewest : public Button_LeftTxtRightIcon
{
    Q_OBJECT

public:
    explicit Button_HottestAndNewest(QWidget* parent);
    Q_DISABLE_COPY_MOVE(Button_HottestAndNewest)
};
