#pragma once

#include <QWidget>

class QVBoxLayout;
class My_button;

// The drop-down menu under the user's avatar: a popup with one logout button, fixed to the
// size of the button's picture. Its owner places, shows and hides it. Owns the button.
class C_System_Menu final : public QWidget
{
    Q_OBJECT

public:
    explicit C_System_Menu(QWidget* parent = nullptr);
    ~C_System_Menu() override;
    Q_DISABLE_COPY_MOVE(C_System_Menu)

signals:
    // 1: logout.
    void signal_menu_button_click(int button);

public slots:
    void slot_click_logout();

private:
    QWidget* m_parent = nullptr;
    QVBoxLayout* m_layout = nullptr;
    My_button* m_logoutButton = nullptr;
};
