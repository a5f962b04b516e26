/*
 * Builds a table-header column cell and its resize grip. The cell lays out a 10-pixel left gap,
 * the stretching title and the 3-pixel grip. The grip turns horizontal mouse travel into
 * SetBoxWidth calls, which fix the cell's width and emit signalchangewidth.
 */
#include "C_Box_Change.h"

#include <algorithm>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

#include "C_Box_Change_p.h"
#include "WidgetHelpers.h"

C_Box_Change::C_Box_Change(QWidget* owner, int id, bool variant)
    : QWidget(nullptr)
    , m_variant(variant)
    , m_id(id)
    , m_owner(owner)
{
    setObjectName(QStringLiteral("columnCell"));
    m_layout = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_layout);
    m_layout->setRowStretch(0, 0);
    m_layout->setRowMinimumHeight(0, 25);
    m_layout->setColumnStretch(0, 0);
    m_layout->setColumnMinimumWidth(0, 10);
    m_layout->setColumnStretch(1, 1);
    m_layout->setColumnStretch(2, 0);
    m_layout->setColumnMinimumWidth(2, 3);

    m_titleLabel = new QLabel(QStringLiteral("item"));
    m_titleLabel->setObjectName(QStringLiteral("columnTitleLabel"));
    // The variant centres the title; otherwise it sits on the left, centred vertically.
    m_layout->addWidget(m_titleLabel, 0, 1, m_variant ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);

    m_gripRow = new QHBoxLayout();
    SetBoxLayoutNoSpacing(m_gripRow);
    m_grip = new c_Move_Box(this, m_variant);
    m_gripRow->addWidget(m_grip, 2);
    m_layout->addLayout(m_gripRow, 0, 2);
}

// The labels, the grip and the nested grip row belong to the cell's layout tree; Qt frees
// each of them once.
C_Box_Change::~C_Box_Change() = default;

void C_Box_Change::SetTitle(const QString& title)
{
    m_titleLabel->setText(title);
}

QString C_Box_Change::GetTitle() const
{
    return m_titleLabel->text();
}

void C_Box_Change::SetId(int id)
{
    m_id = id;
}

int C_Box_Change::GetId() const
{
    return m_id;
}

void C_Box_Change::SetBoxWidth(int w)
{
    setFixedWidth(w);
    // Emitted on every call, even when the width is unchanged.
    emit signalchangewidth(m_id, w);
}

c_Move_Box::c_Move_Box(C_Box_Change* cell, bool variant)
    : QWidget(nullptr)
    , m_variant(variant)
    , m_cell(cell)
{
    setObjectName(QStringLiteral("columnGrip"));
    setFixedWidth(3);
    SetWidgetBackgroundImage(
        this, m_variant ? QStringLiteral(":/images/sys_vertical_a.png") : QStringLiteral(":/images/sys_vertical.png"));
    setCursor(Qt::SplitHCursor);
}

void c_Move_Box::mousePressEvent(QMouseEvent* event)
{
    // Global coordinates stay steady while the cell, and the grip with it, changes width.
    m_lastX = event->globalPos().x();
    m_dragging = true;
}

void c_Move_Box::mouseReleaseEvent(QMouseEvent*)
{
    m_dragging = false;
}

void c_Move_Box::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging) {
        return;
    }
    const int x = event->globalPos().x();
    // Travel is measured from the last move, not from the press, and m_lastX advances even when
    // the width is clamped: width 120 with the pointer going from 300 to 260 gives 80, on to 250
    // stays 80, and back to 260 gives 90.
    const int width = std::max(C_Box_Change::MINIMUM_WIDTH, m_cell->width() + (x - m_lastX));
    m_lastX = x;
    m_cell->SetBoxWidth(width);
}
