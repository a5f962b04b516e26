/*
 * Builds a white fixed-size popup whose grey rounded border is a child widget spanning the whole
 * frame. It sits beneath a grid with 1-pixel rows and columns all round, so content added with
 * AddWidget stays inside the line.
 */
#include "Ui_BorderWidgetFrame.h"

#include <QGridLayout>

#include "WidgetHelpers.h"

Ui_BorderWidgetFrame::Ui_BorderWidgetFrame(int width, int height, QWidget* parent)
    : QWidget(parent, Qt::Popup)
    , m_width(width)
    , m_height(height)
    , m_parent(parent)
{
    InitUi();
}

void Ui_BorderWidgetFrame::InitUi()
{
    setFixedSize(m_width, m_height);
    SetWidgetColor(this, 255, 255, 255, 0);
    SetWidgetRoundedMask(this, 3);

    // The border lies under the content, outside the layout.
    m_border = new QWidget(this);
    m_border->setObjectName(QStringLiteral("borderWidget"));
    m_border->setStyleSheet(QStringLiteral("border:1px solid rgb(177,177,177);border-radius:3px;"));
    // The geometry is set once from the constructor's size, which setFixedSize keeps from
    // changing.
    m_border->setGeometry(0, 0, m_width, m_height);

    m_outerLayout = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_outerLayout);
    // These 1-pixel outer rows and columns keep content off the border line.
    m_outerLayout->setRowMinimumHeight(0, 1);
    m_outerLayout->setRowStretch(1, 1);
    m_outerLayout->setRowMinimumHeight(2, 1);
    m_outerLayout->setColumnMinimumWidth(0, 1);
    m_outerLayout->setColumnStretch(1, 1);
    m_outerLayout->setColumnMinimumWidth(2, 1);
    m_innerLayout = new QGridLayout;
    SetGridLayoutNoSpacing(m_innerLayout);
    m_outerLayout->addLayout(m_innerLayout, 1, 1);
}

void Ui_BorderWidgetFrame::AddWidget(QWidget* widget)
{
    m_innerLayout->addWidget(widget);
}
