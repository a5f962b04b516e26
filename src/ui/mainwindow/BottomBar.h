#pragma once

#include <QWidget>

#include "BarParts.h"

#include "BottomBarCommands.h"

class Clickable_QLabel;
class My_button;
class QLabel;

// The bottom bar of the main window (UI code 2): the version, the "check for a new version"
// link, the connection-error strip and the settings button, all handled by the UI hub.
// Registers itself with the hub. Owns its children; GUI thread only.
class BottomBar final : public QWidget, public BottomBarCommands
{
    Q_OBJECT

public:
    static constexpr int UI_CODE = 2;
    static constexpr int HEIGHT = 30;

    explicit BottomBar(QWidget* mainWindow);
    ~BottomBar() override;
    Q_DISABLE_COPY_MOVE(BottomBar)

    // Hidden when show is false; otherwise "！" + text. The type is not used.
    void ShowConnectionError(bool show, int type, const QString& text) override;

    Clickable_QLabel* ErrorStrip() const { return m_errorStrip; }

public slots:
    // The fixed spool test print, as the hub runs it (UiDriverManager::Slot_ExexuteTest); no
    // button is connected to it.
    void slot_btn_test_clicked();

private:
    QWidget* m_mainWindow;
    BarParts m_parts;
    QLabel* m_version;
    Clickable_QLabel* m_checkVersion;
    Clickable_QLabel* m_errorStrip;
    Clickable_QLabel* m_customerService;
    My_button* m_settingsButton;
};
