/*
 * Implements a dark menu item on Clickable_QLabel: a name label and a number badge placed in a
 * grid, plus a red dot created on demand. ApplyLook switches the name, badge and background
 * colours together from the style map. Hover highlights only while unselected, and the press and
 * release set and clear m_selected around the base class's click, so clicked fires with the item
 * already unselected.
 */
#include "MainPageUserCenterButtonMenu.h"

#include <QGridLayout>
#include <QLabel>

#include "WidgetHelpers.h"

MainPageUserCenterButtonMenu::MainPageUserCenterButtonMenu(QWidget* parent)
    : Clickable_QLabel(parent)
{
    m_styles.insert(QStringLiteral("name_enter"), QStringLiteral("color:rgb(255,255,255);font:14px;"));
    m_styles.insert(QStringLiteral("name_leave"), QStringLiteral("color:rgb(193,195,203);font:14px;"));
    m_styles.insert(QStringLiteral("num_enter"),
        QStringLiteral("background: rgb(20,172,213);border-radius: 4px;color:rgb(255,255,255);font:14px;"));
    m_styles.insert(QStringLiteral("num_leave"),
        QStringLiteral("background: rgb(137,150,163);border-radius: 4px;color:rgb(255,255,255);font:14px;"));
    // InitUi runs after the map is filled because its ApplyLook call reads it.
    InitUi();
}

void MainPageUserCenterButtonMenu::InitUi()
{
    SetWidgetColor(this, 51, 57, 61, 0);
    setFixedSize(220, 80);
    m_name = new QLabel(this);
    m_name->setFixedSize(70, 20);
    m_name->setTextFormat(Qt::PlainText);
    m_number = new QLabel(this);
    m_number->setFixedSize(52, 24);
    m_number->setAlignment(Qt::AlignCenter);
    auto* grid = new QGridLayout(this);
    SetGridLayoutNoSpacing(grid);
    // Rows 0 and 2 take 28 each, leaving 24 of the 80-pixel height for row 1, the badge's own
    // height.
    grid->setRowMinimumHeight(0, 28);
    grid->setRowStretch(1, 1);
    grid->setRowMinimumHeight(2, 28);
    // A 42-pixel indent, the 70-pixel name, a 14-pixel gap and the 52-pixel badge; column 4 takes
    // the remaining width.
    const int widths[] = { 42, 70, 14, 52 };
    for (int column = 0; column < 4; ++column) {
        grid->setColumnStretch(column, 0);
        grid->setColumnMinimumWidth(column, widths[column]);
    }
    grid->setColumnStretch(4, 1);
    grid->addWidget(m_name, 1, 1);
    grid->addWidget(m_number, 1, 3);
    ApplyLook(false);
}

void MainPageUserCenterButtonMenu::ApplyLook(bool highlighted)
{
    m_name->setStyleSheet(m_styles.value(highlighted ? QStringLiteral("name_enter") : QStringLiteral("name_leave")));
    m_number->setStyleSheet(m_styles.value(highlighted ? QStringLiteral("num_enter") : QStringLiteral("num_leave")));
    if (highlighted) {
        SetWidgetColor(this, 41, 46, 49, 0);
    } else {
        SetWidgetColor(this, 51, 57, 61, 0);
    }
}

void MainPageUserCenterButtonMenu::SetSelected(bool selected)
{
    // SetSelected(false) drops the highlight even while the pointer is over the item.
    ApplyLook(selected);
    m_selected = selected;
}

bool MainPageUserCenterButtonMenu::IsSelected() const
{
    return m_selected;
}

void MainPageUserCenterButtonMenu::SetName(const QString& name)
{
    m_name->setText(name);
}

void MainPageUserCenterButtonMenu::SetNumberText(const QString& text)
{
    m_number->setText(text);
}

void MainPageUserCenterButtonMenu::SetNumberHidden(bool hidden)
{
    m_number->setHidden(hidden);
}

void MainPageUserCenterButtonMenu::SetNumber(int number)
{
    // Up to 1000 shows in full; above that, whole thousands with k, truncated: 1000 shows 1000,
    // 1999 shows 1k, 2500 shows 2k.
    m_number->setText(number <= 1000 ? QString::number(number) : QString::number(number / 1000) + QStringLiteral("k"));
}

void MainPageUserCenterButtonMenu::SetDotHidden(bool hide, const QPoint& pos)
{
    if (hide) {
        // Hiding before any show creates nothing, so Dot() stays null.
        if (m_dot != nullptr) {
            m_dot->hide();
        }
        return;
    }
    if (m_dot == nullptr) {
        m_dot = new QWidget(this);
        SetWidgetBackgroundImage(m_dot, QStringLiteral(":images/control_common/ic_dot_red_2.png"), 0, true);
        // Raised so it draws over the grid's labels.
        m_dot->raise();
        m_dot->move(pos);
    }
    m_dot->show();
}

QLabel* MainPageUserCenterButtonMenu::NameLabel() const
{
    return m_name;
}

QLabel* MainPageUserCenterButtonMenu::NumberLabel() const
{
    return m_number;
}

QWidget* MainPageUserCenterButtonMenu::Dot() const
{
    return m_dot;
}

void MainPageUserCenterButtonMenu::enterEvent(QEvent* event)
{
    Clickable_QLabel::enterEvent(event);
    if (!m_selected) {
        ApplyLook(true);
    }
}

void MainPageUserCenterButtonMenu::leaveEvent(QEvent* event)
{
    Clickable_QLabel::leaveEvent(event);
    // While the item is held, m_selected is true, so leaving keeps the highlight, and the release
    // does not redo the look.
    if (!m_selected) {
        ApplyLook(false);
    }
}

// Selected follows the press: set by a press, cleared by the release that clicks.
void MainPageUserCenterButtonMenu::mousePressEvent(QMouseEvent* event)
{
    Clickable_QLabel::mousePressEvent(event);
    m_selected = true;
}

void MainPageUserCenterButtonMenu::mouseReleaseEvent(QMouseEvent* event)
{
    // Cleared before the base call, so slots connected to clicked see IsSelected() false and can
    // select the item again.
    m_selected = false;
    Clickable_QLabel::mouseReleaseEvent(event);
}
