/*
 * Builds a tab header from an outer three-column grid: a left line, an inner grid holding the tab
 * label, and a right line, all bottom-aligned so the lines meet the tab's lower edge.
 */
#include "My_Label_Tabs.h"

#include <QGridLayout>

#include "Clickable_QLabel.h"
#include "WidgetHelpers.h"

My_Label_Tabs::My_Label_Tabs(QWidget* parent)
    : QWidget(parent)
    , m_parent(parent)
{
    setObjectName(QStringLiteral("labelTabs"));
    m_tab = new Clickable_QLabel(this);
    m_tab->setObjectName(QStringLiteral("labelTab"));
    // border-bottom:0px leaves the tab open at the bottom, so it joins the lines on either side.
    m_tab->setStyleSheet(QStringLiteral("border:1px solid rgb(205,205,205);border-bottom:0px;"
                                        "border-top-left-radius:3px;border-top-right-radius:3px;"
                                        "color:rgb(51,51,51);font:bold 15px;"));
    m_tab->setAlignment(Qt::AlignCenter);
    m_tab->setFixedSize(122, 38);
    m_tab->setText(QStringLiteral("我的相册"));
    m_leftLine = new QWidget(this);
    m_rightLine = new QWidget(this);
    for (QWidget* line : { m_leftLine, m_rightLine }) {
        SetWidgetColor(line, 205, 205, 205, 0);
        // Each line is 1 pixel high and bottom-aligned, so it sits level with the tab's open lower
        // edge.
        line->setFixedHeight(1);
    }
    m_layout = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_layout);
    m_layout->setColumnStretch(0, 0);
    // Column 0 is at least 10 pixels and does not stretch; column 2 takes all spare width, so the
    // right line runs to the edge.
    m_layout->setColumnMinimumWidth(0, 10);
    m_layout->setColumnStretch(1, 0);
    m_layout->setColumnStretch(2, 1);
    m_innerLayout = new QGridLayout();
    SetGridLayoutNoSpacing(m_innerLayout);
    m_layout->addWidget(m_leftLine, 0, 0, Qt::AlignBottom);
    m_layout->addLayout(m_innerLayout, 0, 1, Qt::AlignBottom);
    m_layout->addWidget(m_rightLine, 0, 2, Qt::AlignBottom);
    // The tab sits in column 1 of the inner grid, and columns 0 and 2 of that grid stay empty.
    m_innerLayout->addWidget(m_tab, 0, 1, Qt::AlignBottom);
}

void My_Label_Tabs::SetTabText(const QString& text)
{
    m_tab->setText(text);
}

Clickable_QLabel* My_Label_Tabs::Tab() const
{
    return m_tab;
}
