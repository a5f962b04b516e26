/*
 * Builds a two-segment switch. NewSegment makes a 35 x 22 segment whose style sheets get only that
 * segment's outer rounded corners. Clicking a segment records 1 or 2 in m_current, holds that
 * segment's hover look, releases the other and emits the number. ShowSelected changes only the
 * look.
 */
#include "Ui_GroupButton.h"

#include <QGridLayout>

#include "MyButtonAlphaBack.h"
#include "WidgetHelpers.h"

namespace {

MyButtonAlphaBack* NewSegment(QWidget* parent, const QString& text, const QString& corners)
{
    auto* segment = new MyButtonAlphaBack(parent, 1, true);
    segment->SetText(text);
    // %1 takes the corner rules in both the held (blue) and the plain (grey) sheet, so the pair
    // reads as one rounded bar.
    segment->SetStyles(QStringLiteral(".MyButtonAlphaBack{background: rgba(54,178,230,180);\t\t\t\t\t\t\t border:1px "
                                      "solid lightgray;%1}")
                           .arg(corners),
        QStringLiteral(".MyButtonAlphaBack{background:rgb(198,198,198);border:1px solid lightgray;\t\t\t\t\t\t\t %1}")
            .arg(corners));
    segment->SetTextStyle(QStringLiteral("color:rgb(248,248,248);"));
    segment->setFixedSize(35, 22);
    return segment;
}

} // namespace

Ui_GroupButton::Ui_GroupButton(QWidget* parent, void* /*unused*/)
    : QWidget(parent)
    , m_parent(parent)
{
    InitUi();
}

void Ui_GroupButton::InitUi()
{
    m_first = NewSegment(
        this, QStringLiteral("软装"), QStringLiteral("border-top-left-radius: 3px;border-bottom-left-radius: 3px;"));
    m_second = NewSegment(
        this, QStringLiteral("硬装"), QStringLiteral("border-top-right-radius: 3px;border-bottom-right-radius: 3px;"));
    m_grid = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_grid);
    // Stretching columns 0 and 3 equally centres the two fixed segments.
    m_grid->setColumnStretch(0, 1);
    m_grid->setColumnStretch(1, 0);
    m_grid->setColumnStretch(2, 0);
    m_grid->setColumnStretch(3, 1);
    m_grid->addWidget(m_first, 0, 1);
    m_grid->addWidget(m_second, 0, 2);
    connect(m_first, &MyButtonAlphaBack::clicked, this, &Ui_GroupButton::slot_first_btn_clicked);
    connect(m_second, &MyButtonAlphaBack::clicked, this, &Ui_GroupButton::slot_second_btn_clicked);
    // The first segment starts held, matching m_current's start value of 1.
    m_first->SetHoverState(true);
    m_second->SetHoverState(false);
}

void Ui_GroupButton::SetTexts(const QString& first, const QString& second)
{
    m_first->SetText(first);
    m_second->SetText(second);
}

// m_current is not changed and nothing is emitted. Index 2, or 0, holds the second segment.
void Ui_GroupButton::ShowSelected(int index)
{
    m_first->SetHoverState(index == 1);
    m_second->SetHoverState(index != 1);
}

int Ui_GroupButton::Current() const
{
    return m_current;
}

MyButtonAlphaBack* Ui_GroupButton::FirstSegment() const
{
    return m_first;
}

MyButtonAlphaBack* Ui_GroupButton::SecondSegment() const
{
    return m_second;
}

// The slot does not check whether 1 is already current; it re-holds the look and emits 1 each time
// it runs.
void Ui_GroupButton::slot_first_btn_clicked()
{
    m_current = 1;
    m_first->SetHoverState(true);
    m_second->SetHoverState(false);
    emit signal_btn_clicked(1);
}

void Ui_GroupButton::slot_second_btn_clicked()
{
    m_current = 2;
    m_first->SetHoverState(false);
    m_second->SetHoverState(true);
    emit signal_btn_clicked(2);
}
