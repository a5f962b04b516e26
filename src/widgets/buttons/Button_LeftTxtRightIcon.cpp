/*
 * Builds the text-and-picture button from fields a derived constructor fills first, and swaps the
 * text style and picture frame as the mouse enters and leaves.
 */
#include "Button_LeftTxtRightIcon.h"

#include <QGridLayout>
#include <QLabel>

#include "My_button_Style_B.h"
#include "WidgetHelpers.h"

Button_LeftTxtRightIcon::Button_LeftTxtRightIcon(QWidget* parent)
    : Clickable_QLabel(parent)
{
}

void Button_LeftTxtRightIcon::InitUi()
{
    setFixedSize(m_width, m_height);
    m_text = new QLabel(this);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setAlignment(Qt::AlignVCenter);
    m_text->setStyleSheet(m_leaveTextStyle);
    m_picture = new My_button_Style_B(2, this);
    m_picture->SetImage(m_picturePath);
    // Column 1 takes all spare width for the text, column 2 is an empty spacer of m_gap pixels and
    // column 3 holds the picture; with the 46-pixel preset the text gets what the picture and the
    // 4-pixel gap leave.
    m_grid = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_grid);
    m_grid->setColumnStretch(0, 0);
    m_grid->setColumnStretch(1, 1);
    m_grid->setColumnStretch(2, 0);
    m_grid->setColumnMinimumWidth(2, m_gap);
    m_grid->setColumnStretch(3, 0);
    m_grid->addWidget(m_text, 0, 1);
    m_grid->addWidget(m_picture, 0, 3);
}

void Button_LeftTxtRightIcon::SetText(const QString& text)
{
    if (m_text != nullptr) {
        m_text->setText(text);
    }
}

QLabel* Button_LeftTxtRightIcon::TextLabel() const
{
    return m_text;
}

My_button_Style_B* Button_LeftTxtRightIcon::PictureButton() const
{
    return m_picture;
}

void Button_LeftTxtRightIcon::enterEvent(QEvent* event)
{
    Clickable_QLabel::enterEvent(event);
    // Before InitUi there is no text or picture to restyle; both are created together, so one
    // check covers both.
    if (m_text != nullptr) {
        m_text->setStyleSheet(m_enterTextStyle);
        m_picture->ShowFrame(2);
    }
}

void Button_LeftTxtRightIcon::leaveEvent(QEvent* event)
{
    Clickable_QLabel::leaveEvent(event);
    if (m_text != nullptr) {
        m_text->setStyleSheet(m_leaveTextStyle);
        m_picture->ShowFrame(1);
    }
}

Button_HottestAndNewest::Button_HottestAndNewest(QWidget* parent)
    : Button_LeftTxtRightIcon(parent)
{
    // These fields must be set before InitUi, which reads them.
    m_picturePath = QStringLiteral(":images/Rizovi/main/v1/btn_order.png");
    m_enterTextStyle = QStringLiteral("color:rgb(20,172,213);font:14px;");
    m_leaveTextStyle = QStringLiteral("color:rgb(137,151,162);font:14px;");
    m_width = 46;
    m_height = 24;
    m_gap = 4;
    InitUi();
}
