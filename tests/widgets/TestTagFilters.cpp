/*
 * Tests the tag widgets: ParseTagItems, the comma-separated chip list Tags_Show_List,
 * TagsSimpleFilter, TagsStyleFilter and the MainPageVRSceneLiButtonHottest button. Subclasses
 * override TagsJson so each filter loads a tag document the test chooses; the style filter gets
 * its view table from a factory wrapped in LoadSafe. Click and Hover send synthetic input, and
 * Sent empties a QSignalSpy into the tag ids it caught. The checks cover chip and button widths
 * per character, selection and hold rules, the ids the filters send, the no-result signal, and
 * deleting widgets while their loads run.
 */
#include "MainPageVRSceneLiButtonHottest.h"
#include "TagItems.h"
#include "Tags_Show_List.h"
#include "TagsSimpleFilter.h"
#include "TagsStyleFilter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QSignalSpy>
#include <QTest>

#include "C_TextButton.h"
#include "GN_QLabel.h"

namespace {

// Press and release at the same point inside the widget, so they count as one click.
void Click(QWidget* widget)
{
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
}

// Sends a bare event of the given type synchronously; used for Enter and Leave.
void Hover(QWidget* widget, QEvent::Type type)
{
    QEvent event(type);
    QCoreApplication::sendEvent(widget, &event);
}

// Takes the first argument of each emission as an int, then clears the spy so the next call sees
// only new emissions.
QList<int> Sent(QSignalSpy& spy)
{
    QList<int> ids;
    for (const QList<QVariant>& args : spy) {
        ids << args.at(0).toInt();
    }
    spy.clear();
    return ids;
}

TEST(TagItems, ReadsAnArrayOfTagObjectsAndRejectsAnythingElse)
{
    struct Case
    {
        const char* json;
        bool ok;
        int count;
    };
    // A document that passes replaces the list; any failure (not an array, a string or fractional
    // id, a non-object element, truncated text) leaves the earlier contents untouched.
    const QList<Case> cases = {
        { R"([{"id":5,"name":"a"},{"id":7,"name":"b"}])", true, 2 },
        { R"([{"name":"no id"},{"id":3}])", true, 2 },
        { "[]", true, 0 },
        { "", false, 0 },
        { R"({"id":5,"name":"a"})", false, 0 },
        { R"([{"id":"5","name":"a"}])", false, 0 },
        { R"([{"id":5.5,"name":"a"}])", false, 0 },
        { R"([{"id":5,"name":"a"}, 3])", false, 0 },
        { "[{\"id\":5", false, 0 },
    };
    for (const Case& c : cases) {
        // A sentinel entry with id 9, used to see whether a failed parse left the list alone.
        QList<TagItem> tags = { TagItem { 9, QStringLiteral("kept") } };
        EXPECT_EQ(ParseTagItems(c.json, &tags), c.ok) << c.json;
        if (c.ok) {
            EXPECT_EQ(tags.size(), c.count) << c.json;
        } else {
            ASSERT_EQ(tags.size(), 1) << c.json;
            EXPECT_EQ(tags[0].id, 9) << c.json;
        }
    }
    QList<TagItem> defaults;
    ASSERT_TRUE(ParseTagItems(R"([{"name":"no id"},{"id":3}])", &defaults));
    // A missing id reads as 0 and a missing name as an empty string.
    EXPECT_EQ(defaults[0].id, 0);
    EXPECT_EQ(defaults[1].name, QString());
}

TEST(Tags_Show_List, MakesOneChipPerCommaSeparatedTag)
{
    Tags_Show_List list(nullptr);
    Tags_Show_ViewTable* table = list.Table();
    // Three tags, including the empty one between the two commas.
    list.SetTags(QStringLiteral("abc,,<b>x"));
    ASSERT_TRUE(QTest::qWaitFor([&]() { return table->Rows()->size() == 3; }, 5000));
    QList<Tags_Show_RowItem*> rows;
    for (QWidget* widget : *table->Rows()) {
        rows << qobject_cast<Tags_Show_RowItem*>(widget);
    }
    // Width is 15 per character plus 10: "abc" gives 45 + 10 = 55, the empty tag gives 10, and
    // "<b>x" gives 70.
    EXPECT_EQ(rows[0]->Chip()->width(), 55);
    EXPECT_EQ(rows[1]->Chip()->TextLabel()->text(), QString());
    EXPECT_EQ(rows[1]->Chip()->width(), 10);
    EXPECT_EQ(rows[2]->Chip()->width(), 15 * 4 + 10);
    // Tag names are text, never markup.
    EXPECT_EQ(rows[2]->Chip()->TextLabel()->text(), QStringLiteral("<b>x"));
    EXPECT_EQ(rows[2]->Chip()->TextLabel()->textFormat(), Qt::PlainText);

    // Every chip but the first is held when clicked; both report their index.
    QSignalSpy first(rows[0], &Tags_Show_RowItem::signal_this_clicked);
    // The click slot is called directly rather than through a mouse event.
    rows[0]->slot_mbtn_album_name_clicked();
    rows[2]->slot_mbtn_album_name_clicked();
    EXPECT_EQ(first.count(), 1);
    EXPECT_FALSE(rows[0]->Chip()->IsHoverHeld());
    EXPECT_TRUE(rows[2]->Chip()->IsHoverHeld());
    // Un-highlights only when the index matches the row's own, and reports whether it did.
    EXPECT_FALSE(rows[2]->UnhighlightIfIndex(1));
    EXPECT_TRUE(rows[2]->UnhighlightIfIndex(2));
    EXPECT_FALSE(rows[2]->Chip()->IsHoverHeld());

    // An empty string removes every chip and leaves Tags() empty.
    list.SetTags(QString());
    ASSERT_TRUE(QTest::qWaitFor([&]() { return table->Rows()->empty(); }, 5000));
    EXPECT_TRUE(table->Tags().isEmpty());

    QSignalSpy change(&list, &Tags_Show_List::signal_change_tag);
    Click(list.Link());
    EXPECT_EQ(change.count(), 1);
    list.SetLinkClickable(false);
    Click(list.Link());
    // Once the link is made unclickable, a click no longer emits signal_change_tag.
    EXPECT_EQ(change.count(), 1);
}

// The filters with a tag document of the test's choice.
class SimpleFilterWithTags : public TagsSimpleFilter
{
public:
    explicit SimpleFilterWithTags(QString json)
        : TagsSimpleFilter(nullptr, nullptr)
        , m_json(std::move(json))
    {
    }

protected:
    QString TagsJson() const override { return m_json; }

private:
    QString m_json;
};

class TableWithTags : public TagsStyleFilter_ViewTable
{
public:
    TableWithTags(TagsStyleFilter* owner, std::string json)
        : TagsStyleFilter_ViewTable(owner)
        , m_json(std::move(json))
    {
    }

protected:
    std::string TagsJson() const override { return m_json; }

private:
    std::string m_json;
};

class StyleFilterWithTags : public TagsStyleFilter
{
public:
    explicit StyleFilterWithTags(const std::string& json)
        : TagsStyleFilter(4, nullptr, [json](TagsStyleFilter* self) { return new LoadSafe<TableWithTags>(self, json); })
    {
    }
};

TEST(TagsSimpleFilter, HoldsTheClickedTagAndSendsMinusOneForTheCurrentOne)
{
    TagsSimpleFilter empty(nullptr, nullptr);
    // A filter whose TagsJson is not overridden makes no buttons.
    empty.LoadOnce();
    EXPECT_TRUE(empty.Buttons().isEmpty());

    SimpleFilterWithTags filter(QStringLiteral(R"([{"id":5,"name":"标签ab"},{"id":7,"name":"x"}])"));
    filter.LoadOnce();
    // Loading a second time does not add duplicate buttons; there are still two.
    filter.LoadOnce();
    ASSERT_EQ(filter.Buttons().size(), 2);
    MainPageVRSceneLiButtonHottest* five = filter.Buttons().value(5);
    MainPageVRSceneLiButtonHottest* seven = filter.Buttons().value(7);
    // Widths follow the text's length in the local code page: 6 bytes for "标签ab".
    EXPECT_EQ(five->width(), 7 * 6 + 10);
    EXPECT_EQ(five->height(), 28);

    QSignalSpy sent(&filter, &TagsSimpleFilter::signals_clicked_tag_changed);
    Click(five);
    EXPECT_TRUE(five->IsHoverHeld());
    EXPECT_FALSE(seven->IsHoverHeld());
    // A held tag button ignores presses, so only the slot reaches a second click.
    Click(five);
    EXPECT_EQ(Sent(sent), (QList<int> { 5 }));
    // Calling the slot with the current id sends -1 and clears the tag; calling it again selects 5
    // once more, and clicking seven then sends 7 and releases five's hold.
    filter.slot_my_item_clicked(5);
    filter.slot_my_item_clicked(5);
    Click(seven);
    EXPECT_EQ(Sent(sent), (QList<int> { -1, 5, 7 }));
    EXPECT_FALSE(five->IsHoverHeld());
    filter.ResetCurrentTag();
    // After the reset no tag is current, reported as 0.
    EXPECT_EQ(filter.CurrentTagId(), 0);
}

TEST(TagsStyleFilter, TogglesTagsAndUnselectsThePreviousOne)
{
    StyleFilterWithTags filter(R"([{"id":5,"name":"a"},{"id":7,"name":"bb"},{"id":0,"name":"全部"}])");
    QSignalSpy noResult(filter.Table(), &TagsStyleFilter_ViewTable::signals_no_result);
    filter.LoadOnce();
    ASSERT_TRUE(QTest::qWaitFor([&]() { return filter.Table()->Rows()->size() == 3; }, 5000));
    // Three tags come in, so signals_no_result fires once with false.
    ASSERT_EQ(noResult.count(), 1);
    EXPECT_FALSE(noResult.first().at(0).toBool());

    QList<TagsStyleFilter_RowItem*> rows;
    for (QWidget* widget : *filter.Table()->Rows()) {
        rows << qobject_cast<TagsStyleFilter_RowItem*>(widget);
    }
    TagsStyleFilter_ItemButton* five = rows[0]->Button();
    TagsStyleFilter_ItemButton* seven = rows[1]->Button();
    TagsStyleFilter_ItemButton* all = rows[2]->Button();
    // Latin names take 14 per character plus 22 ("bb" is 50); "全部" takes 15 per character plus 42
    // (72) and is 26 high.
    EXPECT_EQ(seven->width(), 14 * 2 + 22);
    EXPECT_EQ(all->size(), QSize(15 * 2 + 42, 26));

    QSignalSpy sent(&filter, &TagsStyleFilter::signals_clicked_tag_changed);
    Click(five);
    Click(seven);
    EXPECT_FALSE(five->IsSelected());
    EXPECT_TRUE(seven->IsSelected());
    Click(seven);
    EXPECT_FALSE(seven->IsSelected());
    Click(all);
    EXPECT_FALSE(all->IsSelected());
    EXPECT_EQ(all->TextStyle(), QStringLiteral("color: rgb(51,133,255);"));
    // The sequence sends 5, then 7 while five is deselected, -1 when seven is clicked again, and 0
    // for "全部", which does not stay selected.
    EXPECT_EQ(Sent(sent), (QList<int> { 5, 7, -1, 0 }));
    EXPECT_EQ(filter.CurrentTagName(), QStringLiteral("全部"));

    // The selected look, once the mouse has left, is the blue tag; unselected it is clear.
    filter.resize(400, 80);
    filter.show();
    QTest::qWait(20);
    // Sampled 3 pixels from the top in the middle of the button, a point inside its painted area.
    const QPoint inside(five->width() / 2, 3);
    const QColor clear = five->grab().toImage().pixelColor(inside);
    Click(five);
    ASSERT_TRUE(five->IsSelected());
    Hover(five, QEvent::Leave);
    EXPECT_EQ(five->grab().toImage().pixelColor(inside), QColor(20, 172, 213));
    filter.ClearSelection();
    // ClearSelection restores the unselected colour and resets the current tag id to 0.
    EXPECT_EQ(five->grab().toImage().pixelColor(inside), clear);
    EXPECT_FALSE(five->IsSelected());
    EXPECT_EQ(filter.CurrentTagId(), 0);
}

TEST(TagsStyleFilter, ReportsWhetherExactlyOneTagCameAndSurvivesBadDocuments)
{
    struct Case
    {
        const char* json;
        int rows;
        QList<QVariant> noResult; // empty: not emitted
    };
    // Exactly one tag sends true and more than one sends false; an empty or unreadable document
    // builds no rows and sends nothing.
    const QList<Case> cases = {
        { R"([{"id":1,"name":"a"}])", 1, { true } },
        { R"([{"id":1,"name":"a"},{"id":2,"name":"b"}])", 2, { false } },
        { "[]", 0, {} },
        { "", 0, {} },
        { R"({"id":1,"name":"a"})", 0, {} },
        { R"([{"id":"x","name":"a"}])", 0, {} },
    };
    for (const Case& c : cases) {
        StyleFilterWithTags filter(c.json);
        QSignalSpy noResult(filter.Table(), &TagsStyleFilter_ViewTable::signals_no_result);
        QSignalSpy rebuilt(filter.Table(), &TagsStyleFilter_ViewTable::signal_reload);
        filter.LoadOnce();
        // Waits for the reload, then processes events so that the queued rebuild has run before
        // the rows are counted.
        ASSERT_TRUE(QTest::qWaitFor([&]() { return rebuilt.count() == 1; }, 5000)) << c.json;
        QCoreApplication::processEvents();
        EXPECT_EQ(static_cast<int>(filter.Table()->Rows()->size()), c.rows) << c.json;
        EXPECT_EQ(noResult.isEmpty() ? QList<QVariant>() : noResult.first(), c.noResult) << c.json;
        if (!c.noResult.isEmpty()) {
            // The no-result widget's visibility follows the value that was sent.
            EXPECT_EQ(filter.NoResultWidget()->isVisibleTo(&filter), c.noResult.first().toBool()) << c.json;
        }
    }
}

TEST(TagsStyleFilter, FilterDestroyedWhileItsLoadRuns)
{
    for (int i = 0; i < 200; ++i) {
        // Each filter is deleted right after its load starts, 200 times over, so some loads are
        // still running when the filter goes.
        auto* filter = new StyleFilterWithTags(R"([{"id":1,"name":"a"}])");
        filter->LoadOnce();
        delete filter;
    }
    QTest::qWait(20);
    QCoreApplication::processEvents();
}

TEST(Tags_Show_List, DeletedRightAfterItsLoadsStart)
{
    for (int round = 0; round < 200; ++round) {
        auto* list = new Tags_Show_List(nullptr);
        list->SetTags(QStringLiteral("a,b"));
        // Two calls back to back, so a second load is waiting when the list is deleted.
        list->SetTags(QStringLiteral("a,b"));
        delete list;
    }
    QCoreApplication::processEvents();
}

TEST(MainPageVRSceneLiButtonHottest, DisabledButtonKeepsItsLookAndTakesNoClicks)
{
    MainPageVRSceneLiButtonHottest button(nullptr);
    // A default-built button is 91 by 41.
    EXPECT_EQ(button.size(), QSize(91, 41));
    StringMap styles = button.StyleMap();
    styles.insert(
        QStringLiteral("enter_style_disabled"), QStringLiteral(".MainPageVRSceneLiButtonHottest{background: grey;}"));
    styles.insert(
        QStringLiteral("leave_style_disabled"), QStringLiteral(".MainPageVRSceneLiButtonHottest{background: grey;}"));
    styles.insert(QStringLiteral("leave_txt_style_disabled"), QStringLiteral("color: grey;"));
    // The extra entries give the button a look for when it is disabled.
    button.SetStyleMap(styles);
    QSignalSpy clicks(&button, &MyButtonAlphaBack::clicked);

    button.SetDisabled(true);
    Hover(&button, QEvent::Enter);
    Hover(&button, QEvent::Leave);
    // While disabled, both enter and leave leave the disabled background in place, the text takes
    // leave_txt_style_disabled, and clicks emit nothing.
    EXPECT_EQ(button.styleSheet(), styles.value(QStringLiteral("enter_style_disabled")));
    EXPECT_EQ(button.TextStyle(), QStringLiteral("color: grey;"));
    Click(&button);
    EXPECT_EQ(clicks.count(), 0);

    button.SetDisabled(false);
    // Enabling again applies leave_style at once.
    EXPECT_EQ(button.styleSheet(), styles.value(QStringLiteral("leave_style")));
    Hover(&button, QEvent::Enter);
    EXPECT_EQ(button.TextStyle(), styles.value(QStringLiteral("enter_txt_style")));
    Click(&button);
    EXPECT_EQ(clicks.count(), 1);

    // With only leave_style in the map, disabling finds no disabled entries, so EnterStyle and
    // TextStyle stay empty.
    MainPageVRSceneLiButtonHottest plain(
        StringMap { { QStringLiteral("leave_style"), QStringLiteral("x{}") } }, nullptr);
    plain.SetDisabled(true);
    EXPECT_TRUE(plain.EnterStyle().isEmpty());
    EXPECT_TRUE(plain.TextStyle().isEmpty());
}

} // namespace
