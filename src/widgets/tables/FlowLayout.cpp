/*
 * Places the layout's items in lines. Each item takes its size hint and items run left to right
 * with the horizontal gap between them. An item that would pass the right edge starts a new line,
 * below the tallest item of the current line. setGeometry moves the items through Place, and
 * heightForWidth runs the same pass without moving anything, so both give the same layout.
 */
#include "FlowLayout.h"

#include <algorithm>

#include <QWidget>

FlowLayout::FlowLayout(QWidget* parent, int margin, int horizontalGap, int verticalGap)
    : QLayout(parent)
    , m_horizontalGap(horizontalGap)
    , m_verticalGap(verticalGap)
{
    setContentsMargins(margin, margin, margin, margin);
}

FlowLayout::FlowLayout(int margin, int horizontalGap, int verticalGap)
    : m_horizontalGap(horizontalGap)
    , m_verticalGap(verticalGap)
{
    setContentsMargins(margin, margin, margin, margin);
}

FlowLayout::~FlowLayout()
{
    // Taking items out one at a time and deleting each frees every item the layout holds; deleting
    // a widget item does not delete its widget.
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

int FlowLayout::count() const
{
    return m_items.size();
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    // Asks for no extra space in either direction.
    return {};
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    // Only the width matters here: Place wraps at the area's right edge and measures height from
    // the rect's top.
    return Place(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem* item : m_items) {
        // Takes the widest and the tallest minimum of any single item, not of a line, then adds
        // the left margin on each side.
        size = size.expandedTo(item->minimumSize());
    }
    const int m = std::max(0, contentsMargins().left());
    return size + QSize(2 * m, 2 * m);
}

QSize FlowLayout::sizeHint() const
{
    return minimumSize();
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    Place(rect, true);
}

int FlowLayout::HorizontalGap() const
{
    // A negative gap is taken from the style. A -1 from StyleGap, returned with no parent or for a
    // parent layout whose spacing is -1, is resolved per item in Place.
    return m_horizontalGap >= 0 ? m_horizontalGap : StyleGap(QStyle::PM_LayoutHorizontalSpacing);
}

int FlowLayout::VerticalGap() const
{
    return m_verticalGap >= 0 ? m_verticalGap : StyleGap(QStyle::PM_LayoutVerticalSpacing);
}

int FlowLayout::StyleGap(QStyle::PixelMetric metric) const
{
    // The parent is either the widget the layout is set on or the layout it is nested in.
    QObject* owner = parent();
    if (owner == nullptr) {
        return -1;
    }
    if (owner->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(owner);
        return widget->style()->pixelMetric(metric, nullptr, widget);
    }
    return static_cast<QLayout*>(owner)->spacing();
}

int FlowLayout::Place(const QRect& rect, bool move) const
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    getContentsMargins(&left, &top, &right, &bottom);
    const QRect area = rect.adjusted(left, top, -right, -bottom);
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;

    for (QLayoutItem* item : m_items) {
        QWidget* widget = item->widget();
        int gapX = HorizontalGap();
        int gapY = VerticalGap();
        // Non-widget items (spacers) have no style of their own: they get no gap.
        if (gapX == -1) {
            gapX = widget != nullptr
                ? widget->style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Horizontal)
                : 0;
        }
        if (gapY == -1) {
            gapY = widget != nullptr
                ? widget->style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Vertical)
                : 0;
        }
        const QSize hint = item->sizeHint();
        int nextX = x + hint.width() + gapX;
        // An item wraps only when something already sits on the line, so an item wider than the
        // area gets a line to itself. Example: width 100, no margins, gap 10, three 40x20 items. x
        // goes 0, 50, 100; the third would end at 140, past right edge 99, so it starts at x 0, y
        // 30.
        if (nextX - gapX > area.right() && lineHeight > 0) {
            x = area.x();
            y = y + lineHeight + gapY;
            nextX = x + hint.width() + gapX;
            lineHeight = 0;
        }
        if (move) {
            item->setGeometry(QRect(QPoint(x, y), hint));
        }
        x = nextX;
        lineHeight = std::max(lineHeight, hint.height());
    }
    // The used height is measured from the rect's top, bottom margin included; in the example this
    // is 30 + 20 = 50.
    return y + lineHeight - rect.y() + bottom;
}

bool SetLayoutZeroSpacing(QLayout* layout)
{
    // Qt 5 keeps the margin as the contents margins, so both helpers set the same.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return true;
}

bool SetLayoutZeroMargins(QLayout* layout)
{
    // Same effect and result as SetLayoutZeroSpacing.
    return SetLayoutZeroSpacing(layout);
}
