#pragma once

#include <QMap>
#include <QString>
#include <QWidget>

class MainPageVRSceneLiButtonHottest;
class QGridLayout;
class QLabel;

// A "风格:" caption followed by one row of tag buttons, at most one of them held. A click
// on a tag reports its id with signals_clicked_tag_changed; a second click on the current tag
// reports -1 (no choice). The tags come from TagsJson(), a JSON array of {"id", "name"},
// which is empty here, so the filter shows no tags. GUI thread only.
class TagsSimpleFilter : public QWidget
{
    Q_OBJECT

public:
    TagsSimpleFilter(QWidget* owner, QWidget* parent);
    Q_DISABLE_COPY_MOVE(TagsSimpleFilter)

    // Builds the tag buttons the first time; later calls do nothing.
    void LoadOnce();
    // The caption's text; a width above 0 becomes its column's minimum width.
    void SetCaption(const QString& text, int width);
    void ResetCurrentTag();
    int CurrentTagId() const;
    const QMap<int, MainPageVRSceneLiButtonHottest*>& Buttons() const;

    virtual void BuildButtons();
    virtual MainPageVRSceneLiButtonHottest* CreateTagButton();

signals:
    void signals_clicked_tag_changed(int id);

public slots:
    void slot_my_item_clicked(int id);
    void slot_no_result(bool is_no_result);

protected:
    // The tag document; the empty text (no tags).
    virtual QString TagsJson() const;

private:
    QGridLayout* m_mainGrid = nullptr;
    QGridLayout* m_buttonsGrid = nullptr;
    QLabel* m_caption = nullptr;
    QWidget* m_parent;
    bool m_loaded = false;
    int m_currentTagId = 0;
    QWidget* m_owner;
    QMap<int, MainPageVRSceneLiButtonHottest*> m_buttons;
};

// The caption and grid both filters share.
QLabel* BuildTagFilterFrame(QWidget* filter, QGridLayout** grid);
