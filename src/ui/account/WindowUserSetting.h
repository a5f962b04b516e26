#pragma once

#include <QString>

#include "MoveWidget_Base.h"

#include "UserSettingWindowCommands.h"

class MyButtonAlphaBack;
class My_button_Style_B;
class QLabel;
class WindowUserSetting_Head;

// The user-settings window (UI code 9), 567 x 400: start at log-in, remember the password,
// the print-done sound on the printer host, the printer choice before each print (hidden),
// the automatic installation of the virtual printer, and the program's version. Each tick
// writes through at once; a tick whose write failed goes back to what is stored and the
// window says so under the ticks. The hub creates it once and only shows and hides it; it
// owns its widgets. GUI thread only.
class WindowUserSetting final : public MoveWidget_Base, public UserSettingWindowCommands
{
    Q_OBJECT

public:
    static constexpr int WINDOW_WIDTH = 567;
    static constexpr int WINDOW_HEIGHT = 400;

    explicit WindowUserSetting(QWidget* parent = nullptr);
    ~WindowUserSetting() override;
    Q_DISABLE_COPY_MOVE(WindowUserSetting)

    // Sets the ticks from the stored settings, writing nothing. Run by the hub on each show.
    void LoadSettingStates() override;

public slots:
    void slot_btn_window_minimize_clicked();
    void slot_btn_window_close_clicked();
    void slot_click_auto_start();
    void slot_click_remember_password();
    void slot_click_printer_sound();
    void slot_click_printer_pop_choose();
    void slot_click_printer_auto_install();
    void slot_click_mbtn_down_latest_version();

private:
    void BuildContent(QWidget* panel);
    // Stores the toggled state of tick under key of row 3002, keeping the row's other members.
    void ToggleRowMember(My_button_Style_B* tick, const char* key);
    void ShowFailure(const QString& text);

    WindowUserSetting_Head* m_head = nullptr;
    My_button_Style_B* m_autoStart = nullptr;
    My_button_Style_B* m_rememberPassword = nullptr;
    My_button_Style_B* m_printSound = nullptr;
    My_button_Style_B* m_popChoose = nullptr;
    My_button_Style_B* m_autoInstall = nullptr;
    QLabel* m_failure = nullptr;
    MyButtonAlphaBack* m_download = nullptr;
    MyButtonAlphaBack* m_close = nullptr;
};

// Lets the UI hub create the settings window on first need. Start-up calls it once, after the
// hub's Init.
void InstallUserSettingWindowCreator();
