/*
 * Lays out a price tag in a four-column grid and restyles it on each SetPrice, creating the text
 * label and bonus icon on first need and reusing them afterwards.
 */
#include "Button_PriceOrFree.h"

#include <algorithm>

#include <QGridLayout>

#include "WidgetHelpers.h"

namespace {

const QString LABEL_STYLE = QStringLiteral("color: rgb(255,255,255);font:12px;");
const QString BONUS_PICTURE = QStringLiteral(":images/Rizovi/item/v1_160707/ic_bonus_point.png");

} // namespace

Button_PriceOrFree::Button_PriceOrFree(QWidget* parent)
    : QLabel(parent)
{
    InitLayout();
}

void Button_PriceOrFree::InitLayout()
{
    // Column 0 is a 3-pixel left margin, column 1 the bonus icon, column 2 the stretching text and
    // column 3 a right margin set by SetPrice.
    m_grid = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_grid);
    m_grid->setColumnStretch(0, 0);
    m_grid->setColumnMinimumWidth(0, 3);
    m_grid->setColumnStretch(1, 0);
    m_grid->setColumnStretch(2, 1);
    m_grid->setColumnStretch(3, 0);
}

void Button_PriceOrFree::SetPrice(int price, double radius)
{
    if (m_text == nullptr) {
        m_text = new QLabel(this);
        m_grid->addWidget(m_text, 0, 2, Qt::AlignCenter);
    }
    const QString corner = QString::number(radius);
    m_text->setStyleSheet(LABEL_STYLE);
    if (price <= 0) {
        // The selector names this class, so the background and border apply to the tag itself and
        // not to its child widgets.
        setStyleSheet(QStringLiteral(".Button_PriceOrFree{background: rgb(23,148,241);border:1px solid "
                                     "rgb(23,148,241);border-radius: %1px;}")
                          .arg(corner));
        m_text->setText(QStringLiteral("免费"));
        m_grid->setColumnMinimumWidth(3, 3);
        if (m_bonusIcon != nullptr) {
            m_bonusIcon->hide();
        }
        setFixedSize(40, 20);
        return;
    }
    const QString text = QString::number(price);
    // Seven pixels per digit plus 24, at least 40: price 5 gives 40, price 12345 gives 59.
    const int width = std::max(40, 7 * text.size() + 24);
    setStyleSheet(QStringLiteral(".Button_PriceOrFree{background: rgb(255,126,0);border:1px solid "
                                 "rgb(255,126,0);border-radius: %1px;}")
                      .arg(corner));
    m_text->setText(text);
    // Clears the 3-pixel right margin that the free style sets.
    m_grid->setColumnMinimumWidth(3, 0);
    if (m_bonusIcon == nullptr) {
        m_bonusIcon = new QWidget(this);
        m_bonusIcon->setStyleSheet(QStringLiteral(".QWidget{background-image:url(%1);}").arg(BONUS_PICTURE));
        m_bonusIcon->setFixedSize(11, 11);
        m_grid->addWidget(m_bonusIcon, 0, 1);
    }
    m_bonusIcon->show();
    setFixedSize(width, 20);
}

QLabel* Button_PriceOrFree::TextLabel() const
{
    return m_text;
}

QWidget* Button_PriceOrFree::BonusIcon() const
{
    return m_bonusIcon;
}
