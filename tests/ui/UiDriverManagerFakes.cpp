#include "UiDriverManagerFakes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "LocalPrinter_DataDriver.h"
#include "LocalStoreDataDriver.h"
#include "ProcessGlobals.h"

void FakeMainWindow::McloseHide()
{
    calls << QStringLiteral("McloseHide");
}

void FakeMainWindow::Qclose()
{
    calls << QStringLiteral("Qclose");
}

void FakeMainWindow::WithdrawTrayNotice(const QString& title, const QString& msg)
{
    Q_UNUSED(title)
    calls << QStringLiteral("withdraw:") + msg;
}

void FakeMainWindow::Slot_ShowMessageToTrayIconBubble(int type, QString title, QString msg, QString other)
{
    balloons.append({ type, title, msg, other, QThread::currentThread() });
}

void FakeMainWindow::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    activations.append(reason);
}

bool FakeMainWindow::switch_normal_max_size()
{
    calls << QStringLiteral("switch_normal_max_size");
    return true;
}

void FakeMainWindow::DragStart(QMouseEvent* event)
{
    Q_UNUSED(event)
    calls << QStringLiteral("DragStart");
}

void FakeMainWindow::DragMove(QMouseEvent* event)
{
    Q_UNUSED(event)
    calls << QStringLiteral("DragMove");
}

void FakeMainWindow::DragDone(QMouseEvent* event)
{
    Q_UNUSED(event)
    calls << QStringLiteral("DragDone");
}

void FakeBottomBar::ShowConnectionError(bool show, int type, const QString& text)
{
    calls.append({ show, type, text, QThread::currentThread() });
}

FakeLoginWindow::FakeLoginWindow()
{
    UiDriverManager::instance()->RegisterUi(this, UiDriverManager::UI_LOGIN_WINDOW);
}

void FakeLoginWindow::SetAccountAndPassword(const std::string& account, const std::string& password)
{
    calls << QStringLiteral("fill:%1:%2").arg(QString::fromStdString(account), QString::fromStdString(password));
}

void FakeLoginWindow::StartLogin()
{
    calls << QStringLiteral("login");
}

void FakeLoginWindow::ShowLoginMessage(const QString& text)
{
    calls << QStringLiteral("message:") + text;
}

void FakeLoginWindow::ShowLoginNotice(const QString& text)
{
    calls << QStringLiteral("notice:") + text;
}

void FakeTopBar::SetUserInfo(const std::string& nick, const std::string& avatar)
{
    users.append({ nick, avatar });
}

void FakeTopBar::slot_btn_tab_clicked(int key)
{
    tabClicks.append(key);
}

void FakeActionNotice::SetNoticeIcon(const QString& path)
{
    calls << QStringLiteral("icon:") + path;
}

void FakeActionNotice::ShowNotice(const QString& text, int offset)
{
    calls << QStringLiteral("text:%1@%2").arg(text).arg(offset);
}

void FakeActionNotice::ShowLastingNotice(const QString& text, int offset)
{
    calls << QStringLiteral("lasting:%1@%2").arg(text).arg(offset);
}

void FakeActionNotice::ShowNoticePic(const QString& mode, int offset)
{
    calls << QStringLiteral("pic:%1@%2").arg(mode).arg(offset);
}

void FakeActionNotice::WithdrawLastingNotice(const QString& text)
{
    calls << QStringLiteral("withdraw:") + text;
}

void FakePage::ReloadPage()
{
    ++reloads;
}

void FakeSettingsWindow::LoadSettingStates()
{
    ++loads;
}

namespace UiTest {

namespace {

    QString& clientIdAfterInit()
    {
        static QString id;
        return id;
    }

    void writeFile(const QString& path)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write("spooled page");
        }
    }

} // namespace

QString SpoolFolder()
{
    return QDir::homePath() + QStringLiteral("/TavrinPrint_Data/TVprinter/");
}

UiDriverManager* InitialisedHub()
{
    static UiDriverManager* const hub = [] {
        g_dataDir = QDir::homePath() + QStringLiteral("/TavrinPrint_Data/");
        QDir().mkpath(g_dataDir);
        LocalStoreDataDriver::instance()->SaveUserSetting(2, QStringLiteral("1"));

        QDir().mkpath(SpoolFolder() + QStringLiteral("job1/img"));
        writeFile(SpoolFolder() + QStringLiteral("page1.spl"));
        writeFile(SpoolFolder() + QStringLiteral("job1/img/1.png"));

        UiDriverManager* created = UiDriverManager::instance();
        created->Init();
        QString id;
        LocalStoreDataDriver::instance()->LoadUserSetting(1000, &id);
        clientIdAfterInit() = id;
        return created;
    }();
    return hub;
}

QString ClientIdAfterInit()
{
    InitialisedHub();
    return clientIdAfterInit();
}

} // namespace UiTest

namespace {

// The UI tests start the installer through a recording launcher, so no installer ever reports
// back: an install must not wait for its report (it holds the one-install-at-a-time lock
// while it waits, which held up every later install of the binary).
class NoInstallerReports final : public ::testing::Environment
{
public:
    void SetUp() override { LocalPrinter_DataDriver::SetInstallerReportTimeout(0); }
};

// The local store binds to g_dataDir at its first use and lives for the whole test binary. It is
// made here, on the private home's data folder where the hub keeps it too, so that every test
// finds the same store whichever of them reaches it first (a test that does while g_dataDir is
// still empty would bind it to the working folder, away from the "u" that tests open themselves).
class StoreInTheDataFolder final : public ::testing::Environment
{
public:
    void SetUp() override
    {
        const QString saved = g_dataDir;
        g_dataDir = QDir::homePath() + QStringLiteral("/TavrinPrint_Data/");
        QDir().mkpath(g_dataDir);
        LocalStoreDataDriver::instance();
        g_dataDir = saved;
    }
};

// What a test posted to the GUI thread (a balloon on its way to the main window, say) is
// delivered before the next test starts, to the windows of the test that posted it or to none,
// never to the next test's.
class DeliverPostedEvents final : public ::testing::EmptyTestEventListener
{
public:
    void OnTestEnd(const ::testing::TestInfo&) override { QCoreApplication::sendPostedEvents(); }
};

const bool deliverPostedEvents = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new DeliverPostedEvents);
    return true;
}();

::testing::Environment* const noInstallerReports = ::testing::AddGlobalTestEnvironment(new NoInstallerReports);
::testing::Environment* const storeInTheDataFolder = ::testing::AddGlobalTestEnvironment(new StoreInTheDataFolder);

} // namespace
