#pragma once

#include <QMap>
#include <QString>
#include <QWidget>

#include "Clickable_QLabel.h"

class LoginUserRoleChooser;
class QGridLayout;
class QLabel;

// The popup list of LoginUserRoleChooser: one row per item, 260 x 180.
class LoginUserRoleChooser_List final : public QWidget
{
    Q_OBJECT

public:
    LoginUserRoleChooser_List(LoginUserRoleChooser* chooser, const QMap<int, QString>& items);
    ~LoginUserRoleChooser_List() override;
    Q_DISABLE_COPY_MOVE(LoginUserRoleChooser_List)
};

// One row of the list: its click carries the item id; the hovered row is shaded and its text
// moves 9 pixels to the left.
class LoginUserRoleChooser_RowItem final : public Clickable_QLabel
{
    Q_OBJECT

public:
    explicit LoginUserRoleChooser_RowItem(QWidget* list);
    ~LoginUserRoleChooser_RowItem() override;
    Q_DISABLE_COPY_MOVE(LoginUserRoleChooser_RowItem)

    void SetId(int id);
    void SetItem(int id, const QString& text);
    int Id() const;
    QLabel* TextLabel() const;

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QGridLayout* m_grid = nullptr;
    QLabel* m_text = nullptr;
};
