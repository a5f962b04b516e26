/*
 * Two small toggle widgets, each wrapping one picture button. A click on the inner button reaches
 * the widget's slot. The slot flips the kept state between 1 and 2, shows the frame of the same
 * number and emits signal_btn_clicked with the id given at construction. ShowFrame changes only
 * the picture, so the shown frame and State() can differ until the next click or Reset.
 */
#include "Ui_Tick_Chooser.h"

#include <QGridLayout>

#include "My_button_Style_B.h"
#include "WidgetHelpers.h"

Ui_Tick_Chooser::Ui_Tick_Chooser(QWidget* parent, int id)
    : QWidget(parent)
    , m_parent(parent)
    , m_id(id)
{
    m_tick = new My_button_Style_B(2, this);
    m_tick->SetImage(QStringLiteral(":/images/Halm/main/btn_filter_chooser.png"));
    m_caption = new QWidget(this);
    SetWidgetBackgroundImage(m_caption, QStringLiteral(":/images/Halm/main/btn_filter_item_link_txt.png"), 0, true);
    m_grid = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_grid);
    // Columns 0 and 4 share the spare width equally, which keeps the tick and caption centred,
    // with a fixed 5-pixel gap in column 2 between them.
    m_grid->setColumnStretch(0, 1);
    m_grid->setColumnStretch(1, 0);
    m_grid->setColumnStretch(2, 0);
    m_grid->setColumnMinimumWidth(2, 5);
    m_grid->setColumnStretch(3, 0);
    m_grid->setColumnStretch(4, 1);
    m_grid->addWidget(m_tick, 0, 1);
    m_grid->addWidget(m_caption, 0, 3);
    connect(m_tick, &My_button::clicked, this, &Ui_Tick_Chooser::slot_tick_btn_clicked);
    // Frame 1 matches the starting state 1, so look and state agree from the start.
    m_tick->ShowFrame(1);
}

void Ui_Tick_Chooser::ShowFrame(int frame)
{
    m_tick->ShowFrame(frame);
}

void Ui_Tick_Chooser::Reset()
{
    m_state = 1;
    m_tick->ShowFrame(1);
}

int Ui_Tick_Chooser::State() const
{
    return m_state;
}

My_button_Style_B* Ui_Tick_Chooser::TickButton() const
{
    return m_tick;
}

void Ui_Tick_Chooser::slot_tick_btn_clicked()
{
    // From 1 this gives 2 and from 2 it gives 1; the frame shown next follows this new value.
    m_state = m_state == 1 ? 2 : 1;
    m_tick->ShowFrame(m_state);
    emit signal_btn_clicked(m_id, m_state);
}

Ui_GroupButton_Type_B::Ui_GroupButton_Type_B(QWidget* parent, int id)
    : QWidget(parent)
    , m_parent(parent)
    , m_id(id)
{
    m_toggle = new My_button_Style_B(2, this);
    m_toggle->SetImage(QStringLiteral(":/images/Halm/main/btn_select_local.png"));
    m_grid = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_grid);
    m_grid->addWidget(m_toggle, 0, 0);
    connect(m_toggle, &My_button::clicked, this, &Ui_GroupButton_Type_B::slot_btn_group_clicked);
    // Frame 2 matches the starting state 2, so the first click goes to state 1.
    m_toggle->ShowFrame(2);
}

void Ui_GroupButton_Type_B::ShowFrame(int frame)
{
    m_toggle->ShowFrame(frame);
}

int Ui_GroupButton_Type_B::State() const
{
    return m_state;
}

My_button_Style_B* Ui_GroupButton_Type_B::ToggleButton() const
{
    return m_toggle;
}

void Ui_GroupButton_Type_B::slot_btn_group_clicked()
{
    m_state = m_state == 1 ? 2 : 1;
    m_toggle->ShowFrame(m_state);
    emit signal_btn_clicked(m_id, m_state);
}
