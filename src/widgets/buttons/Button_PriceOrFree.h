#pragma once

#include <QLabel>

class QGridLayout;

// A price tag: blue "免费" (40 x 20) for a price of 0 or less, otherwise the price on orange
// with a bonus icon, at least 40 wide.
class Button_PriceOrFree : public QLabel
{
    Q_OBJECT

public:
    explicit Button_PriceOrFree(QWidget* parent);
    Q_DISABLE_COPY_MOVE(Button_PriceOrFree)

    // radius: the corner radius in pixels.
    void SetPrice(int price, double radius);
    QLabel* TextLabel() const;
    QWidget* BonusIcon() const;

private:
    void InitLayout();

    QGridLayout* m_grid = nullptr;
    QWidget* m_bonusIcon = nullptr;
    QLabel* m_text = nullptr;
};
