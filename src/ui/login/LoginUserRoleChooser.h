#pragma once

#include <QMap>
#include <QString>

#include "Clickable_QLabel.h"

class LoginUserRoleChooser_List;
class QLineEdit;

// The hint chooser of the registration page: a text field where the user types a hint for the
// password-reset key, or picks one of six kinds from a drop-down list ("QQ尾号", "手机尾号",
// "座机尾号", "身份证后4位", "车牌尾号", "工号"). It owns the field, the arrow and the popup
// list. GUI thread only.
class LoginUserRoleChooser final : public Clickable_QLabel
{
    Q_OBJECT

public:
    explicit LoginUserRoleChooser(QWidget* parent = nullptr);
    ~LoginUserRoleChooser() override;
    Q_DISABLE_COPY_MOVE(LoginUserRoleChooser)

    // The field's text, typed or chosen.
    QString GetText() const;
    // Empties the field and forgets the choice.
    void Clear();
    // The chosen item id, -1 when none.
    int ChosenId() const;
    LoginUserRoleChooser_List* List() const;

signals:
    void signal_menu_button_click(int id);

public slots:
    void slot_click_after(QString text);
    // Opens the list under the chooser.
    void slot_clicked_btn_drop_down();
    void Slot_item_clicked(int id);

private:
    QLineEdit* m_text = nullptr;
    QWidget* m_arrow = nullptr;
    LoginUserRoleChooser_List* m_list = nullptr;
    QMap<int, QString> m_items;
    int m_chosenId = -1;
};
