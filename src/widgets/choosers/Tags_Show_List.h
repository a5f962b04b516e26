#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include "Father_Table_Flow.h"
#include "Father_Table_Row.h"

class C_TextButton;
class MyButtonAlphaBack;
class QGridLayout;
class Tags_Show_List;
class Tags_Show_ViewTable;

// One read-only tag chip, 15 px per character plus 10 wide. Its two slots are for a screen
// that wants chip clicks; the row connects neither.
class Tags_Show_RowItem : public Father_Table_Flow_FastReload_Row
{
    Q_OBJECT

public:
    explicit Tags_Show_RowItem(Tags_Show_ViewTable* table);
    Q_DISABLE_COPY_MOVE(Tags_Show_RowItem)

    void SetTag(int index, const QString& name);
    // Releases the chip's held look when index is this row's; true then.
    bool UnhighlightIfIndex(int index);
    MyButtonAlphaBack* Chip() const;
    int Index() const;

signals:
    void signal_this_clicked(int index);

public slots:
    void slot_this_clicked();
    // Holds the chip's hover look for every chip after the first, then reports the index.
    void slot_mbtn_album_name_clicked();

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QGridLayout* m_grid = nullptr;
    MyButtonAlphaBack* m_chip = nullptr;
    Tags_Show_ViewTable* m_table;
    int m_index = 0;
};

// The flow of chips of a Tags_Show_List.
class Tags_Show_ViewTable : public Father_Table_Flow_FastReload
{
    Q_OBJECT

public:
    explicit Tags_Show_ViewTable(Tags_Show_List* owner);
    Q_DISABLE_COPY_MOVE(Tags_Show_ViewTable)

    // Splits the text at every "," (empty parts kept; the empty text gives no tags) and
    // reloads the chips.
    void SetTags(const QString& text);
    QStringList Tags() const;

    void LoadData(int arg) override;
    void RebuildRows() override;

signals:
    void signals_no_result(bool is_no_result);

public slots:
    void slot_view_table_item_clicked(int index);

private:
    Tags_Show_List* m_owner;
    QStringList m_tags;
};

// A "标签:" link followed by a wrapping flow of tag chips from a comma-separated text. The
// link reports with signal_change_tag (a screen opens a tag editor).
class Tags_Show_List : public QWidget
{
    Q_OBJECT

public:
    explicit Tags_Show_List(QWidget* parent);
    Q_DISABLE_COPY_MOVE(Tags_Show_List)

    void SetTags(const QString& text);
    void SetLinkClickable(bool clickable);
    Tags_Show_ViewTable* Table() const;
    C_TextButton* Link() const;

signals:
    void signal_change_tag();

public slots:
    void slot_cbtn_tag_txt_clicked();

private:
    QGridLayout* m_grid = nullptr;
    Tags_Show_ViewTable* m_table = nullptr;
    C_TextButton* m_link = nullptr;
    QWidget* m_parent;
};
