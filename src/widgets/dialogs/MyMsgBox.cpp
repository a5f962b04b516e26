/*
 * Builds a message box with a drawn shadow. The dialog is the box size plus a 5-pixel rim on each
 * side. An outer grid centres the white content widget, and an inner grid holds the title strip,
 * the message and the buttons. The shared parts come from MakeMsgBoxParts; this file places them
 * and wires OK to accept and close/Cancel to reject. The three mouse handlers share the drag
 * offset and the dragging flag, and paintEvent draws the translucent shadow inside the rim.
 */
#include "MyMsgBox.h"

#include <cmath>

#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "CommonHelpers.h"
#include "MainWindowAnchor.h"
#include "MyButtonAlphaBack.h"
#include "MyMsgBox_p.h"
#include "My_button.h"
#include "ScreenArea.h"
#include "WidgetHelpers.h"

namespace {

// The rim width on each side, kept free around the box for the shadow that paintEvent draws.
constexpr int SHADOW_RIM = 5;

} // namespace

MyMsgBox::MyMsgBox(int width, int height, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , m_width(width)
    , m_height(height)
{
    setAttribute(Qt::WA_TranslucentBackground);
    SetWidgetColorAlpha(this, 5, 5, 5, 100, 0);
    // The work area is read once here. Both the opening position and the end of every drag are
    // clamped to this rectangle.
    m_area = platform::screenArea().availableGeometry();

    const QPoint anchor = MainWindowAnchor::globalPos();
    // Example: with the anchor at (100,80) and a 400 x 200 box, the position is (100+260, 80+240)
    // = (360,320).
    const QPoint position(anchor.x() + (MAIN_AREA_WIDTH - width) / 2, anchor.y() + (MAIN_AREA_HEIGHT - height) / 2);
    setFixedSize(width + 2 * SHADOW_RIM, height + 2 * SHADOW_RIM);
    // The clamp uses the box size without the rim, while the dialog itself is 2 * SHADOW_RIM
    // larger in each direction.
    move(ClampIntoArea(position, QSize(width, height), m_area));

    // Columns: a 30-pixel margin, a stretch, a 22-pixel gap between the buttons, a stretch and a
    // 30-pixel margin. Rows: the 30-pixel title, the stretching body, the 40-pixel button row and
    // a 22-pixel bottom.
    m_contentLayout = new QGridLayout;
    SetGridLayoutNoSpacing(m_contentLayout);
    m_contentLayout->setRowMinimumHeight(0, 30);
    m_contentLayout->setRowStretch(1, 1);
    m_contentLayout->setRowMinimumHeight(2, 40);
    m_contentLayout->setRowMinimumHeight(3, 22);
    m_contentLayout->setColumnMinimumWidth(0, 30);
    m_contentLayout->setColumnStretch(1, 1);
    m_contentLayout->setColumnMinimumWidth(2, 22);
    m_contentLayout->setColumnStretch(3, 1);
    m_contentLayout->setColumnMinimumWidth(4, 30);

    // The middle cell is at least width x height and sits between stretching rows and columns, so
    // the content stays centred inside the rim.
    m_outerLayout = new QGridLayout;
    SetGridLayoutNoSpacing(m_outerLayout);
    m_outerLayout->setRowStretch(0, 1);
    m_outerLayout->setRowMinimumHeight(1, height);
    m_outerLayout->setRowStretch(2, 1);
    m_outerLayout->setColumnStretch(0, 1);
    m_outerLayout->setColumnMinimumWidth(1, width);
    m_outerLayout->setColumnStretch(2, 1);

    const MsgBoxParts parts = MakeMsgBoxParts(this, width, height);
    m_content = parts.content;
    m_closeButton = parts.closeButton;
    m_titleStrip = parts.titleStrip;
    m_bodyFiller = parts.bodyFiller;

    const QString labelStyle = QStringLiteral("color:rgb(60,68,74);font:16px;");
    m_titleLabel = new QLabel(m_content);
    m_titleLabel->setStyleSheet(labelStyle);
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_msgLabel = new QLabel(m_content);
    m_msgLabel->setObjectName(QStringLiteral("msgLabel"));
    // The message may carry a service's or a peer's text: shown as it stands, never as markup.
    m_msgLabel->setTextFormat(Qt::PlainText);
    m_msgLabel->setStyleSheet(labelStyle);
    m_msgLabel->setMaximumWidth(width - 60);
    m_msgLabel->setWordWrap(true);

    m_okButton
        = MakeMsgBoxButton(m_content, true, QStringLiteral("确定"), QStringLiteral("okButton"), 18, QSize(140, 40));
    m_cancelButton = MakeMsgBoxButton(
        m_content, false, QStringLiteral("取消"), QStringLiteral("cancelButton"), 18, QSize(140, 40));

    setLayout(m_outerLayout);
    m_outerLayout->addWidget(m_content, 1, 1);
    m_content->setLayout(m_contentLayout);
    m_contentLayout->addWidget(m_titleStrip, 0, 0, 1, 5);
    m_contentLayout->addWidget(m_bodyFiller, 1, 0, 1, 5);
    // Cancel is aligned right in column 1 and OK left in column 3, so the pair meets around the
    // 22-pixel gap column.
    m_contentLayout->addWidget(m_cancelButton, 2, 1, Qt::AlignRight);
    m_contentLayout->addWidget(m_okButton, 2, 3, Qt::AlignLeft);
    // The title label shares the title strip's cell. It was created after the strip as a child of
    // m_content, so it is painted over the strip.
    m_contentLayout->addWidget(m_titleLabel, 0, 0, 1, 5);
    m_contentLayout->addWidget(m_msgLabel, 1, 1, 1, 3, Qt::AlignCenter);

    PlaceMsgBoxCloseButton(m_closeButton, width);

    connect(m_okButton, &MyButtonAlphaBack::clicked, this, &MyMsgBox::slot_btn_window_mbtn_ok_clicked);
    connect(m_closeButton, &My_button::clicked, this, &MyMsgBox::slot_btn_window_close_clicked);
    connect(m_cancelButton, &MyButtonAlphaBack::clicked, this, &MyMsgBox::slot_btn_window_close_clicked);
}

QPoint MyMsgBox::ClampIntoArea(QPoint position, QSize box, const QRect& area)
{
    // Example: for the area (0,0,1920,1040), a 400 x 200 box and the position (1700,900), maxX is
    // 1520 and maxY is 840, so the result is (1520,840). If the area were only 300 wide, maxX
    // would be -100 and qMax would bring x back to 0.
    const int maxX = area.left() + area.width() - box.width();
    const int maxY = area.top() + area.height() - box.height();
    return QPoint(qMax(area.left(), qMin(position.x(), maxX)), qMax(area.top(), qMin(position.y(), maxY)));
}

void MyMsgBox::SetMsgText(const QString& /*caption*/, const QString& text)
{
    m_msgLabel->setText(text);
    // This fixed width replaces the maximum width set in the constructor. Example: for a 400-wide
    // box, a text of length 20 gets 160 pixels, and one of length 50 is capped at 340 and wraps.
    m_msgLabel->setFixedWidth(qMin(8 * LocalTextLength(text), m_width - 60));
}

void MyMsgBox::SetButtonText(const QString& okText, const QString& cancelText)
{
    SetMsgBoxButtonTexts(m_okButton, m_cancelButton, okText, cancelText);
}

void MyMsgBox::SetSingleButton()
{
    // Cancel is hidden and taken out of the layout, then OK is re-added across columns 1 to 3,
    // centred.
    m_cancelButton->hide();
    m_contentLayout->removeWidget(m_cancelButton);
    m_contentLayout->removeWidget(m_okButton);
    m_contentLayout->addWidget(m_okButton, 2, 1, 1, 3, Qt::AlignCenter);
}

void MyMsgBox::slot_btn_window_close_clicked()
{
    reject();
}

void MyMsgBox::slot_btn_window_mbtn_ok_clicked()
{
    accept();
}

void MyMsgBox::mousePressEvent(QMouseEvent* event)
{
    // The offset is recorded for any button, but only a left press starts a drag.
    m_windowAtPress = pos();
    m_pressGlobal = event->globalPos();
    m_dragOffset = m_pressGlobal - m_windowAtPress;
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
    }
}

void MyMsgBox::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging) {
        // Subtracting the offset keeps the pointer on the same spot of the window while it moves.
        move(event->globalPos() - m_dragOffset);
    }
}

void MyMsgBox::mouseReleaseEvent(QMouseEvent* /*event*/)
{
    // This runs on every release, dragged or not, and pulls the window back inside m_area.
    move(ClampIntoArea(pos(), QSize(m_width, m_height), m_area));
    m_dragging = false;
}

void MyMsgBox::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int w = width();
    const int h = height();
    // The inner area under the white box is filled with a faint dark colour (alpha 55).
    painter.fillRect(QRect(SHADOW_RIM, SHADOW_RIM, w - 2 * SHADOW_RIM, h - 2 * SHADOW_RIM), QColor(5, 5, 5, 55));
    // Five outlines fading outwards: alpha 155, 90, 63, 42, 25.
    for (int i = 0; i < 5; ++i) {
        QColor colour(5, 5, 5);
        colour.setAlpha(static_cast<int>(155 - 65 * std::sqrt(static_cast<double>(i))));
        painter.setPen(QPen(colour, 1));
        painter.setBrush(Qt::NoBrush);
        // Outline i lies i pixels outside the rim edge. Example: i = 4 draws at x = 1 with width w
        // - 2, one pixel inside the dialog edge.
        painter.drawRoundedRect(QRect(SHADOW_RIM - i, SHADOW_RIM - i, w - 10 + 2 * i, h - 10 + 2 * i), 2, 2);
    }
}
