#pragma once

#include <string>

#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWidget>

#include "ActionNoticeCommands.h"
#include "BottomBarCommands.h"
#include "LoginWindowCommands.h"
#include "MainWindowCommands.h"
#include "ReloadablePage.h"
#include "TopBarCommands.h"
#include "UiDriverManager.h"
#include "UserSettingWindowCommands.h"

// Stand-ins for the windows the hub drives; each records what the hub asked of it and on which
// thread.

struct BalloonCall
{
    int type = 0;
    QString title;
    QString msg;
    QString other;
    QThread* thread = nullptr;
};

class FakeMainWindow final : public QWidget, public MainWindowCommands
{
public:
    void McloseHide() override;
    void Qclose() override;
    void Slot_ShowMessageToTrayIconBubble(int type, QString title, QString msg, QString other) override;
    void WithdrawTrayNotice(const QString& title, const QString& msg) override;
    void iconActivated(QSystemTrayIcon::ActivationReason reason) override;
    bool switch_normal_max_size() override;
    void DragStart(QMouseEvent* event) override;
    void DragMove(QMouseEvent* event) override;
    void DragDone(QMouseEvent* event) override;

    QList<BalloonCall> balloons;
    QList<QSystemTrayIcon::ActivationReason> activations;
    QStringList calls; // "McloseHide", "Qclose", "switch_normal_max_size", "DragStart", "withdraw:<msg>", ...
};

struct ConnectionErrorCall
{
    bool show = false;
    int type = 0;
    QString text;
    QThread* thread = nullptr;

    bool operator==(const ConnectionErrorCall& other) const
    {
        return show == other.show && type == other.type && text == other.text;
    }
};

class FakeBottomBar final : public QWidget, public BottomBarCommands
{
public:
    void ShowConnectionError(bool show, int type, const QString& text) override;

    QList<ConnectionErrorCall> calls;
};

class FakeTopBar final : public QWidget, public TopBarCommands
{
public:
    void SetUserInfo(const std::string& nick, const std::string& avatar) override;
    void slot_btn_tab_clicked(int key) override;

    QList<QPair<std::string, std::string>> users; // (nick, avatar) per call
    QList<int> tabClicks;
};

class FakeActionNotice final : public QWidget, public ActionNoticeCommands
{
public:
    void SetNoticeIcon(const QString& path) override;
    void ShowNotice(const QString& text, int offset) override;
    void ShowLastingNotice(const QString& text, int offset) override;
    void ShowNoticePic(const QString& mode, int offset) override;
    void WithdrawLastingNotice(const QString& text) override;

    // "icon:<path>", "text:<text>@<offset>", "lasting:<text>@<offset>", "pic:<mode>@<offset>",
    // "withdraw:<text>"
    QStringList calls;
};

class FakePage final : public QWidget, public ReloadablePage
{
public:
    using QWidget::QWidget;
    void ReloadPage() override;

    int reloads = 0;
};

class FakeSettingsWindow final : public QWidget, public UserSettingWindowCommands
{
public:
    void LoadSettingStates() override;

    int loads = 0;
};

// A login window that registers itself with the process-wide hub as UI code 4 and records
// the hub's commands: "fill:<account>:<password>", "login", "message:<text>", "notice:<text>".
class FakeLoginWindow final : public QWidget, public LoginWindowCommands
{
public:
    FakeLoginWindow();
    void SetAccountAndPassword(const std::string& account, const std::string& password) override;
    void StartLogin() override;
    void ShowLoginMessage(const QString& text) override;
    void ShowLoginNotice(const QString& text) override;

    QStringList calls;
};

// A hub of its own for each test that does not need the process-wide one.
class TestHub final : public UiDriverManager
{
public:
    TestHub() = default;
    ~TestHub() override = default;
};

namespace UiTest {

// The process-wide hub after Init, run once per test binary: the data folder is the test
// home's, automatic printer installation is switched off (row 2 = "1") and the spool folder
// holds a few files beforehand.
UiDriverManager* InitialisedHub();
// Row 1000 as it stood right after Init.
QString ClientIdAfterInit();
// The data folder's spool folder ("TVprinter/").
QString SpoolFolder();

} // namespace UiTest
