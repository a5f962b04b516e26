/*
 * A fixed-size bar made of three child widgets in one grid row; each is painted with a picture
 * whose path is the prefix plus a fixed file name, and the accessors let callers reach each piece.
 */
#include "C_WidgetBar.h"

#include <QGridLayout>

#include "WidgetHelpers.h"

C_WidgetBar::C_WidgetBar(const QString& imagePrefix, int width, int height, QWidget* parent)
    : QWidget(parent)
    , m_parent(parent)
    , m_imagePrefix(imagePrefix)
    , m_width(width)
    , m_height(height)
{
    setFixedSize(m_width, m_height);
    m_left = new QWidget(this);
    m_middle = new QWidget(this);
    m_right = new QWidget(this);
    SetWidgetBackgroundImage(m_left, m_imagePrefix + QStringLiteral("left.png"), 0, true);
    SetWidgetBackgroundImage(m_middle, m_imagePrefix + QStringLiteral("midd.png"), 0, false);
    SetWidgetBackgroundImage(m_right, m_imagePrefix + QStringLiteral("right.png"), 0, true);

    m_grid = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_grid);
    m_grid->addWidget(m_left, 0, 0);
    m_grid->addWidget(m_middle, 0, 1);
    m_grid->addWidget(m_right, 0, 2);
    m_grid->setColumnStretch(0, 0);
    // Only the middle column stretches, so it takes all the width the ends leave; with 10-pixel
    // ends, a 300-pixel bar gives the middle 280 pixels.
    m_grid->setColumnStretch(1, 1);
    m_grid->setColumnStretch(2, 0);
}

QWidget* C_WidgetBar::LeftPiece() const
{
    return m_left;
}

QWidget* C_WidgetBar::MiddlePiece() const
{
    return m_middle;
}

QWidget* C_WidgetBar::RightPiece() const
{
    return m_right;
}
