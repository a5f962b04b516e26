#pragma once

#include <string>

#include <QMap>
#include <QMutex>
#include <QWidget>

#include "BarParts.h"

#include "TopBarCommands.h"

class My_button;
class MyButtonOnTopBar;
class QGridLayout;
class QLabel;
class QMouseEvent;
class UserAvatarMenu;

// The top bar of the main window (UI code 1): logo, the four page tabs (keys 300 to 303),
// the user's avatar menu and the minimise and close buttons. A tab click selects the tab and
// asks the UI hub to show its page; dragging the bar drags the main window. Registers itself
// with the hub. Owns its children; GUI thread only (the lock guards the tab map).
class TopBar final : public QWidget, public TopBarCommands
{
    Q_OBJECT

public:
    static constexpr int UI_CODE = 1;
    static constexpr int HEIGHT = 82;

    // mainWindow is the parent and the drag target.
    explicit TopBar(QWidget* mainWindow);
    ~TopBar() override;
    Q_DISABLE_COPY_MOVE(TopBar)

    // Marks the tab with this key as selected and every other as not.
    void SelectTab(int key);
    // Nick and, in brackets, the signed-in account go to the avatar menu.
    void SetUserInfo(const std::string& nick, const std::string& avatar) override;
    void ResetAvatarMenu();

    MyButtonOnTopBar* Tab(int key) const;
    UserAvatarMenu* AvatarMenu() const { return m_avatarMenu; }

public slots:
    void Slot_ReloadUI(QString key_name, QString str_json);
    void slot_btn_tab_clicked(int _key) override;
    void Slot_set_tab_hint_on(int tabType, bool isOn);
    void Slot_AvatarClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void BuildTabs(QGridLayout* tabGrid);

    QWidget* m_mainWindow;
    BarParts m_parts;
    QLabel* m_logo;
    UserAvatarMenu* m_avatarMenu;
    My_button* m_minimiseButton;
    My_button* m_closeButton;
    mutable QMutex m_tabLock;
    QMap<int, MyButtonOnTopBar*> m_tabs;
};
