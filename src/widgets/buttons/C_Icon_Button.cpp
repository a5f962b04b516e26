/*
 * Builds the shared icon-and-text row for two mouse-sensitive classes, a push button and a plain
 * widget, which differ only in base class and in the plain widget's fixed 20-pixel height. Both
 * construct through BuildIconRow, which fills the member pointers they pass in, and both change
 * the icon through LoadIcon, which stores the scaled pixmap in the object's own member. A press
 * emits clicked() at once, and hovering switches the background between two greys through
 * SetWidgetColor.
 */
#include "C_Icon_Button.h"

#include <QGridLayout>
#include <QLabel>

#include "WidgetHelpers.h"

namespace {

const QString DEFAULT_ICON = QStringLiteral(":/images/sys_memu_a.png");
const int ICON = 18;

// The scaled pixmap is kept in the caller's member as well as on the label; a path that fails to
// load leaves a null pixmap, so the label shows no icon.
void LoadIcon(QLabel* label, QPixmap* pixmap, const QString& path)
{
    QPixmap loaded(path);
    *pixmap = loaded.isNull() ? QPixmap() : loaded.scaled(ICON, ICON);
    label->setPixmap(*pixmap);
}

} // namespace

// Column 0 is at least 25 wide and does not stretch, so the 18-pixel icon stays centred in a fixed
// slot while column 1 takes all extra width for the text.
void BuildIconRow(QWidget* row,
    const QString& text,
    QGridLayout** grid,
    QLabel** icon,
    QLabel** label,
    QPixmap* iconPixmap)
{
    *grid = new QGridLayout(row);
    (*grid)->setContentsMargins(0, 0, 0, 0);
    (*grid)->setHorizontalSpacing(0);
    (*grid)->setColumnStretch(0, 0);
    (*grid)->setColumnMinimumWidth(0, 25);
    (*grid)->setColumnStretch(1, 1);
    *icon = new QLabel(row);
    (*icon)->setFixedSize(ICON, ICON);
    // Every row starts with the default icon; SetIcon replaces it later.
    LoadIcon(*icon, iconPixmap, DEFAULT_ICON);
    *label = new QLabel(row);
    (*label)->setTextFormat(Qt::PlainText);
    (*label)->setText(text);
    (*grid)->addWidget(*icon, 0, 0, Qt::AlignCenter);
    (*grid)->addWidget(*label, 0, 1, Qt::AlignLeft);
    row->setCursor(Qt::PointingHandCursor);
    row->setAutoFillBackground(true);
}

C_Icon_Button::C_Icon_Button(const QString& text, QWidget* owner)
    : QPushButton(nullptr)
    , m_owner(owner)
{
    BuildIconRow(this, text, &m_grid, &m_icon, &m_text, &m_iconPixmap);
}

void C_Icon_Button::SetText(const QString& text)
{
    m_text->setText(text);
}

void C_Icon_Button::SetIcon(const QString& path)
{
    LoadIcon(m_icon, &m_iconPixmap, path);
}

QLabel* C_Icon_Button::TextLabel() const
{
    return m_text;
}

// The QPushButton handler is not called, so the base class's own press handling never runs and the
// click is reported on the press.
void C_Icon_Button::mousePressEvent(QMouseEvent* /*event*/)
{
    emit clicked();
}

// Empty, so the base class sees no release either.
void C_Icon_Button::mouseReleaseEvent(QMouseEvent* /*event*/) { }

// Darker grey (219) while the pointer is over the row, back to 237 on leaving.
void C_Icon_Button::enterEvent(QEvent* /*event*/)
{
    SetWidgetColor(this, 219, 219, 219, 0);
}

void C_Icon_Button::leaveEvent(QEvent* /*event*/)
{
    SetWidgetColor(this, 237, 237, 237, 0);
}

C_Icon_Label::C_Icon_Label(const QString& text, QWidget* owner)
    : QWidget(nullptr)
    , m_owner(owner)
{
    BuildIconRow(this, text, &m_grid, &m_icon, &m_text, &m_iconPixmap);
    // Zero margins leave 2 pixels over the 18-pixel icon.
    setFixedHeight(20);
}

void C_Icon_Label::SetText(const QString& text)
{
    m_text->setText(text);
}

void C_Icon_Label::SetIcon(const QString& path)
{
    LoadIcon(m_icon, &m_iconPixmap, path);
}

QLabel* C_Icon_Label::TextLabel() const
{
    return m_text;
}

void C_Icon_Label::mousePressEvent(QMouseEvent* /*event*/)
{
    emit clicked();
}

void C_Icon_Label::mouseReleaseEvent(QMouseEvent* /*event*/) { }

void C_Icon_Label::enterEvent(QEvent* /*event*/)
{
    SetWidgetColor(this, 219, 219, 219, 0);
}

void C_Icon_Label::leaveEvent(QEvent* /*event*/)
{
    SetWidgetColor(this, 237, 237, 237, 0);
}
