/*
 * Implements the selectable icon rows: a 23 x 23 icon label and a text label in a two-column grid,
 * over a background picture that follows hover and selection. The three row classes differ only in
 * the Look they pass to the shared constructor. Select and Unselect switch to the select or out
 * picture. Enter and leave switch between the on and out pictures only when the Look enables hover
 * and the row is not selected. Presses emit clicked(id), subject to pressAlways, and releases are
 * swallowed.
 */
#include "C_Icon_Label_A.h"

#include <QGridLayout>
#include <QLabel>

#include "WidgetHelpers.h"

namespace {

// The background pictures for the normal, hovered and selected states.
const QString OUT_PICTURE = QStringLiteral(":/images/button_A_out.png");
const QString ON_PICTURE = QStringLiteral(":/images/button_A_on.png");
const QString SELECT_PICTURE = QStringLiteral(":/images/button_A_select.png");
// Side of the square icon in pixels.
const int ICON = 23;

} // namespace

// The owner is only stored; the row is created without a parent.
SelectableIconRow::SelectableIconRow(const QString& text, QWidget* owner, int id, const Look& look)
    : QWidget(nullptr)
    , m_id(id)
    , m_owner(owner)
    , m_look(look)
{
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(0);
    m_grid->setColumnStretch(0, 0);
    // The icon column is at least columnWidth wide: 40 for A and C, 23 for B.
    m_grid->setColumnMinimumWidth(0, look.columnWidth);
    m_grid->setColumnStretch(1, 1);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(ICON, ICON);
    SetIcon(look.icon);
    m_text = new QLabel(this);
    m_text->setTextFormat(Qt::PlainText);
    // The first text is always plain; the markup look applies only from SetText on.
    m_text->setText(text);
    m_grid->addWidget(m_icon, 0, 0, Qt::AlignCenter);
    m_grid->addWidget(m_text, 0, 1, Qt::AlignLeft);
    setFixedHeight(25);
    setCursor(Qt::PointingHandCursor);
    // Without auto-fill the palette's background brush would not be painted.
    setAutoFillBackground(true);
    SetBackground(look.background);
}

SelectableIconRow::~SelectableIconRow() = default;

void SelectableIconRow::SetBackground(const QString& path)
{
    m_background = path;
    QPalette palette;
    // A fresh default palette replaces the widget's, with the picture as the background brush;
    // m_background keeps the path for BackgroundPicture.
    palette.setBrush(backgroundRole(), QBrush(QPixmap(path)));
    setPalette(palette);
}

void SelectableIconRow::SetId(int id)
{
    m_id = id;
}

int SelectableIconRow::GetId() const
{
    return m_id;
}

void SelectableIconRow::SetText(const QString& text)
{
    if (m_look.markup) {
        m_text->setTextFormat(Qt::RichText);
        m_text->setText(QStringLiteral("<font color='#11437d' style=' font-weight:600; font-size:14px; '>")
            + text.toHtmlEscaped() + QStringLiteral("</font>"));
    } else {
        m_text->setTextFormat(Qt::PlainText);
        m_text->setText(text);
    }
}

void SelectableIconRow::SetIcon(const QString& path)
{
    const QPixmap loaded(path);
    // A file that does not load leaves an empty icon; a loaded one is scaled to 23 x 23 without
    // keeping its aspect ratio.
    m_iconPixmap = loaded.isNull() ? QPixmap() : loaded.scaled(ICON, ICON);
    m_icon->setPixmap(m_iconPixmap);
}

void SelectableIconRow::Select()
{
    m_selected = true;
    // The select picture stays while the row is selected, because enter and leave skip selected
    // rows.
    SetBackground(SELECT_PICTURE);
}

void SelectableIconRow::Unselect()
{
    m_selected = false;
    // Unselect always shows the out picture, also for a Look that started from another background.
    SetBackground(OUT_PICTURE);
}

bool SelectableIconRow::IsSelected() const
{
    return m_selected;
}

QLabel* SelectableIconRow::TextLabel() const
{
    return m_text;
}

QString SelectableIconRow::BackgroundPicture() const
{
    return m_background;
}

void SelectableIconRow::mousePressEvent(QMouseEvent* /*event*/)
{
    // Example: a selected A row (pressAlways false) emits nothing, while a B row emits clicked(id)
    // on every press.
    if (m_look.pressAlways || !m_selected) {
        emit clicked(m_id);
    }
}

// The empty body leaves the release accepted, so it does not go on to the parent widget.
void SelectableIconRow::mouseReleaseEvent(QMouseEvent* /*event*/) { }

void SelectableIconRow::enterEvent(QEvent* /*event*/)
{
    if (m_look.hover && !m_selected) {
        SetBackground(ON_PICTURE);
    }
}

void SelectableIconRow::leaveEvent(QEvent* /*event*/)
{
    if (m_look.hover && !m_selected) {
        SetBackground(OUT_PICTURE);
    }
}

// A: 40 px icon column, group icon, out background, hover on, blue bold markup, presses on a
// selected row ignored.
C_Icon_Label_A::C_Icon_Label_A(const QString& text, QWidget* owner, int id)
    : SelectableIconRow(text,
        owner,
        id,
        { 40, QStringLiteral(":/images/sys_lan_group.png"), OUT_PICTURE, true, true, false })
{
}

// B: 23 px column, point icon, its own middle background, no hover, plain text, every press
// reported.
C_Icon_Label_B::C_Icon_Label_B(const QString& text, QWidget* owner, int id)
    : SelectableIconRow(text,
        owner,
        id,
        { 23,
            QStringLiteral(":/images/sys_lan_group_point.png"),
            QStringLiteral(":/images/middle_centre_bg.png"),
            false,
            false,
            true })
{
}

C_Icon_Label_C::C_Icon_Label_C(const QString& text, QWidget* owner, int id)
    : SelectableIconRow(text,
        owner,
        id,
        { 40, QStringLiteral(":/images/sys_lan_group.png"), OUT_PICTURE, true, true, false })
{
    // C matches A apart from the fixed width of 125.
    setFixedWidth(125);
}
