/*
 * Builds a tag filter: a caption in a left column and, once LoadOnce runs, one button per parsed
 * tag in a row to its right. A button click goes to slot_my_item_clicked, which highlights that
 * button, toggles the chosen tag and emits the new choice, -1 meaning the chosen tag was clicked
 * again.
 */
#include "TagsSimpleFilter.h"

#include <QDebug>
#include <QGridLayout>
#include <QLabel>

#include "CodePage.h"
#include "GN_QLabel.h"
#include "MainPageVRSceneLiButtonHottest.h"
#include "TagItems.h"
#include "WidgetHelpers.h"

namespace {

StringMap TagButtonStyles()
{
    const QString disabled = QStringLiteral(".MainPageVRSceneLiButtonHottest{background: rgb(245,245,245);border:1px "
                                            "solid rgb(245,245,245);border-radius: 3.5px;}");
    const QString disabledText = QStringLiteral("color: rgb(188,200,223);font:14px;");
    // Every button gets the same style map; the disabled looks are identical for enter and leave.
    StringMap styles;
    styles.insert(QStringLiteral("enter_style"),
        QStringLiteral(".MainPageVRSceneLiButtonHottest{background: "
                       "rgb(20,172,213);border:1px solid "
                       "rgb(20,172,213);border-radius: 3.5px;}"));
    styles.insert(QStringLiteral("leave_style"),
        QStringLiteral(".MainPageVRSceneLiButtonHottest{background: "
                       "transparent;border:0px solid "
                       "rgb(20,172,213);border-radius: 3.5px;}"));
    styles.insert(QStringLiteral("enter_txt_style"), QStringLiteral("color: rgb(253,253,253);font:14px;"));
    styles.insert(QStringLiteral("leave_txt_style"), QStringLiteral("color: rgb(138,150,166);font:14px;"));
    styles.insert(QStringLiteral("enter_style_disabled"), disabled);
    styles.insert(QStringLiteral("leave_style_disabled"), disabled);
    styles.insert(QStringLiteral("enter_txt_style_disabled"), disabledText);
    styles.insert(QStringLiteral("leave_txt_style_disabled"), disabledText);
    return styles;
}

} // namespace

QLabel* BuildTagFilterFrame(QWidget* filter, QGridLayout** grid)
{
    auto* caption = new QLabel(filter);
    caption->setText(QStringLiteral("风格:"));
    caption->setStyleSheet(QStringLiteral(".QLabel{color:rgb(98,98,98);font:14px;}"));
    *grid = new QGridLayout(filter);
    SetGridLayoutNoSpacing(*grid);
    (*grid)->setColumnStretch(0, 0);
    (*grid)->setColumnMinimumWidth(0, 55);
    (*grid)->setColumnStretch(1, 1);
    (*grid)->setColumnStretch(2, 0);
    (*grid)->setRowStretch(0, 0);
    (*grid)->setRowMinimumHeight(0, 3);
    (*grid)->setRowStretch(1, 1);
    (*grid)->addWidget(caption, 1, 0, Qt::AlignTop);
    return caption;
}

TagsSimpleFilter::TagsSimpleFilter(QWidget* owner, QWidget* parent)
    : QWidget(parent)
    , m_parent(parent)
    , m_owner(owner)
{
    m_caption = BuildTagFilterFrame(this, &m_mainGrid);
    m_buttonsGrid = new QGridLayout();
    SetGridLayoutNoSpacing(m_buttonsGrid);
    // The button grid spans both rows of column 1, next to the caption.
    m_mainGrid->addLayout(m_buttonsGrid, 0, 1, 2, 1);
}

void TagsSimpleFilter::LoadOnce()
{
    if (!m_loaded) {
        // Runs at most once per filter; later calls keep the first buttons.
        BuildButtons();
        m_loaded = true;
    }
}

void TagsSimpleFilter::SetCaption(const QString& text, int width)
{
    m_caption->setText(text);
    // A width of 0 or less keeps the current caption column width.
    if (width > 0) {
        m_mainGrid->setColumnMinimumWidth(0, width);
    }
}

void TagsSimpleFilter::ResetCurrentTag()
{
    m_currentTagId = 0;
}

int TagsSimpleFilter::CurrentTagId() const
{
    return m_currentTagId;
}

const QMap<int, MainPageVRSceneLiButtonHottest*>& TagsSimpleFilter::Buttons() const
{
    return m_buttons;
}

QString TagsSimpleFilter::TagsJson() const
{
    return QString();
}

void TagsSimpleFilter::BuildButtons()
{
    QList<TagItem> tags;
    if (!ParseTagItems(TagsJson().toStdString(), &tags)) {
        return;
    }
    for (int i = 0; i < tags.size(); ++i) {
        // Each tag uses two grid columns, a 20-pixel gap then the button: three tags put buttons
        // in columns 1, 3 and 5, and column 6 stretches to push them left.
        const int column = 2 * i;
        MainPageVRSceneLiButtonHottest* button = CreateTagButton();
        button->SetId(tags[i].id);
        button->TextLabel()->setTextFormat(Qt::PlainText);
        button->SetText(tags[i].name);
        // Widths were laid out for the width of the text in the local code page.
        button->setFixedWidth(7 * platform::toLocal(tags[i].name).size() + 10);
        m_buttonsGrid->setColumnStretch(column, 0);
        m_buttonsGrid->setColumnStretch(column + 1, 0);
        m_buttonsGrid->setColumnMinimumWidth(column, 20);
        m_buttonsGrid->addWidget(button, 0, column + 1, Qt::AlignTop);
        connect(button, &MyButtonAlphaBack::Iclicked, this, &TagsSimpleFilter::slot_my_item_clicked);
        // A repeated id replaces the earlier map entry, though both buttons stay in the grid.
        m_buttons.insert(tags[i].id, button);
    }
    m_buttonsGrid->setColumnStretch(2 * tags.size(), 1);
}

MainPageVRSceneLiButtonHottest* TagsSimpleFilter::CreateTagButton()
{
    auto* button = new MainPageVRSceneLiButtonHottest(TagButtonStyles(), this);
    button->setFixedHeight(28);
    return button;
}

void TagsSimpleFilter::slot_my_item_clicked(int id)
{
    qDebug() << "TagsSimpleFilter::slot_my_item_clicked:" << id;
    // Only the clicked button is put in its hover state, including when the click unchooses it.
    for (auto it = m_buttons.cbegin(); it != m_buttons.cend(); ++it) {
        it.value()->SetHoverState(it.key() == id);
    }
    // Clicking the chosen tag again sends and stores -1; any other click chooses that id. After
    // ResetCurrentTag a tag with id 0 counts as chosen, so its first click sends -1.
    const int sent = id == m_currentTagId ? -1 : id;
    m_currentTagId = sent;
    emit signals_clicked_tag_changed(sent);
    qDebug() << "signals_clicked_tag_changed(_id)=" << sent;
}

void TagsSimpleFilter::slot_no_result(bool /*is_no_result*/) { }
