#pragma once

#include <QLabel>

class My_button;
class QGridLayout;
class SelectPagesBar;

// One button of the page selector: a page number (type 0), the previous arrow (1), the next
// arrow (2) or an ellipsis (3). A page item that is not the current page reports a click with
// signal_this_clicked(type, page); arrows report through their picture button. Created
// without parent; the bar's layouts own it.
class SelectPagesBar_Item : public QLabel
{
    Q_OBJECT

public:
    enum ItemType { PageItem = 0, PreviousArrow = 1, NextArrow = 2, Ellipsis = 3 };

    explicit SelectPagesBar_Item(SelectPagesBar* bar);
    Q_DISABLE_COPY_MOVE(SelectPagesBar_Item)

    void SetItem(int page, int itemType);
    // Turns the item into the previous (1) or next (2) arrow; other types change nothing.
    void SetArrow(int itemType);
    void SetSelected(bool selected);
    // 0 normal, 1 hover, 2 selected.
    void SetStyleState(int state);
    int GetPage() const;
    int GetItemType() const;
    bool IsSelected() const;
    QString Text() const;
    My_button* ArrowButton() const;

signals:
    void clicked();
    void signal_this_clicked(int itemType, int page);

public slots:
    void slot_this_clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QGridLayout* m_grid = nullptr;
    QLabel* m_background = nullptr;
    QLabel* m_text = nullptr;
    My_button* m_arrow = nullptr;
    SelectPagesBar* m_bar;
    int m_page = 0;
    int m_itemType = 0;
    bool m_selected = false;
    bool m_pressed = false;
};
