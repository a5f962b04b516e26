#pragma once

#include <functional>
#include <string>

#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>

#include "Father_Table_Flow.h"
#include "Father_Table_Row.h"
#include "MyButtonAlphaBack.h"
#include "TagItems.h"

class QGridLayout;
class QLabel;
class TagsStyleFilter;

// A tag button with a normal and a selected look (the selected one with a 12 x 12 delete
// picture).
class TagsStyleFilter_ItemButton : public MyButtonAlphaBack
{
    Q_OBJECT

public:
    explicit TagsStyleFilter_ItemButton(QWidget* parent);
    Q_DISABLE_COPY_MOVE(TagsStyleFilter_ItemButton)

    // Makes the selected or the normal look active, drawn hovered or not.
    void SetSelected(bool selected, bool hovered);
    bool IsSelected() const;

protected:
    void HoverOnHook() override;
    void HoverOffHook() override;

private:
    void ApplyText(bool hovered);

    bool m_selected = false;
    const QMap<QString, QString>* m_active = nullptr;
    QMap<QString, QString> m_normal;
    QMap<QString, QString> m_selectedStyles;
};

class TagsStyleFilter_ViewTable;

// One tag of the style filter. A click toggles a tag with id 1 or more and reports the tag
// with signal_this_clicked(id, name).
class TagsStyleFilter_RowItem : public Father_Table_Flow_FastReload_Row
{
    Q_OBJECT

public:
    explicit TagsStyleFilter_RowItem(TagsStyleFilter_ViewTable* table);
    Q_DISABLE_COPY_MOVE(TagsStyleFilter_RowItem)

    void SetTag(int id, const QString& name);
    // Unselects the button when id is the tag's id (true) or -2 (false); otherwise false.
    virtual bool UnselectIfId(int id);
    TagsStyleFilter_ItemButton* Button() const;
    int TagId() const;

signals:
    void signal_this_clicked(int id, const QString& name);

public slots:
    void slot_this_clicked();
    void slot_mbtn_album_name_clicked();

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QGridLayout* m_grid = nullptr;
    TagsStyleFilter_ItemButton* m_button = nullptr;
    TagsStyleFilter_ViewTable* m_table;
    int m_tagId = 0;
    QString m_tagName;
};

// The style filter's flow of tags. The load reads the tag document on a worker thread and
// hands the tags over under the table's own lock; a rebuild then makes one row per tag and
// reports with signals_no_result whether there is exactly one tag (nothing for no tags).
class TagsStyleFilter_ViewTable : public Father_Table_Flow_FastReload
{
    Q_OBJECT

public:
    explicit TagsStyleFilter_ViewTable(TagsStyleFilter* owner);
    Q_DISABLE_COPY_MOVE(TagsStyleFilter_ViewTable)

    void LoadData(int kind) override;
    void RebuildRows() override;
    virtual TagsStyleFilter_RowItem* CreateRow();
    void UnselectAll();
    QList<TagItem> Tags();

signals:
    void signals_no_result(bool is_no_result);

public slots:
    void slot_view_table_item_clicked(int id);

protected:
    // The tag document, read on the worker thread; the empty text (no tags).
    virtual std::string TagsJson() const;

private:
    TagsStyleFilter* m_owner;
    int m_kind = 0;
    QList<TagItem> m_tags;
    std::string m_json;
    QMutex m_ownLock;
};

// A "风格:" caption followed by a flow of selectable tags. A click on a tag reports its id
// with signals_clicked_tag_changed and unselects the previous tag; a second click on the
// current tag reports -1. GUI thread only.
class TagsStyleFilter : public QWidget
{
    Q_OBJECT

public:
    TagsStyleFilter(int kind, QWidget* parent);
    Q_DISABLE_COPY_MOVE(TagsStyleFilter)

    // Starts the table's load the first time; later calls do nothing.
    void LoadOnce();
    void SetCaption(const QString& text, int width);
    void ClearSelection();
    int CurrentTagId() const;
    QString CurrentTagName() const;
    TagsStyleFilter_ViewTable* Table() const;
    QWidget* NoResultWidget() const;

signals:
    void signals_clicked_tag_changed(int id);

public slots:
    void slot_my_item_clicked(int id, const QString& name);
    void slot_no_result(bool is_no_result);

protected:
    using TableFactory = std::function<TagsStyleFilter_ViewTable*(TagsStyleFilter*)>;
    // For filters whose table reads another tag document; the factory returns a
    // LoadSafe<table class>.
    TagsStyleFilter(int kind, QWidget* parent, const TableFactory& makeTable);

private:
    QGridLayout* m_grid = nullptr;
    QLabel* m_caption = nullptr;
    TagsStyleFilter_ViewTable* m_table = nullptr;
    QWidget* m_noResult = nullptr;
    QWidget* m_parent;
    bool m_loaded = false;
    int m_currentTagId = 0;
    QString m_currentTagName;
    int m_kind;
};
