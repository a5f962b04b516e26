/*
 * Draws one paging cell as a background label and a centred text label stacked in one grid cell,
 * with an arrow button in the same cell that SetArrow shows instead of them. Page items take
 * clicks from their own press and release; arrows take them from the arrow button. Both routes end
 * in slot_this_clicked, which forwards (type, page) to the bar unless the item is selected.
 */
#include "SelectPagesBar_Item.h"

#include <QGridLayout>

#include "My_button.h"
#include "SelectPagesBar.h"

namespace {

const QString TEXT_NORMAL = QStringLiteral(".QLabel{background:transparent;color:rgb(137,150,163);font:14px;}");
const QString TEXT_SELECTED = QStringLiteral(".QLabel{background:transparent;color:white;font:14px;}");
const QString BACK_NORMAL = QStringLiteral(".QLabel{background:transparent;border:0px solid transparent;}");
const QString BACK_HOVER
    = QStringLiteral(".QLabel{background: rgb(221,221,221);border:0px solid transparent;border-radius:4px;}");
const QString BACK_SELECTED
    = QStringLiteral(".QLabel{background: rgb(20,172,213);border:0px solid transparent;border-radius: 4px;}");
const QString ELLIPSIS_PICTURE = QStringLiteral(":images/Rizovi/main/select_page_ellipsis.png");
const QString PREVIOUS_PICTURE = QStringLiteral(":images/Rizovi/main/select_page_prev.png");
const QString NEXT_PICTURE = QStringLiteral(":images/Rizovi/main/select_page_next.png");
const int CELL = 35;

} // namespace

SelectPagesBar_Item::SelectPagesBar_Item(SelectPagesBar* bar)
    : QLabel(nullptr)
    , m_bar(bar)
{
    // 43 wide: the 35-pixel cell between two 4-pixel margin columns.
    setFixedSize(43, CELL);
    setCursor(Qt::PointingHandCursor);
    m_background = new QLabel(this);
    m_background->setFixedSize(CELL, CELL);
    m_text = new QLabel(this);
    m_text->setFixedSize(CELL, CELL);
    m_text->setAlignment(Qt::AlignCenter);
    m_arrow = new My_button(3, this);

    m_grid = new QGridLayout(this);
    m_grid->setSpacing(0);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setColumnMinimumWidth(0, 4);
    m_grid->setColumnStretch(0, 0);
    m_grid->setColumnStretch(1, 1);
    m_grid->setColumnMinimumWidth(2, 4);
    m_grid->setColumnStretch(2, 0);
    m_grid->addWidget(m_background, 0, 1, Qt::AlignCenter);
    m_grid->addWidget(m_text, 0, 1, Qt::AlignCenter);
    m_grid->addWidget(m_arrow, 0, 1, Qt::AlignCenter);

    connect(this, &SelectPagesBar_Item::clicked, this, &SelectPagesBar_Item::slot_this_clicked);
    // Created without a parent, the item still reports straight to the bar given here.
    connect(this, &SelectPagesBar_Item::signal_this_clicked, bar, &SelectPagesBar::slot_currentPageChanged);
    m_arrow->hide();
    SetStyleState(0);
}

void SelectPagesBar_Item::SetItem(int page, int itemType)
{
    m_page = page;
    m_itemType = itemType;
    if (itemType == PageItem) {
        m_text->setText(QString::number(page));
    } else if (itemType == PreviousArrow || itemType == NextArrow) {
        SetArrow(itemType);
    } else if (itemType == Ellipsis) {
        // The ellipsis draws its picture as the text label's background; disabled, it gets no
        // mouse events, and its type already fails the page-item checks below.
        m_text->setStyleSheet(QStringLiteral("background-image:url(%1);").arg(ELLIPSIS_PICTURE));
        setEnabled(false);
    }
}

void SelectPagesBar_Item::SetArrow(int itemType)
{
    if (itemType != PreviousArrow && itemType != NextArrow) {
        return;
    }
    m_arrow->SetImage(itemType == PreviousArrow ? PREVIOUS_PICTURE : NEXT_PICTURE);
    m_background->hide();
    m_text->hide();
    m_arrow->setFixedSize(CELL, CELL);
    m_arrow->show();
    // Qt::UniqueConnection keeps a repeated SetArrow from connecting the button twice and
    // forwarding each click twice.
    connect(m_arrow, &My_button::clicked, this, &SelectPagesBar_Item::slot_this_clicked, Qt::UniqueConnection);
}

void SelectPagesBar_Item::SetSelected(bool selected)
{
    m_selected = selected;
    SetStyleState(selected ? 2 : 0);
}

void SelectPagesBar_Item::SetStyleState(int state)
{
    m_text->setStyleSheet(state == 2 ? TEXT_SELECTED : TEXT_NORMAL);
    // The text is white only when selected; the background has three looks, with rounded hover and
    // selected fills.
    m_background->setStyleSheet(state == 2 ? BACK_SELECTED : state == 1 ? BACK_HOVER : BACK_NORMAL);
}

int SelectPagesBar_Item::GetPage() const
{
    return m_page;
}

int SelectPagesBar_Item::GetItemType() const
{
    return m_itemType;
}

bool SelectPagesBar_Item::IsSelected() const
{
    return m_selected;
}

QString SelectPagesBar_Item::Text() const
{
    return m_text->text();
}

My_button* SelectPagesBar_Item::ArrowButton() const
{
    return m_arrow;
}

void SelectPagesBar_Item::slot_this_clicked()
{
    if (!m_selected) {
        emit signal_this_clicked(m_itemType, m_page);
    }
}

void SelectPagesBar_Item::mousePressEvent(QMouseEvent* /*event*/)
{
    // Only a page item that is not the current page arms a click.
    if (m_itemType == PageItem && !m_selected) {
        m_pressed = true;
    }
}

void SelectPagesBar_Item::mouseReleaseEvent(QMouseEvent* /*event*/)
{
    // A release emits clicked only after an armed press, and then disarms.
    if (m_itemType == PageItem && !m_selected && m_pressed) {
        m_pressed = false;
        emit clicked();
    }
}

void SelectPagesBar_Item::enterEvent(QEvent* /*event*/)
{
    // The hover look is skipped for the current page so its selected look stays.
    if (m_itemType == PageItem && !m_selected) {
        SetStyleState(1);
    }
}

void SelectPagesBar_Item::leaveEvent(QEvent* /*event*/)
{
    if (m_itemType == PageItem) {
        // Leaving restores the selected or normal look, whichever matches m_selected.
        SetStyleState(m_selected ? 2 : 0);
    }
}
