#pragma once

#include <string>

#include <QWidget>

class C_System_Menu;
class My_button;
class QGridLayout;
class QLabel;

// The user's corner of the top bar: the name, a drop-down button and under it the menu with
// the logout entry. Logging out through the menu emits signal_click_logout(0), whatever the
// menu reports. Owns its children and the menu. GUI thread only.
class UserAvatarMenu final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int HEIGHT = 28;
    static constexpr int NAME_HALF_WIDTH_UNITS = 20;

    explicit UserAvatarMenu(QWidget* parent = nullptr);
    ~UserAvatarMenu() override;
    Q_DISABLE_COPY_MOVE(UserAvatarMenu)

    // The name (UTF-8) as tool tip, shortened in the label; the drop-down becomes clickable.
    // The avatar is not shown.
    void SetUserInfo(const std::string& name, const std::string& avatar);
    // Nobody signed in: "用户名" and no drop-down.
    void ResetUser();
    void SetProIconVisible(bool visible);

    QLabel* NameLabel() const { return m_name; }
    My_button* DropDownButton() const { return m_dropDown; }
    C_System_Menu* Menu() const { return m_menu; }

signals:
    void signal_click_logout(int mode);

public slots:
    void slot_click_logout(int button);
    void slot_clicked_btn_drop_down();

private:
    My_button* m_proIcon;
    QLabel* m_name;
    My_button* m_dropDown;
    C_System_Menu* m_menu;
    QGridLayout* m_layout;
};
