#pragma once

#include <QMap>
#include <QPoint>
#include <QString>

#include "Clickable_QLabel.h"

class QGridLayout;

// A 220 x 80 menu item of the user centre: a name, a number badge ("2k" above 1000) and a
// red dot. It is selected while pressed: a click leaves it unselected, so a screen selects
// it again with SetSelected(true) after each click.
class MainPageUserCenterButtonMenu : public Clickable_QLabel
{
    Q_OBJECT

public:
    explicit MainPageUserCenterButtonMenu(QWidget* parent);
    Q_DISABLE_COPY_MOVE(MainPageUserCenterButtonMenu)

    void SetSelected(bool selected);
    bool IsSelected() const;
    void SetName(const QString& name);
    void SetNumberText(const QString& text);
    void SetNumberHidden(bool hidden);
    void SetNumber(int number);
    // Hides the dot, or shows it, created and placed at pos on the first call only.
    void SetDotHidden(bool hide, const QPoint& pos);
    QLabel* NameLabel() const;
    QLabel* NumberLabel() const;
    QWidget* Dot() const;

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void InitUi();
    void ApplyLook(bool highlighted);

    QLabel* m_name = nullptr;
    QLabel* m_number = nullptr;
    QWidget* m_dot = nullptr;
    QMap<QString, QString> m_styles;
    bool m_selected = false;
};
