/*
 * Builds the style filter: a caption with a flowing table of toggleable tag buttons. The owner
 * TagsStyleFilter starts the table's load once with its kind. LoadData parses the tag document and
 * stores the list under the table's own lock, then emits signal_reload. RebuildRows reads that
 * list through Tags(), makes one row per tag and connects each row's click to the owner. The owner
 * keeps the current tag id, asks the table to unselect the previous row, and emits the new id, or
 * -1 when the current tag is clicked again. Each button switches between a normal and a selected
 * style map and redraws its text and picture on hover.
 */
#include "TagsStyleFilter.h"

#include <QDebug>
#include <QGridLayout>
#include <QLabel>
#include <QMutexLocker>

#include "GN_QLabel.h"
#include "TagsSimpleFilter.h"
#include "WidgetHelpers.h"

namespace {

// Text a row shows until SetTag gives it a name.
const QString PLACEHOLDER_TAG = QStringLiteral("某个标签");
const int PICTURE_SIZE = 12;

// QMap::value gives an empty QString for a missing key. The normal map has no picture keys, so
// ApplyText passes an empty picture path for the normal look.
QString Style(const QMap<QString, QString>* map, const char* key)
{
    return map->value(QString::fromLatin1(key));
}

} // namespace

TagsStyleFilter_ItemButton::TagsStyleFilter_ItemButton(QWidget* parent)
    : MyButtonAlphaBack(parent, 1, false, true)
{
    SetIconSpace(3);
    const QString clear = QStringLiteral(
        ".TagsStyleFilter_ItemButton{background: transparent;border:2px solid transparent;border-radius: 3px;}");
    m_normal.insert(QStringLiteral("enter_style"), clear);
    m_normal.insert(QStringLiteral("leave_style"), clear);
    m_normal.insert(QStringLiteral("enter_txt_style"), QStringLiteral("color: rgb(20,172,213);font:14px;"));
    m_normal.insert(QStringLiteral("leave_txt_style"), QStringLiteral("color: rgb(166,176,186);font:14px;"));
    m_selectedStyles.insert(QStringLiteral("enter_style"),
        QStringLiteral(".TagsStyleFilter_ItemButton{background: rgb(255,255,255);border:2px solid "
                       "rgb(138,215,235);border-radius: 3px;}"));
    m_selectedStyles.insert(QStringLiteral("leave_style"),
        QStringLiteral(".TagsStyleFilter_ItemButton{background: rgb(20,172,213);border:2px solid "
                       "rgb(20,172,213);border-radius: 3px;}"));
    m_selectedStyles.insert(QStringLiteral("enter_txt_style"), QStringLiteral("color: rgb(20,172,213);font:14px;"));
    m_selectedStyles.insert(QStringLiteral("leave_txt_style"), QStringLiteral("color: rgb(253,253,253);font:14px;"));
    m_selectedStyles.insert(
        QStringLiteral("enter_pic_style"), QStringLiteral(":images/Rizovi/main/ic_filter_delete_hover.png"));
    m_selectedStyles.insert(
        QStringLiteral("leave_pic_style"), QStringLiteral(":images/Rizovi/main/ic_filter_delete.png"));
    // m_active must be set before the Style calls below, which dereference it.
    m_active = &m_normal;
    SetStyles(Style(m_active, "enter_style"), Style(m_active, "leave_style"));
    setStyleSheet(Style(m_active, "leave_style"));
    ApplyText(false);
}

void TagsStyleFilter_ItemButton::ApplyText(bool hovered)
{
    SetTextStyle(Style(m_active, hovered ? "enter_txt_style" : "leave_txt_style"));
    SetPictureSized(Style(m_active, hovered ? "enter_pic_style" : "leave_pic_style"), PICTURE_SIZE, PICTURE_SIZE);
}

// Only the map pointer changes here. When the pointer is over the button, its enter sheet is
// applied at once so the new look shows without waiting for a leave and enter. m_selected is set
// last, after the redraw.
void TagsStyleFilter_ItemButton::SetSelected(bool selected, bool hovered)
{
    m_active = selected ? &m_selectedStyles : &m_normal;
    SetStyles(Style(m_active, "enter_style"), Style(m_active, "leave_style"));
    if (hovered) {
        setStyleSheet(Style(m_active, "enter_style"));
    }
    ApplyText(hovered);
    m_selected = selected;
}

bool TagsStyleFilter_ItemButton::IsSelected() const
{
    return m_selected;
}

// The background pair is registered through SetStyles, so these hooks only redraw text and picture
// for the hover state.
void TagsStyleFilter_ItemButton::HoverOnHook()
{
    ApplyText(true);
}

void TagsStyleFilter_ItemButton::HoverOffHook()
{
    ApplyText(false);
}

TagsStyleFilter_RowItem::TagsStyleFilter_RowItem(TagsStyleFilter_ViewTable* table)
    : Father_Table_Flow_FastReload_Row(table)
    , m_table(table)
{
    // The 26 px button sits in the stretching middle row. Row 2 keeps at least 6 px below it as
    // the gap between lines of the flow.
    setFixedHeight(26);
    m_button = new TagsStyleFilter_ItemButton(this);
    m_button->setFixedHeight(26);
    m_button->TextLabel()->setTextFormat(Qt::PlainText);
    m_button->SetText(PLACEHOLDER_TAG);
    m_grid = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_grid);
    m_grid->addWidget(m_button, 1, 0);
    m_grid->setRowStretch(0, 0);
    m_grid->setRowStretch(1, 1);
    m_grid->setRowStretch(2, 0);
    m_grid->setRowMinimumHeight(2, 6);
    connect(this, &TableRowBase::clicked, this, &TagsStyleFilter_RowItem::slot_this_clicked);
    connect(m_button, &MyButtonAlphaBack::clicked, this, &TagsStyleFilter_RowItem::slot_mbtn_album_name_clicked);
}

// Width grows with the name's length. A 2-character name gives 15*2+42 = 72 px for id 0, drawn in
// blue, and 14*2+22 = 50 px for any other id.
void TagsStyleFilter_RowItem::SetTag(int id, const QString& name)
{
    m_tagId = id;
    m_tagName = name;
    m_button->SetText(name);
    if (id == 0) {
        m_button->setFixedSize(15 * name.size() + 42, 26);
        m_button->SetTextStyle(QStringLiteral("color: rgb(51,133,255);"));
    } else {
        m_button->setFixedWidth(14 * name.size() + 22);
    }
}

// Id -2 unselects every row it is passed to but returns false, so UnselectAll's loop visits all
// rows. A real id match returns true so the single-tag search can stop.
bool TagsStyleFilter_RowItem::UnselectIfId(int id)
{
    if (id != m_tagId && id != -2) {
        return false;
    }
    if (m_button->IsSelected()) {
        m_button->SetSelected(false, false);
    }
    return id == m_tagId && id != -2;
}

TagsStyleFilter_ItemButton* TagsStyleFilter_RowItem::Button() const
{
    return m_button;
}

int TagsStyleFilter_RowItem::TagId() const
{
    return m_tagId;
}

void TagsStyleFilter_RowItem::slot_this_clicked() { }

// Ids below 1 (for example 0) never toggle their look, but their click is still reported to the
// owner.
void TagsStyleFilter_RowItem::slot_mbtn_album_name_clicked()
{
    if (m_tagId >= 1) {
        m_button->SetSelected(!m_button->IsSelected(), true);
    }
    emit signal_this_clicked(m_tagId, m_tagName);
}

// These empty overrides do not call the base handlers, so the row itself reacts to nothing on
// enter or leave.
void TagsStyleFilter_RowItem::enterEvent(QEvent* /*event*/) { }

void TagsStyleFilter_RowItem::leaveEvent(QEvent* /*event*/) { }

TagsStyleFilter_ViewTable::TagsStyleFilter_ViewTable(TagsStyleFilter* owner)
    : Father_Table_Flow_FastReload(owner, 3)
    , m_owner(owner)
{
}

std::string TagsStyleFilter_ViewTable::TagsJson() const
{
    return std::string();
}

// If parsing fails, the previous tags stay, while kind and document are still replaced.
// signal_reload is emitted either way.
void TagsStyleFilter_ViewTable::LoadData(int kind)
{
    // Parsed into a local list and handed over under the own lock, which the rebuild takes.
    const std::string json = TagsJson();
    QList<TagItem> tags;
    const bool parsed = ParseTagItems(json, &tags);
    {
        QMutexLocker lock(&m_ownLock);
        m_kind = kind;
        m_json = json;
        if (parsed) {
            m_tags = tags;
        }
    }
    emit signal_reload();
}

// Returns a copy made under the lock, so the rebuild iterates its own list while a later load may
// replace m_tags.
QList<TagItem> TagsStyleFilter_ViewTable::Tags()
{
    QMutexLocker lock(&m_ownLock);
    return m_tags;
}

TagsStyleFilter_RowItem* TagsStyleFilter_ViewTable::CreateRow()
{
    return new TagsStyleFilter_RowItem(this);
}

// With no tags, only the tail is added and signals_no_result is not emitted. Otherwise, one tag
// reports true (the owner shows its no-result widget) and three tags report false.
void TagsStyleFilter_ViewTable::RebuildRows()
{
    ClearRows();
    const QList<TagItem> tags = Tags();
    if (tags.isEmpty()) {
        AddTail();
        return;
    }
    for (const TagItem& tag : tags) {
        TagsStyleFilter_RowItem* row = CreateRow();
        ContentLayout()->addWidget(row);
        row->SetTag(tag.id, tag.name);
        {
            // Rows() is shared with the click and unselect scans, which take the same lock.
            QMutexLocker lock(RowsLock());
            Rows()->push_back(row);
        }
        connect(row, &TagsStyleFilter_RowItem::signal_this_clicked, m_owner, &TagsStyleFilter::slot_my_item_clicked);
    }
    AddTail();
    emit signals_no_result(tags.size() == 1);
}

// Id 0 is skipped because the owner passes its current id, which is 0 before any click and after
// ClearSelection or LoadOnce. An id of -1 scans all rows and normally matches none.
void TagsStyleFilter_ViewTable::slot_view_table_item_clicked(int id)
{
    if (id == 0) {
        return;
    }
    QMutexLocker lock(RowsLock());
    for (QWidget* widget : *Rows()) {
        auto* row = qobject_cast<TagsStyleFilter_RowItem*>(widget);
        if (row != nullptr && row->UnselectIfId(id)) {
            break;
        }
    }
}

void TagsStyleFilter_ViewTable::UnselectAll()
{
    QMutexLocker lock(RowsLock());
    for (QWidget* widget : *Rows()) {
        if (auto* row = qobject_cast<TagsStyleFilter_RowItem*>(widget)) {
            row->UnselectIfId(-2);
        }
    }
}

// The default factory builds the plain table wrapped in LoadSafe.
TagsStyleFilter::TagsStyleFilter(int kind, QWidget* parent)
    : TagsStyleFilter(kind, parent, [](TagsStyleFilter* filter) { return new LoadSafe<TagsStyleFilter_ViewTable>(filter); })
{
}

// The table spans rows 0 and 1 of column 1 next to the caption. m_noResult is only reachable
// through NoResultWidget; it is not put into m_grid here.
TagsStyleFilter::TagsStyleFilter(int kind, QWidget* parent, const TableFactory& makeTable)
    : QWidget(parent)
    , m_parent(parent)
    , m_kind(kind)
{
    m_caption = BuildTagFilterFrame(this, &m_grid);
    m_table = makeTable(this);
    m_grid->addWidget(m_table, 0, 1, 2, 1);
    m_noResult = new QWidget(this);
    connect(m_table, &TagsStyleFilter_ViewTable::signals_no_result, this, &TagsStyleFilter::slot_no_result);
}

// m_currentTagId is reset so the first click after a load is never taken as a repeat.
void TagsStyleFilter::LoadOnce()
{
    if (!m_loaded) {
        m_table->StartLoad(m_kind);
        m_currentTagId = 0;
        m_loaded = true;
    }
}

void TagsStyleFilter::SetCaption(const QString& text, int width)
{
    m_caption->setText(text);
    if (width > 0) {
        m_grid->setColumnMinimumWidth(0, width);
    }
}

// Unselects every row and forgets the current id, without emitting signals_clicked_tag_changed.
void TagsStyleFilter::ClearSelection()
{
    m_table->UnselectAll();
    m_currentTagId = 0;
}

int TagsStyleFilter::CurrentTagId() const
{
    return m_currentTagId;
}

QString TagsStyleFilter::CurrentTagName() const
{
    return m_currentTagName;
}

TagsStyleFilter_ViewTable* TagsStyleFilter::Table() const
{
    return m_table;
}

QWidget* TagsStyleFilter::NoResultWidget() const
{
    return m_noResult;
}

// Trace: current 0, click 5 gives 5 (the table ignores 0). Clicking 5 again gives -1; that row
// already toggled itself, so no unselect. Then clicking 7 after 5 unselects row 5 and gives 7. The
// name is stored even when -1 is sent.
void TagsStyleFilter::slot_my_item_clicked(int id, const QString& name)
{
    qDebug() << "TagsStyleFilter::slot_my_item_clicked:" << id;
    if (id != m_currentTagId) {
        m_table->slot_view_table_item_clicked(m_currentTagId);
    }
    const int sent = id == m_currentTagId ? -1 : id;
    m_currentTagId = sent;
    m_currentTagName = name;
    emit signals_clicked_tag_changed(sent);
    qDebug() << "signals_clicked_tag_changed(_id)=" << sent;
}

void TagsStyleFilter::slot_no_result(bool is_no_result)
{
    m_noResult->setVisible(is_no_result);
}
