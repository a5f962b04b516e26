/*
 * Builds a fixed-size popup frame on a three-row grid: a top picture bar, a middle row whose
 * centre column takes the content between two 1-pixel borders, and a bottom picture bar. The title
 * and the two buttons are placed by absolute geometry over the bars and raised above them. Save
 * hides the frame and then calls the derived class's OnConfirm; Close only hides it.
 */
#include "Ui_BarWidgetFrame.h"

#include <QGridLayout>
#include <QLabel>

#include "C_WidgetBar.h"
#include "MyButtonAlphaBack.h"
#include "TextWidthHelpers.h"
#include "WidgetHelpers.h"

namespace {

// The hover and normal looks differ only in background colour. Both keep the 1-pixel grey border
// and the 3-pixel radius.
const QString BUTTON_HOVER_STYLE = QStringLiteral(
    ".MyButtonAlphaBack{background: rgb(230,239,254);border:1px solid rgb(150,149,146);border-radius: 3px;}");
const QString BUTTON_NORMAL_STYLE = QStringLiteral(
    ".MyButtonAlphaBack{background: rgb(251,252,253);border:1px solid rgb(150,149,146);border-radius: 3px;}");
// Both buttons share this size, and their fixed places in the constructor are computed from it.
const int BUTTON_WIDTH = 70;
const int BUTTON_HEIGHT = 26;

// A 1-pixel-wide grey strip for one side of the content; its height comes from the middle row.
QWidget* NewBorder(QWidget* parent)
{
    auto* border = new QWidget(parent);
    border->setFixedWidth(1);
    SetWidgetColor(border, 178, 178, 178, 0);
    return border;
}

} // namespace

Ui_BarWidgetFrame::Ui_BarWidgetFrame(int width,
    int height,
    const QString& title,
    const QString& imagePrefix,
    QWidget* parent)
    : QWidget(parent, Qt::Popup)
    , m_parent(parent)
    , m_title(title)
    , m_imagePrefix(imagePrefix)
    , m_width(width)
    , m_height(height)
{
    // The size is fixed because the absolute positions set below are taken from m_width and
    // m_height.
    setFixedSize(m_width, m_height);
    SetWidgetColor(this, 253, 253, 253, 0);
    SetWidgetRoundedMask(this, 3.0);

    // The top bar is 30 and the bottom bar 40 pixels high, matching the row minimum heights set
    // below.
    m_topBar = new C_WidgetBar(m_imagePrefix + QStringLiteral("top_"), m_width, 30, this);
    m_bottomBar = new C_WidgetBar(m_imagePrefix + QStringLiteral("bottom_"), m_width, 40, this);
    m_leftBorder = NewBorder(this);
    m_rightBorder = NewBorder(this);

    m_titleLabel = new QLabel(this);
    // Plain text keeps a title from being read as markup.
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_titleLabel->setStyleSheet(QStringLiteral("color:rgb(68,68,68);font:12px;"));
    m_titleLabel->setText(m_title);
    m_saveButton = NewFrameButton(QStringLiteral("保存"));
    m_closeButton = NewFrameButton(QStringLiteral("关闭"));

    m_mainGrid = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_mainGrid);
    m_middleGrid = new QGridLayout();
    SetGridLayoutNoSpacing(m_middleGrid);
    m_middleGrid->addWidget(m_leftBorder, 0, 0);
    m_middleGrid->addWidget(m_rightBorder, 0, 2);
    // Only the middle column stretches, so the borders stay at the edges and the content takes the
    // rest.
    m_middleGrid->setColumnStretch(0, 0);
    m_middleGrid->setColumnStretch(1, 1);
    m_middleGrid->setColumnStretch(2, 0);
    m_mainGrid->addWidget(m_topBar, 0, 0);
    m_mainGrid->addLayout(m_middleGrid, 1, 0);
    m_mainGrid->addWidget(m_bottomBar, 2, 0);
    m_mainGrid->setRowStretch(0, 0);
    m_mainGrid->setRowMinimumHeight(0, 30);
    // The middle row takes all the height left after the 30- and 40-pixel bars.
    m_mainGrid->setRowStretch(1, 1);
    m_mainGrid->setRowStretch(2, 0);
    m_mainGrid->setRowMinimumHeight(2, 40);

    // The title and the buttons lie over the bars at fixed places, outside the layout.
    m_titleLabel->setGeometry(10, 5, m_width / 2, 20);
    // For a 500 x 300 frame, Save sits at x 350 and Close at x 425, both at y 267 and each 70 x
    // 26. That leaves a 5-pixel gap between them, 5 pixels at the right and 7 below.
    m_saveButton->setGeometry(m_width - 150, m_height - 33, BUTTON_WIDTH, BUTTON_HEIGHT);
    m_closeButton->setGeometry(m_width - 75, m_height - 33, BUTTON_WIDTH, BUTTON_HEIGHT);
    // Raising keeps them drawn above the bars they lie over.
    m_titleLabel->raise();
    m_saveButton->raise();
    m_closeButton->raise();

    connect(m_saveButton, &MyButtonAlphaBack::clicked, this, &Ui_BarWidgetFrame::slot_mbtn_ok_clicked);
    connect(m_closeButton, &MyButtonAlphaBack::clicked, this, &Ui_BarWidgetFrame::slot_mbtn_close_clicked);
}

MyButtonAlphaBack* Ui_BarWidgetFrame::NewFrameButton(const QString& text)
{
    auto* button = new MyButtonAlphaBack(this, 1, true);
    button->SetStyles(BUTTON_HOVER_STYLE, BUTTON_NORMAL_STYLE);
    button->SetTextStyle(QStringLiteral("color: rgb(51,51,51);"));
    button->SetShadowOffset(1, 1);
    button->setFixedSize(BUTTON_WIDTH, BUTTON_HEIGHT);
    button->SetText(text);
    return button;
}

// m_title keeps the full text while the label shows the shortened one.
void Ui_BarWidgetFrame::SetTitle(const QString& title)
{
    m_title = title;
    m_titleLabel->setText(ElideTextHalfWidth(title, 30));
}

// Every call uses the same cell (0, 1) and an earlier widget is not removed, so two calls put both
// widgets in that cell.
void Ui_BarWidgetFrame::SetContentWidget(QWidget* widget)
{
    m_middleGrid->addWidget(widget, 0, 1);
}

void Ui_BarWidgetFrame::SetOkButtonHidden(bool hidden)
{
    m_saveButton->setHidden(hidden);
}

QLabel* Ui_BarWidgetFrame::TitleLabel() const
{
    return m_titleLabel;
}

MyButtonAlphaBack* Ui_BarWidgetFrame::SaveButton() const
{
    return m_saveButton;
}

MyButtonAlphaBack* Ui_BarWidgetFrame::CloseButton() const
{
    return m_closeButton;
}

void Ui_BarWidgetFrame::slot_mbtn_ok_clicked()
{
    // The frame is hidden before OnConfirm runs.
    hide();
    OnConfirm();
}

void Ui_BarWidgetFrame::slot_mbtn_close_clicked()
{
    hide();
}
