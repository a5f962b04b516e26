/*
 * A top-bar tab: a label holding a picture over a caption, between four thin edge strips that glow
 * with the lit look. ApplyLook repaints the label and all four strips together from one flag.
 * Hovering applies it only while the tab is not selected, and SetSelected pins it. A press arms
 * m_pressed, and only a release after such a press emits the click signals.
 */
#include "MyButtonOnTopBar.h"

#include <cstdio>
#include <exception>

#include <QGridLayout>
#include <QMouseEvent>

#include "GN_QLabel.h"
#include "WidgetHelpers.h"

namespace {

const QString BUTTON_LIT_STYLE = QStringLiteral(
    ".MyButtonOnTopBar{background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,stop: 0 rgba(255,255,255,10),"
    "stop: 0.9 rgba(255,255,255,100));\t\t\t\t   border:0px solid white;border-radius: 0px;}");
const QString BUTTON_NORMAL_STYLE = QStringLiteral(".MyButtonOnTopBar{border:0px solid white;border-radius: 0px;}");
const QString INNER_LIT_STYLE
    = QStringLiteral(".QWidget{background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,stop: 0 rgba(255,255,255,100),"
                     "stop: 0.5 rgba(255,255,255,250));\t\t\t\t\t  border:0px solid white;border-radius: 0px;}");
const QString EDGE_NORMAL_STYLE = QStringLiteral(".QWidget{border:0px solid white;border-radius: 0px;}");
const QString OUTER_LIT_STYLE
    = QStringLiteral(".QWidget{background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,stop: 0.3 rgba(58,58,58,100),"
                     "stop: 1 rgba(58,58,58,180));\t\t\t\t\t\tborder:0px solid white;border-radius: 0px;}");

constexpr int INNER_EDGE_WIDTH = 1;
constexpr int OUTER_EDGE_WIDTH = 2;

// A blank strip of fixed width; its whole look comes from the style sheet that ApplyLook sets.
QWidget* edgeStrip(QWidget* parent, int width)
{
    auto* strip = new QWidget(parent);
    strip->setFixedWidth(width);
    return strip;
}

} // namespace

MyButtonOnTopBar::MyButtonOnTopBar(QWidget* parent)
    : QLabel(parent)
    , m_layout(new QGridLayout())
    , m_caption(new GN_QLabel())
    , m_picture(new QWidget(this))
    , m_innerLeft(edgeStrip(this, INNER_EDGE_WIDTH))
    , m_innerRight(edgeStrip(this, INNER_EDGE_WIDTH))
    , m_outerLeft(edgeStrip(this, OUTER_EDGE_WIDTH))
    , m_outerRight(edgeStrip(this, OUTER_EDGE_WIDTH))
    , m_hoverStyle(BUTTON_LIT_STYLE)
    , m_normalStyle(BUTTON_NORMAL_STYLE)
{
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(true);
    m_caption->setParent(this);
    m_caption->setAlignment(Qt::AlignCenter);

    // Picture and caption stacked in the middle column, edge strips on both sides.
    auto* centre = new QGridLayout();
    SetGridLayoutNoSpacing(centre);
    centre->setRowStretch(0, 1);
    centre->addWidget(m_picture, 1, 0, Qt::AlignHCenter);
    // Row 2 is a fixed 5 px gap between the picture and the caption, and rows 0 and 4 stretch
    // equally, so the pair stays vertically centred.
    centre->setRowMinimumHeight(2, 5);
    centre->addWidget(m_caption, 3, 0, Qt::AlignHCenter);
    centre->setRowStretch(4, 1);

    SetGridLayoutNoSpacing(m_layout);
    m_layout->addWidget(m_outerLeft, 0, 0);
    m_layout->addWidget(m_innerLeft, 0, 1);
    m_layout->addLayout(centre, 0, 2);
    m_layout->addWidget(m_innerRight, 0, 3);
    m_layout->addWidget(m_outerRight, 0, 4);
    m_layout->setColumnMinimumWidth(0, 1);
    m_layout->setColumnMinimumWidth(4, 1);
    // Only the middle column stretches, so extra width goes to the picture and caption while the
    // strips keep their fixed widths.
    m_layout->setColumnStretch(2, 1);
    setLayout(m_layout);

    ApplyLook(false);
}

MyButtonOnTopBar::~MyButtonOnTopBar() = default;

void MyButtonOnTopBar::SetText(const QString& caption)
{
    m_caption->setText(caption);
}

QString MyButtonOnTopBar::Text() const
{
    return m_caption->text();
}

void MyButtonOnTopBar::SetTextStyle(const QString& style)
{
    m_caption->setStyleSheet(style);
}

void MyButtonOnTopBar::SetPicture(const QString& path)
{
    // The holder takes the picture's pixel size. A path that fails to load gives a null pixmap of
    // 0 x 0, so the holder collapses.
    const QPixmap picture(path);
    m_picture->setFixedSize(picture.size());
    SetWidgetBackgroundImage(m_picture, path);
}

void MyButtonOnTopBar::SetStyles(const QString& hoverStyle, const QString& normalStyle)
{
    m_hoverStyle = hoverStyle;
    m_normalStyle = normalStyle;
    // This sets only the button's own sheet. The edge strips keep their look, and a hovered or
    // selected tab shows the normal sheet until the next ApplyLook.
    setStyleSheet(m_normalStyle);
}

void MyButtonOnTopBar::SetSelected(bool selected)
{
    m_selected = selected;
    ApplyLook(selected);
}

void MyButtonOnTopBar::SetToolTipText(const QString& text)
{
    setToolTip(text);
}

void MyButtonOnTopBar::SetPixmap(const QPixmap& pixmap)
{
    m_pixmap = pixmap;
    // For example, a 32 x 24 pixmap fixes the button at 64 x 36; the height uses integer division,
    // so a height of 25 gives 37.
    setFixedSize(pixmap.width() * 2, pixmap.height() * 3 / 2);
}

void MyButtonOnTopBar::SetKey(int key)
{
    m_key = key;
}

void MyButtonOnTopBar::enterEvent(QEvent* event)
{
    QLabel::enterEvent(event);
    // A selected tab already shows the lit look and must keep it when the mouse leaves, so hover
    // changes only unselected tabs.
    if (!m_selected) {
        ApplyLook(true);
    }
}

void MyButtonOnTopBar::leaveEvent(QEvent* event)
{
    QLabel::leaveEvent(event);
    if (!m_selected) {
        ApplyLook(false);
    }
}

void MyButtonOnTopBar::mousePressEvent(QMouseEvent* event)
{
    Q_UNUSED(event)
    if (!m_selected) {
        // Only an unselected tab arms the click; a tab selected between the press and the release
        // is stopped by the check in mouseReleaseEvent.
        m_pressed = true;
    }
}

void MyButtonOnTopBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_selected) {
        return;
    }
    QLabel::mouseReleaseEvent(event);
    if (!m_pressed) {
        return;
    }
    // The flag is cleared before emitting, so a slot that throws leaves no armed press behind.
    m_pressed = false;
    // A slot that throws must not take the event loop down with it.
    try {
        // If a slot of clicked() throws, Iclicked is not emitted for this click.
        emit clicked();
        emit Iclicked(m_key);
    } catch (...) {
        std::fputs("catch_error\n", stdout);
    }
}

void MyButtonOnTopBar::ApplyLook(bool lit)
{
    setStyleSheet(lit ? m_hoverStyle : m_normalStyle);
    m_innerLeft->setStyleSheet(lit ? INNER_LIT_STYLE : EDGE_NORMAL_STYLE);
    m_innerRight->setStyleSheet(lit ? INNER_LIT_STYLE : EDGE_NORMAL_STYLE);
    m_outerLeft->setStyleSheet(lit ? OUTER_LIT_STYLE : EDGE_NORMAL_STYLE);
    m_outerRight->setStyleSheet(lit ? OUTER_LIT_STYLE : EDGE_NORMAL_STYLE);
}
