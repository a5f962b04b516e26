/*
 * Pairs a fixed-size chooser with a popup list of its items. A press then release on the chooser
 * emits clicked, which opens the list under it; a text button in the list hides the list and
 * passes (chooser id, key) to slot_click_after, which shows the item's text in the title and emits
 * signal_choose_new. The title is shortened to fit left of the chevron, and the background picture
 * swaps on hover.
 */
#include "MyUiDropChooser.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "C_TextButton.h"
#include "ClickEmissionGuard.h"
#include "WidgetHelpers.h"

namespace {

const QString CHOOSER_PICTURE = QStringLiteral(":/images/Halm/main/btn_drop_chooser.png");
const QString CHOOSER_HOVER_PICTURE = QStringLiteral(":/images/Halm/main/btn_drop_chooser_hover.png");
// The grid's columns from left to right: a margin, the title, the chevron, which the chooser
// picture draws in its last 18 pixels, and the right edge. The title stays left of the chevron.
const int CHOOSER_WIDTH = 86;
const int TITLE_LEFT = 10;
const int CHEVRON_WIDTH = 18;
const int RIGHT_EDGE = 3;
const QString TITLE_STYLE = QStringLiteral("color:rgb(51,51,51);font:14px;");
const QString CHOSEN_STYLE = QStringLiteral("color:rgb(0,98,157);font:14px;");

} // namespace

MyUiDropChooserListMenu::MyUiDropChooserListMenu(int id, QWidget* owner, const QMap<int, QString>& items)
    : QWidget(owner, Qt::Popup)
    , m_owner(owner)
    , m_chooserId(id)
{
    InitFrame();
    FillItems(items);
}

void MyUiDropChooserListMenu::InitFrame()
{
    // A first frame of 106 x 106 with a 100 x 100 white panel centred in it; FillItems resizes
    // both to the item count.
    setFixedSize(106, 106);
    SetWidgetColor(this, 92, 180, 217, 0);
    SetWidgetRoundedMask(this, 3);
    m_panel = new QWidget(this);
    m_panel->setFixedSize(100, 100);
    m_panel->setStyleSheet(QStringLiteral("QWidget{background:white;border: 0px solid black; border-radius: 5px;}"));
    m_grid = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_grid);
    m_grid->addWidget(m_panel, 0, 0, Qt::AlignCenter);
    m_box = new QVBoxLayout(m_panel);
}

void MyUiDropChooserListMenu::FillItems(const QMap<int, QString>& items)
{
    for (auto it = items.cbegin(); it != items.cend(); ++it) {
        auto* button = new C_TextButton(this);
        button->setStyleSheet(QStringLiteral("color:rgb(58,58,58);font:14px;"));
        button->SetId(it.key());
        button->SetText(it.value());
        m_box->addWidget(button);
        connect(button, &C_TextButton::Dclicked, this, &MyUiDropChooserListMenu::slot_cbtn_clicked);
    }
    const int n = items.size();
    // Each item takes 30 pixels of height, plus 16 for the frame and 10 for the panel; three items
    // give a 106 x 106 frame and a 100 x 100 panel, leaving a 3-pixel border on each side.
    setFixedSize(106, 30 * n + 16);
    m_panel->setFixedSize(100, 30 * n + 10);
    // Reapplied because the frame's size has just changed.
    SetWidgetRoundedMask(this, 3);
}

QWidget* MyUiDropChooserListMenu::Panel() const
{
    return m_panel;
}

void MyUiDropChooserListMenu::slot_cbtn_clicked(int key)
{
    hide();
    emit signal_btn_clicked(m_chooserId, key);
}

MyUiDropChooser::MyUiDropChooser(QWidget* parent, int id, const QMap<int, QString>& items, const QString& title)
    : QWidget(parent)
    , m_parent(parent)
    , m_id(id)
    , m_items(items)
    , m_titleText(title)
{
    InitUi();
}

void MyUiDropChooser::InitUi()
{
    setFixedSize(CHOOSER_WIDTH, 20);
    SetWidgetBackgroundImage(this, CHOOSER_PICTURE);
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setStyleSheet(TITLE_STYLE);
    // 55 pixels with these constants (86 - 10 - 18 - 3), the width ShowTitle elides to.
    m_title->setMaximumWidth(CHOOSER_WIDTH - TITLE_LEFT - CHEVRON_WIDTH - RIGHT_EDGE);
    ShowTitle(m_titleText);
    // The Qt::Popup flag makes the list its own top-level window, which is why it is placed in
    // global coordinates when opened.
    m_list = new MyUiDropChooserListMenu(m_id, this, m_items);
    m_grid = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_grid);
    m_grid->setColumnStretch(0, 0);
    m_grid->setColumnMinimumWidth(0, TITLE_LEFT);
    m_grid->setColumnStretch(1, 1);
    m_grid->setColumnStretch(2, 0);
    m_grid->setColumnMinimumWidth(2, CHEVRON_WIDTH);
    m_grid->setColumnStretch(3, 0);
    m_grid->setColumnMinimumWidth(3, RIGHT_EDGE);
    m_grid->setRowStretch(0, 1);
    m_grid->setRowStretch(1, 0);
    m_grid->setRowMinimumHeight(1, 1);
    m_grid->addWidget(m_title, 0, 1, Qt::AlignLeft | Qt::AlignVCenter);
    connect(this, &MyUiDropChooser::clicked, this, &MyUiDropChooser::slot_clicked_btn_drop_down);
    connect(m_list, &MyUiDropChooserListMenu::signal_btn_clicked, this, &MyUiDropChooser::slot_click_after);
}

QString MyUiDropChooser::ItemText(int key) const
{
    return m_items.value(key);
}

void MyUiDropChooser::ResetTitleStyle()
{
    m_title->setStyleSheet(TITLE_STYLE);
}

QLabel* MyUiDropChooser::TitleLabel() const
{
    return m_title;
}

MyUiDropChooserListMenu* MyUiDropChooser::List() const
{
    return m_list;
}

void MyUiDropChooser::slot_click_after(int id, int key)
{
    slot_change_title_name_show(key);
    emit signal_choose_new(id, key);
}

void MyUiDropChooser::slot_clicked_btn_drop_down()
{
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    // Places the list 10 pixels left of and 25 pixels below the chooser's top-left corner on
    // screen, keeping its own size.
    m_list->setGeometry(origin.x() - 10, origin.y() + 25, m_list->width(), m_list->height());
    m_list->show();
}

void MyUiDropChooser::slot_change_title_name_show(int _id)
{
    if (_id < 0) {
        m_title->setStyleSheet(TITLE_STYLE);
        ShowTitle(m_titleText);
    } else {
        m_title->setStyleSheet(CHOSEN_STYLE);
        // A nonnegative key not among the items shows an empty title in the chosen colour.
        ShowTitle(ItemText(_id));
    }
}

// A text too long for the room left of the chevron is shortened with "…"; the whole text
// is the tool tip.
void MyUiDropChooser::ShowTitle(const QString& text)
{
    // Polishing first lets the style sheet's font take effect, so the measured width matches what
    // is drawn.
    m_title->ensurePolished();
    const QString shown = m_title->fontMetrics().elidedText(text, Qt::ElideRight, m_title->maximumWidth());
    m_title->setText(shown);
    // The tool tip is set only when the text was shortened and is cleared otherwise.
    m_title->setToolTip(shown != text ? PlainToolTip(text) : QString());
}

void MyUiDropChooser::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    // Remembers the press so that only a release following a press on this widget counts as a
    // click.
    m_pressed = true;
}

void MyUiDropChooser::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    if (m_pressed) {
        m_pressed = false;
        GuardClickEmissions(QStringLiteral("MyUiDropChooser::mouseReleaseEvent"), [this]() { emit clicked(); });
    }
}

void MyUiDropChooser::enterEvent(QEvent* /*event*/)
{
    SetWidgetBackgroundImage(this, CHOOSER_HOVER_PICTURE);
}

void MyUiDropChooser::leaveEvent(QEvent* /*event*/)
{
    SetWidgetBackgroundImage(this, CHOOSER_PICTURE);
}
