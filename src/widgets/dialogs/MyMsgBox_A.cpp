/*
 * Builds a dimming overlay. The dialog covers the whole 920 x 680 inner area of the main window,
 * and paintEvent fills it with translucent dark grey. An outer grid places the white box below a
 * 305-pixel top row and centres it across. An inner grid stacks the title strip, two text lines
 * and the body. Subclasses add widgets to m_contentLayout or to the dialog, and may override
 * CanAccept to hold OK back.
 */
#include "MyMsgBox_A.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>

#include "MainWindowAnchor.h"
#include "MyButtonAlphaBack.h"
#include "MyMsgBox_p.h"
#include "My_button.h"
#include "WidgetHelpers.h"

MyMsgBox_A::MyMsgBox_A(int width, int height, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , m_width(width)
    , m_height(height)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(MAIN_AREA_WIDTH, MAIN_AREA_HEIGHT);
    move(MainWindowAnchor::globalPos() + QPoint(5, 6));

    m_contentLayout = new QGridLayout;
    SetGridLayoutNoSpacing(m_contentLayout);
    // Rows: 0 is the 30-pixel title, 1 a 25-pixel gap, 2 the first line, 3 a 2-pixel gap, 4 the
    // second line and 5 the stretching rest. Columns 1 and 3 stretch around column 2, and the text
    // labels span columns 1 to 3.
    m_contentLayout->setRowMinimumHeight(0, 30);
    m_contentLayout->setRowMinimumHeight(1, 25);
    m_contentLayout->setRowMinimumHeight(3, 2);
    m_contentLayout->setRowStretch(5, 1);
    m_contentLayout->setColumnStretch(1, 1);
    m_contentLayout->setColumnStretch(3, 1);

    m_outerLayout = new QGridLayout;
    SetGridLayoutNoSpacing(m_outerLayout);
    m_outerLayout->setRowStretch(0, 1);
    // Row 0 stretches like row 2 but is at least 305 high. Example: a 180-high box leaves 500
    // spare pixels, an even split would give 250 each, so the minimum applies and the box top sits
    // 305 pixels down.
    m_outerLayout->setRowMinimumHeight(0, 305);
    m_outerLayout->setRowStretch(2, 1);
    m_outerLayout->setColumnStretch(0, 1);
    m_outerLayout->setColumnStretch(2, 1);

    const MsgBoxParts parts = MakeMsgBoxParts(this, width, height);
    m_content = parts.content;
    m_closeButton = parts.closeButton;
    m_titleStrip = parts.titleStrip;
    m_bodyFiller = parts.bodyFiller;

    const QString labelStyle = QStringLiteral("color:rgb(51,51,51);font:14px;");
    m_titleLabel = new QLabel(m_content);
    m_titleLabel->setStyleSheet(labelStyle);
    m_titleLabel->setTextFormat(Qt::PlainText);
    // Both text labels are built the same way. Their fixed width of width - 20 makes long lines
    // wrap inside the box.
    const auto makeTextLabel = [&](const QString& name) {
        auto* label = new QLabel(m_content);
        label->setObjectName(name);
        // The lines may carry a service's or a peer's text: shown as they stand, never as markup.
        label->setTextFormat(Qt::PlainText);
        label->setStyleSheet(labelStyle);
        label->setFixedWidth(width - 20);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        return label;
    };
    m_firstLabel = makeTextLabel(QStringLiteral("firstTextLabel"));
    m_secondLabel = makeTextLabel(QStringLiteral("secondTextLabel"));

    m_okButton
        = MakeMsgBoxButton(m_content, true, QStringLiteral("确定"), QStringLiteral("okButton"), 16, QSize(78, 32));
    m_cancelButton
        = MakeMsgBoxButton(m_content, false, QStringLiteral("取消"), QStringLiteral("cancelButton"), 16, QSize(78, 32));

    setLayout(m_outerLayout);
    m_outerLayout->addWidget(m_content, 1, 1);
    m_content->setLayout(m_contentLayout);
    m_contentLayout->addWidget(m_titleStrip, 0, 0, 1, 5);
    m_contentLayout->addWidget(m_bodyFiller, 1, 0, 1, 5);
    // The title label was created after the title strip, so it is painted over the strip in the
    // same cell.
    m_contentLayout->addWidget(m_titleLabel, 0, 0, 1, 5);
    m_contentLayout->addWidget(m_firstLabel, 2, 1, 1, 3, Qt::AlignCenter);
    m_contentLayout->addWidget(m_secondLabel, 4, 1, 1, 3, Qt::AlignCenter);

    // The buttons sit at fixed places of the box, outside the layout.
    m_cancelButton->move(94, 120);
    // Raising them keeps the fixed-position buttons above the laid-out filler and labels that
    // share m_content.
    m_cancelButton->raise();
    m_okButton->move(223, 120);
    m_okButton->raise();
    PlaceMsgBoxCloseButton(m_closeButton, width);

    connect(m_okButton, &MyButtonAlphaBack::clicked, this, &MyMsgBox_A::slot_btn_window_mbtn_ok_clicked);
    connect(m_closeButton, &My_button::clicked, this, &MyMsgBox_A::slot_btn_window_close_clicked);
    connect(m_cancelButton, &MyButtonAlphaBack::clicked, this, &MyMsgBox_A::slot_btn_window_close_clicked);
}

void MyMsgBox_A::SetMsgText(const QString& /*caption*/, const QString& firstLine, const QString& secondLine)
{
    m_firstLabel->setText(firstLine);
    m_secondLabel->setText(secondLine);
}

void MyMsgBox_A::SetButtonText(const QString& okText, const QString& cancelText)
{
    SetMsgBoxButtonTexts(m_okButton, m_cancelButton, okText, cancelText);
}

bool MyMsgBox_A::CanAccept() const
{
    return true;
}

void MyMsgBox_A::slot_btn_window_close_clicked()
{
    reject();
}

void MyMsgBox_A::slot_btn_window_mbtn_ok_clicked()
{
    // When CanAccept() is false the click does nothing and the box stays open.
    if (CanAccept()) {
        accept();
    }
}

void MyMsgBox_A::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // With the translucent background attribute, this alpha-125 fill dims the main window behind
    // the overlay rather than hiding it.
    painter.fillRect(QRect(0, 0, MAIN_AREA_WIDTH, MAIN_AREA_HEIGHT), QColor(3, 3, 3, 125));
}
