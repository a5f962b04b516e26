/*
 * Builds a tick button and a text label side by side and keeps a two-valued state, 1 or 2, that
 * selects the tick's frame; a click on the tick flips the state, shows the matching frame and
 * emits whether the state is now 2.
 */
#include "MyCheckBox.h"

#include <QGridLayout>
#include <QLabel>

#include "My_button_Style_B.h"
#include "WidgetHelpers.h"

MyCheckBox::MyCheckBox(const QString& tickPicture, QWidget* parent)
    : QWidget(parent)
    , m_parent(parent)
    , m_tickPicture(tickPicture)
{
    setObjectName(QStringLiteral("tickBox"));
    m_tick = new My_button_Style_B(2);
    m_tick->setObjectName(QStringLiteral("tickButton"));
    m_tick->SetImage(m_tickPicture);
    m_textLabel = new QLabel();
    m_textLabel->setObjectName(QStringLiteral("tickTextLabel"));
    m_textLabel->setStyleSheet(QStringLiteral("color: rgb(51,51,51);"));
    m_layout = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_layout);
    // Columns 0 to 3 keep their natural width and column 4 takes all spare room, so the tick
    // (column 1) and the text (column 3) stay at the left with a 5-pixel gap in column 2.
    for (int column = 0; column < 4; ++column) {
        m_layout->setColumnStretch(column, 0);
    }
    m_layout->setColumnMinimumWidth(2, 5);
    m_layout->setColumnStretch(4, 1);
    m_layout->addWidget(m_tick, 0, 1);
    m_layout->addWidget(m_textLabel, 0, 3);
    connect(m_tick, &My_button::clicked, this, &MyCheckBox::slot_tick_btn_clicked);
    m_tick->ShowFrame(1);
}

void MyCheckBox::SetText(const QString& text)
{
    m_textLabel->setText(text);
}

void MyCheckBox::ShowTickFrame(int frame)
{
    m_tick->ShowFrame(frame);
}

bool MyCheckBox::IsInitialState() const
{
    return m_state == 1;
}

void MyCheckBox::ResetState()
{
    m_state = 1;
    m_tick->ShowFrame(1);
}

My_button_Style_B* MyCheckBox::TickButton() const
{
    return m_tick;
}

void MyCheckBox::slot_tick_btn_clicked()
{
    m_state = m_state == 1 ? 2 : 1;
    m_tick->ShowFrame(m_state);
    emit signal_btn_clicked(m_state == 2);
}
