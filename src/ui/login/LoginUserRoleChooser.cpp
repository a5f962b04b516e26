/*
 * Builds a hint chooser from a line edit and an arrow in a grid, plus a top-level popup list with
 * one row per entry of an id-to-text map. A click on the chooser places the list just under it and
 * shows it. A row's click reaches Slot_item_clicked, which writes that item's text into the field,
 * hides the list, records the id and emits it. Typing changes only the text, so ChosenId keeps the
 * last picked id until Clear sets it back to -1.
 */
#include "LoginUserRoleChooser.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>

#include "WidgetHelpers.h"

#include "LoginUserRoleChooser_p.h"

namespace {

// Six rows of 30 pixels fill the 180-pixel height exactly.
constexpr int LIST_WIDTH = 260;
constexpr int LIST_HEIGHT = 180;
// Gap in pixels from the chooser's top edge to the list's top edge.
constexpr int LIST_DROP = 41;
constexpr int ROW_HEIGHT = 30;
// Extra left indent of a row's text, removed while the row is hovered.
constexpr int ROW_TEXT_INDENT = 9;

} // namespace

LoginUserRoleChooser::LoginUserRoleChooser(QWidget* parent)
    : Clickable_QLabel(parent)
{
    // Made without a parent; adding it to the grid below makes it the chooser's child.
    m_text = new QLineEdit();
    m_text->setObjectName(QStringLiteral("hintLineEdit"));
    m_text->setPlaceholderText(QStringLiteral("(选填)"));
    // The text's colour comes from the palette, not the style sheet: a style sheet colour
    // would draw the placeholder in it too, like typed text that must be deleted first. The
    // placeholder is as pale as the other fields' placeholders.
    m_text->setStyleSheet(QStringLiteral("background:transparent;font:12px;"));
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::Text, QColor(68, 68, 68));
    palette.setColor(QPalette::PlaceholderText, QColor(178, 180, 183));
    m_text->setPalette(palette);
    m_arrow = new QWidget();
    SetWidgetBackgroundImage(m_arrow, QStringLiteral(":images/Rizovi/login/v1/ic_drop_down.png"), 0, true);

    // The keys are the ids the rows report; QMap keeps key order, which becomes the order of the
    // rows from top to bottom.
    m_items = { { 1, QStringLiteral("QQ尾号") },
        { 2, QStringLiteral("手机尾号") },
        { 3, QStringLiteral("座机尾号") },
        { 4, QStringLiteral("身份证后4位") },
        { 5, QStringLiteral("车牌尾号") },
        { 6, QStringLiteral("工号") } };
    // The list has no Qt parent, so the destructor deletes it; the chooser pointer only serves the
    // row connections.
    m_list = new LoginUserRoleChooser_List(this, m_items);
    m_list->hide();

    auto* grid = new QGridLayout(this);
    SetGridLayoutNoSpacing(grid);
    // Column 0 is a 26-pixel margin, column 1 takes the spare width for the field, and column 3
    // holds the arrow in at least 33 pixels.
    grid->setColumnMinimumWidth(0, 26);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 0);
    grid->setColumnMinimumWidth(3, 33);
    grid->addWidget(m_text, 0, 1, Qt::AlignVCenter);
    grid->addWidget(m_arrow, 0, 3, Qt::AlignCenter);

    connect(this, &Clickable_QLabel::clicked, this, &LoginUserRoleChooser::slot_clicked_btn_drop_down);
}

LoginUserRoleChooser::~LoginUserRoleChooser()
{
    // The list is a top-level popup, not a child.
    delete m_list;
}

QString LoginUserRoleChooser::GetText() const
{
    return m_text->text();
}

void LoginUserRoleChooser::Clear()
{
    m_text->clear();
    m_chosenId = -1;
}

int LoginUserRoleChooser::ChosenId() const
{
    return m_chosenId;
}

LoginUserRoleChooser_List* LoginUserRoleChooser::List() const
{
    return m_list;
}

void LoginUserRoleChooser::slot_click_after(QString text)
{
    Q_UNUSED(text)
    m_list->hide();
}

void LoginUserRoleChooser::slot_clicked_btn_drop_down()
{
    // The popup is top-level, so it is placed in screen coordinates: a chooser at screen (500,
    // 300) opens it at (500, 341).
    m_list->move(mapToGlobal(QPoint(0, 0)) + QPoint(0, LIST_DROP));
    m_list->show();
}

void LoginUserRoleChooser::Slot_item_clicked(int id)
{
    // An id not among the items shows the fallback text, yet it is still recorded and emitted.
    m_text->setText(m_items.value(id, QStringLiteral("无")));
    m_list->hide();
    m_chosenId = id;
    // Emitted last, so receivers already see the new text and ChosenId.
    emit signal_menu_button_click(id);
}

LoginUserRoleChooser_List::LoginUserRoleChooser_List(LoginUserRoleChooser* chooser, const QMap<int, QString>& items)
    : QWidget(nullptr, Qt::Popup)
{
    setFixedSize(LIST_WIDTH, LIST_HEIGHT);
    SetWidgetRoundedMask(this, 2);
    auto* outer = new QGridLayout(this);
    SetGridLayoutNoSpacing(outer);
    // The bordered white background and the row layout share cell (0, 0), so the rows lie over it.
    auto* background = new QWidget();
    background->setFixedSize(LIST_WIDTH, LIST_HEIGHT);
    background->setStyleSheet(
        QStringLiteral("QWidget{background:white;border: 1px solid rgb(222,222,222); border-radius: 2px;}"));
    outer->addWidget(background, 0, 0);
    auto* rows = new QGridLayout();
    SetGridLayoutNoSpacing(rows);
    outer->addLayout(rows, 0, 0);
    int row = 0;
    for (auto it = items.cbegin(); it != items.cend(); ++it, ++row) {
        rows->setRowStretch(row, 1);
        auto* item = new LoginUserRoleChooser_RowItem(this);
        item->SetItem(it.key(), it.value());
        rows->addWidget(item, row, 0);
        connect(item, &Clickable_QLabel::Iclicked, chooser, &LoginUserRoleChooser::Slot_item_clicked);
    }
}

LoginUserRoleChooser_List::~LoginUserRoleChooser_List() = default;

LoginUserRoleChooser_RowItem::LoginUserRoleChooser_RowItem(QWidget* list)
    : Clickable_QLabel(list)
{
    setFixedHeight(ROW_HEIGHT);
    m_text = new QLabel();
    m_text->setStyleSheet(QStringLiteral("background-color:transparent;color:rgb(102,102,102);font:12px;"));
    m_grid = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_grid);
    m_grid->setColumnMinimumWidth(0, 26);
    m_grid->setColumnMinimumWidth(1, ROW_TEXT_INDENT);
    m_grid->setColumnStretch(2, 1);
    m_grid->addWidget(m_text, 0, 2, Qt::AlignVCenter);
}

LoginUserRoleChooser_RowItem::~LoginUserRoleChooser_RowItem() = default;

void LoginUserRoleChooser_RowItem::SetId(int id)
{
    m_id = id;
}

void LoginUserRoleChooser_RowItem::SetItem(int id, const QString& text)
{
    m_id = id;
    m_text->setText(text);
}

int LoginUserRoleChooser_RowItem::Id() const
{
    return m_id;
}

QLabel* LoginUserRoleChooser_RowItem::TextLabel() const
{
    return m_text;
}

void LoginUserRoleChooser_RowItem::enterEvent(QEvent* event)
{
    Clickable_QLabel::enterEvent(event);
    setStyleSheet(QStringLiteral(
        ".LoginUserRoleChooser_RowItem{background:rgb(222,222,222);border: 1px solid rgb(222,222,222); border-radius: "
        "4px;}"));
    // Dropping the indent moves the text from 35 to 26 pixels from the left edge while the row is
    // hovered.
    m_grid->setColumnMinimumWidth(1, 0);
}

void LoginUserRoleChooser_RowItem::leaveEvent(QEvent* event)
{
    Clickable_QLabel::leaveEvent(event);
    setStyleSheet(QStringLiteral(".LoginUserRoleChooser_RowItem{background:transparent;}"));
    m_grid->setColumnMinimumWidth(1, ROW_TEXT_INDENT);
}
