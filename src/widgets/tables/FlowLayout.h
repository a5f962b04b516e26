#pragma once

#include <QLayout>
#include <QList>
#include <QStyle>

class QLayoutItem;

// A layout that places its items left to right at their size hints and wraps them into
// lines. A gap below 0 comes from the style: the parent widget's layout spacing metric, the
// parent layout's spacing, or, when that is -1, the spacing the item widget's style gives
// between two push buttons. The layout owns its items. GUI thread only.
class FlowLayout : public QLayout
{
public:
    FlowLayout(QWidget* parent, int margin = -1, int horizontalGap = -1, int verticalGap = -1);
    FlowLayout(int margin = -1, int horizontalGap = -1, int verticalGap = -1);
    ~FlowLayout() override;
    Q_DISABLE_COPY_MOVE(FlowLayout)

    void addItem(QLayoutItem* item) override;
    int count() const override;
    // Null outside 0..count-1. takeAt hands the item to the caller.
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    // The height the items need at width w; moves nothing.
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

    int HorizontalGap() const;
    int VerticalGap() const;

private:
    int Place(const QRect& rect, bool move) const;
    int StyleGap(QStyle::PixelMetric metric) const;

    QList<QLayoutItem*> m_items;
    int m_horizontalGap;
    int m_verticalGap;
};

// Margin 0 and spacing 0. Always true.
bool SetLayoutZeroSpacing(QLayout* layout);
// Margin 0, spacing 0 and all four contents margins 0. Always true.
bool SetLayoutZeroMargins(QLayout* layout);
