// The login window against the local print service (tests/servers/print-service) and the real
// pomelo chat application: a login typed by the user starts every service and logout stops
// them, a refused login shows the service's reason and ends the relogin, a password an earlier
// version kept in the database moves into a private keyring and serves an automatic start, and
// the service ending the login brings the window back.
#include <gtest/gtest.h>

#include <memory>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QTest>
#include <QTimerEvent>

#include "FakeCredentialStore.h"
#include "FakePrintSetupProbe.h"
#include "KeychainCredentialStore.h"
#include "PomeloServerProcess.h"
#include "PrintServiceProcess.h"
#include "PrivateKeyring.h"
#include "ScriptedHttpServer.h"

#include "AppSetting.h"

#include "AllDataDriverManager.h"
#include "Follow_DataDriver.h"
#include "KZ_Stting.h"
#include "LocalPrinter_DataDriver.h"
#include "LocalStoreDataDriver.h"
#include "Login_DataDriver.h"
#include "ServiceRoots.h"

#include "Chat_DataDriver.h"
#include "Chat_GoalKeeper.h"

#include "HeldJobRelease.h"
#include "PrintRequestActionDataDriver.h"

#include "LoginErrorInfo.h"
#include "LoginScreenV2.h"
#include "LoginWindowCommands.h"
#include "UI_ActionMsgNotice.h"
#include "UiDriverManagerFakes.h"

namespace {

constexpr int LOGIN_WAIT_MS = 20000;
const QString ALICE = QStringLiteral("alice@example.com");
const QString ALICE_PASSWORD = QStringLiteral("alice-pass");
const QString BOB = QStringLiteral("bob@example.com");
const QString BOB_PASSWORD = QStringLiteral("bob-pass");

std::unique_ptr<PrintServiceProcess> s_service;
std::unique_ptr<ServiceRoots::Roots> s_savedRoots;
std::unique_ptr<PomeloServerProcess> s_chat;
QString s_startError;
bool s_nodeMissing = false;

class LoginScreenTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_service = std::make_unique<PrintServiceProcess>();
        s_chat = std::make_unique<PomeloServerProcess>();
        if (!s_service->start(&s_startError) || !s_chat->start(false, &s_startError)) {
            s_nodeMissing = s_service->nodeMissing() || s_chat->nodeMissing();
            return;
        }
        s_savedRoots = std::make_unique<ServiceRoots::Roots>(ServiceRoots::Roots { ServiceRoots::WebUrl(),
            ServiceRoots::LoginUrl(),
            ServiceRoots::UserApiUrl(),
            ServiceRoots::RegisterApiUrl() });
        const ServiceRoots::Roots roots { s_service->baseUrl().toStdString(),
            ServiceRoots::LoginUrl(),
            ServiceRoots::UserApiUrl(),
            ServiceRoots::RegisterApiUrl() };
        ServiceRoots::SetRoots(roots);
        AppSetting* settings = AppSetting::instance();
        settings->SetCacheValue(QStringLiteral("TV"), QStringLiteral("CT_Server_IP"), QStringLiteral("127.0.0.1"));
        settings->SetCacheValue(
            QStringLiteral("TV"), QStringLiteral("CT_Server_Port"), QString::number(s_chat->port()));
    }

    static void TearDownTestSuite()
    {
        if (s_savedRoots) {
            ServiceRoots::SetRoots(*s_savedRoots);
            s_savedRoots.reset();
        }
        s_chat.reset();
        s_service.reset();
    }

    void SetUp() override
    {
        if (s_service->port() == 0 || s_chat->port() == 0) {
            if (s_nodeMissing) {
                GTEST_SKIP() << s_startError.toStdString();
            }
            FAIL() << s_startError.toStdString();
        }
        m_hub = UiTest::InitialisedHub();
        m_main = std::make_unique<FakeMainWindow>();
        m_topBar = std::make_unique<FakeTopBar>();
        m_hub->SetMainWindow(m_main.get());
        m_hub->RegisterUi(m_topBar.get(), UiDriverManager::UI_TOP_BAR);
        InstallLoginWindowCreator();
        m_record = m_hub->AppSettings();
        ASSERT_NE(m_record, nullptr);
    }

    void TearDown() override
    {
        if (m_hub == nullptr) {
            return;
        }
        if (!waitForLoginEnd()) {
            ADD_FAILURE() << "a login was still running at the end of the test";
            return;
        }
        QCoreApplication::processEvents();
        m_hub->Logout(1);
        m_hub->SetStartedAutomatically(false);
        // Later tests get no real login window of their own accord.
        m_hub->SetWindowCreator(UiDriverManager::UI_LOGIN_WINDOW, nullptr);
        delete m_hub->RegisteredUi(UiDriverManager::UI_LOGIN_WINDOW);
        m_hub->SetMainWindow(nullptr);
        m_record->setAutoLogin(false);
        m_record->setLastEmail(std::string());
        m_record->setLastPassword(std::string());
        m_record->writesetting();
    }

    QWidget* loginWindow() const { return m_hub->RegisteredUi(UiDriverManager::UI_LOGIN_WINDOW); }

    template <typename T>
    T* child(const char* name) const
    {
        T* found = loginWindow()->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Types into the fields as a user does (the account first: typing it empties the password)
    // and presses Return in the password field.
    void typeAndSubmit(const QString& account, const QString& password)
    {
        auto* accountField = child<QLineEdit>("accountLineEdit");
        auto* passwordField = child<QLineEdit>("passwordLineEdit");
        accountField->clear();
        QTest::keyClicks(accountField, account);
        QTest::keyClicks(passwordField, password);
        QTest::keyClick(passwordField, Qt::Key_Return);
    }

    static bool waitForLoginEnd()
    {
        return QTest::qWaitFor([] { return !Login_DataDriver::instance()->IsLoggingIn(); }, LOGIN_WAIT_MS);
    }

    UiDriverManager* m_hub = nullptr;
    KZ_Stting* m_record = nullptr;
    std::unique_ptr<FakeMainWindow> m_main;
    std::unique_ptr<FakeTopBar> m_topBar;
};

} // namespace

TEST_F(LoginScreenTest, TypedLoginStartsEveryServiceAndLogoutStopsThemInBothModes)
{
    FakeCredentialStore credentials;
    // The chat reports its state from its own thread: recorded on this one, queued.
    QList<int> chatStates;
    QObject context;
    QObject::connect(
        Chat_DataDriver::instance(),
        &Chat_DataDriver::signal_ConnectStateChanged,
        &context,
        [&chatStates](int state) { chatStates << state; },
        Qt::QueuedConnection);
    m_hub->ShowLoginWindow();
    ASSERT_TRUE(loginWindow()->isVisible());
    QTest::mouseClick(child<QWidget>("rememberPasswordCheck"), Qt::LeftButton);
    EXPECT_TRUE(m_record->isAutoLogin());

    // Trimmed and lower-cased for the service; greeted as typed.
    typeAndSubmit(QStringLiteral("  Alice@Example.COM "), ALICE_PASSWORD);
    EXPECT_EQ(child<QLabel>("greetingLabel")->text().contains(QStringLiteral("Hi,Alice@Example.COM")), true);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Login_DataDriver::instance()->IsLoggedIn() && !loginWindow()->isVisible(); }, LOGIN_WAIT_MS));
    ASSERT_TRUE(waitForLoginEnd());
    QCoreApplication::processEvents();

    EXPECT_EQ(Login_DataDriver::instance()->GetAccount(), ALICE);
    ASSERT_FALSE(m_topBar->users.isEmpty());
    EXPECT_EQ(m_topBar->users.last().first, "Alice");
    EXPECT_TRUE(m_main->activations.contains(QSystemTrayIcon::Trigger)); // the window the user asked for
    EXPECT_EQ(m_record->getLastEmail(), ALICE.toStdString());
    EXPECT_EQ(credentials.entries(), (QMap<QString, QString> { { ALICE, ALICE_PASSWORD } }));
    QMap<QString, QString> rows;
    LocalStoreDataDriver::instance()->LoadKvUserSettings(&rows);
    EXPECT_EQ(rows.value(QStringLiteral("s_lastpassword")), QString());
    EXPECT_TRUE(Follow_DataDriver::instance()->HasJsonCache(
        QStringLiteral("Follow_DataDriver"), QStringLiteral("LoadMyFollowPrinterList")));
    EXPECT_NE(AllDataDriverManager::instance()->TimerId(), 0);
    EXPECT_TRUE(Chat_GoalKeeper::instance()->IsRunning());
    EXPECT_TRUE(QTest::qWaitFor([&] { return chatStates.contains(0); }, LOGIN_WAIT_MS));

    // Mode 1 (the service ended the login) leaves the windows; mode 0 (the avatar menu) puts the
    // login window in place of the main window. Both stop every service.
    m_main->show();
    m_hub->Logout(1);
    EXPECT_FALSE(Login_DataDriver::instance()->IsLoggedIn());
    EXPECT_EQ(AllDataDriverManager::instance()->TimerId(), 0);
    EXPECT_FALSE(Chat_GoalKeeper::instance()->IsRunning());
    EXPECT_FALSE(Chat_DataDriver::instance()->IsChatLoggedIn());
    EXPECT_TRUE(m_main->isVisible());
    EXPECT_FALSE(loginWindow()->isVisible());
    m_hub->Logout(0);
    EXPECT_FALSE(m_main->isVisible());
    EXPECT_TRUE(loginWindow()->isVisible());
}

TEST_F(LoginScreenTest, RefusedLoginShowsTheReasonAndEndsTheRelogin)
{
    FakeCredentialStore credentials;
    m_hub->ShowLoginWindow();
    auto* error = child<LoginErrorInfo>("loginErrorLabel");

    typeAndSubmit(ALICE, QString());
    EXPECT_TRUE(error->isVisible());
    EXPECT_TRUE(error->text().contains(QStringLiteral("请输入密码")));
    EXPECT_FALSE(Login_DataDriver::instance()->IsLoggingIn());

    Login_DataDriver* driver = Login_DataDriver::instance();
    driver->slot_relogin_execute();
    typeAndSubmit(ALICE, QStringLiteral("wrong"));
    ASSERT_TRUE(waitForLoginEnd());
    ASSERT_TRUE(QTest::qWaitFor([&] { return error->isVisible(); }, LOGIN_WAIT_MS));
    EXPECT_TRUE(error->text().contains(QStringLiteral("帐号或密码错误")));
    EXPECT_FALSE(driver->IsLoggedIn());
    EXPECT_TRUE(loginWindow()->isVisible());
    EXPECT_TRUE(credentials.entries().isEmpty());

    // The relogin's next tick finds no password and ends instead of sending one.
    const auto timers = QAbstractEventDispatcher::instance()->registeredTimers(driver);
    for (const auto& timer : timers) {
        QTimerEvent tick(timer.timerId);
        QCoreApplication::sendEvent(driver, &tick);
    }
    EXPECT_TRUE(QAbstractEventDispatcher::instance()->registeredTimers(driver).isEmpty());
    EXPECT_FALSE(driver->IsLoggedIn());
}

TEST_F(LoginScreenTest, OldMixedPasswordMovesToTheKeyringAndSignsInAnAutomaticStartInTheTray)
{
    QString error;
    if (PrivateKeyring::shared(&error) == nullptr) {
        if (PrivateKeyring::toolsMissing()) {
            GTEST_SKIP() << error.toStdString();
        }
        FAIL() << error.toStdString();
    }
    // As an earlier version left it: the password mixed into the settings table.
    QMap<QString, QString> legacy { { QStringLiteral("s_lasteml"), ALICE },
        { QStringLiteral("s_lastpassword"), ALICE_PASSWORD },
        { QStringLiteral("isAutoLogin"), QStringLiteral("1") } };
    ASSERT_TRUE(LocalStoreDataDriver::instance()->SaveKvUserSettings(&legacy));
    m_record->readsetting();
    EXPECT_TRUE(m_record->passwordStoreError().isEmpty()) << m_record->passwordStoreError().toStdString();
    platform::KeychainCredentialStore keyring;
    QString stored;
    ASSERT_TRUE(keyring.readPassword(ALICE, &stored, &error)) << error.toStdString();
    EXPECT_EQ(stored, ALICE_PASSWORD);
    QMap<QString, QString> rows;
    LocalStoreDataDriver::instance()->LoadKvUserSettings(&rows);
    EXPECT_EQ(rows.value(QStringLiteral("s_lastpassword")), QString());

    // The next start reads it from the keyring alone.
    m_record->setLastPassword(std::string());
    m_record->readsetting();
    EXPECT_EQ(m_record->getLastPassword(), ALICE_PASSWORD.toStdString());

    m_hub->SetStartedAutomatically(true);
    m_hub->showAutoLogin();
    ASSERT_TRUE(QTest::qWaitFor([] { return Login_DataDriver::instance()->IsLoggedIn(); }, LOGIN_WAIT_MS));
    ASSERT_TRUE(waitForLoginEnd());
    QCoreApplication::processEvents();
    EXPECT_FALSE(loginWindow()->isVisible());
    EXPECT_TRUE(m_main->activations.isEmpty()); // the program stays in the tray
    ASSERT_FALSE(m_topBar->users.isEmpty());
    EXPECT_EQ(m_topBar->users.last().first, "Alice");

    EXPECT_TRUE(keyring.removePassword(ALICE, &error)) << error.toStdString();
}

TEST_F(LoginScreenTest, WithoutACredentialStoreTheUserIsToldAndTheLoginIsNotRemembered)
{
    FakeCredentialStore credentials;
    credentials.setAvailable(false);
    m_record->setLastEmail(ALICE.toStdString());
    m_record->setAutoLogin(true);
    ASSERT_TRUE(m_record->writesetting());
    m_record->readsetting();
    EXPECT_FALSE(m_record->passwordStoreError().isEmpty());

    m_hub->showAutoLogin();
    auto* error = child<LoginErrorInfo>("loginErrorLabel");
    EXPECT_TRUE(loginWindow()->isVisible());
    EXPECT_TRUE(error->isVisible()); // the window says why the password is not filled in
    EXPECT_EQ(child<QLineEdit>("accountLineEdit")->text(), ALICE);
    EXPECT_TRUE(child<QLineEdit>("passwordLineEdit")->text().isEmpty());
    EXPECT_FALSE(Login_DataDriver::instance()->IsLoggingIn());

    QTest::keyClicks(child<QLineEdit>("passwordLineEdit"), ALICE_PASSWORD);
    QTest::keyClick(child<QLineEdit>("passwordLineEdit"), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([] { return Login_DataDriver::instance()->IsLoggedIn(); }, LOGIN_WAIT_MS));
    ASSERT_TRUE(waitForLoginEnd());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_main->balloons.isEmpty(); }, LOGIN_WAIT_MS));
    EXPECT_EQ(m_main->balloons.first().msg, QStringLiteral("系统密码保管不可用，本次登录不记住密码"));
    EXPECT_TRUE(credentials.entries().isEmpty());
    EXPECT_EQ(m_record->getLastEmail(), ALICE.toStdString());
}

// Remembered means ticked and kept by the credential store: a tick the store could not honour
// leaves no password behind either.
TEST_F(LoginScreenTest, SigningOutKeepsThePasswordInTheWindowOnlyWhenItIsRemembered)
{
    FakeCredentialStore credentials;
    struct Case
    {
        bool tick;
        bool storeAnswers;
        bool kept;
    };
    for (const Case c : { Case { false, true, false }, Case { true, true, true }, Case { true, false, false } }) {
        SCOPED_TRACE(testing::Message() << "ticked " << c.tick << ", store " << c.storeAnswers);
        credentials.setAvailable(c.storeAnswers);
        m_hub->ShowLoginWindow();
        ASSERT_TRUE(loginWindow()->isVisible());
        auto* tick = child<QWidget>("rememberPasswordCheck");
        if (m_record->isAutoLogin() != c.tick) {
            QTest::mouseClick(tick, Qt::LeftButton);
        }
        ASSERT_EQ(m_record->isAutoLogin(), c.tick);
        typeAndSubmit(ALICE, ALICE_PASSWORD);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return Login_DataDriver::instance()->IsLoggedIn() && !loginWindow()->isVisible(); }, LOGIN_WAIT_MS));
        ASSERT_TRUE(waitForLoginEnd());
        QCoreApplication::processEvents();

        m_main->show();
        m_hub->Logout(0);
        EXPECT_TRUE(loginWindow()->isVisible());
        EXPECT_EQ(child<QLineEdit>("accountLineEdit")->text(), ALICE);
        EXPECT_EQ(child<QLineEdit>("passwordLineEdit")->text(), c.kept ? ALICE_PASSWORD : QString());
    }
}

// The login window's notice line tells what concerns the start and the sign-in: empty from the
// sign-in on, whatever the signed-in time tells while the main window waits in the tray, and
// empty again after the sign-out.
TEST_F(LoginScreenTest, ASignOutLeavesTheLoginWindowWithoutANoticeOfTheSignedInTime)
{
    FakeCredentialStore credentials;
    m_hub->ShowLoginWindow();
    auto* line = child<QLabel>("loginNoticeLabel");
    const QString taken = PrintRequestActionDataDriver::PORT_TAKEN_MESSAGE.arg(PrintRequestActionDataDriver::PORT);
    emit PrintRequestActionDataDriver::instance()->signal_intake_notice(taken, false);
    EXPECT_FALSE(line->text().isEmpty());
    EXPECT_TRUE(line->isVisibleTo(loginWindow()));

    typeAndSubmit(ALICE, ALICE_PASSWORD);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Login_DataDriver::instance()->IsLoggedIn() && !loginWindow()->isVisible(); }, LOGIN_WAIT_MS));
    ASSERT_TRUE(waitForLoginEnd());
    QCoreApplication::processEvents();
    EXPECT_EQ(line->text(), QString());

    // Signed in, the main window in the tray: a job's notices are not the login window's.
    ASSERT_FALSE(m_main->isVisible());
    m_hub->Slot_show_msg_notice(QStringLiteral("打印失败：主机端打印机缺纸"), false);
    m_hub->ShowKindOfNotice(
        QStringLiteral("打印任务在主机端等待打印：主机端打印机已暂停"), UiDriverManager::NoticeKind::Waiting);
    // The settings window's remember-password tick, with a credential store that does not answer.
    credentials.setAvailable(false);
    m_record->setLastPassword(ALICE_PASSWORD.toStdString());
    EXPECT_FALSE(m_hub->SetAutoLogin(true));
    m_hub->Logout(0);
    m_hub->ShowLoginWindow(); // the tray's click
    ASSERT_TRUE(loginWindow()->isVisible());
    EXPECT_EQ(line->text(), QString());
    EXPECT_FALSE(line->isVisibleTo(loginWindow()));
    EXPECT_FALSE(child<LoginErrorInfo>("loginErrorLabel")->isVisibleTo(loginWindow()));

    emit PrintRequestActionDataDriver::instance()->signal_intake_notice(
        PrintRequestActionDataDriver::PORTS_FREE_MESSAGE, true);
}

// A job's notices are its login's: what the toast keeps of the signed-in time (a failure, a
// wait) leaves it at the sign-out, with the desktop's notifications of it, so the next login to
// sign in sees none of it; a notice of its own in the same words stays for it.
TEST_F(LoginScreenTest, ASignOutTakesTheSignedInTimesNoticesOffTheToast)
{
    FakeCredentialStore credentials;
    QWidget area; // the main window's area, hidden as the window is in the tray
    UI_ActionMsgNotice toast(&area, 930, 690);
    const auto signIn = [&](const QString& account, const QString& password) {
        m_hub->ShowLoginWindow();
        typeAndSubmit(account, password);
        const bool signedIn = QTest::qWaitFor(
            [&] { return Login_DataDriver::instance()->GetAccount() == account && !loginWindow()->isVisible(); },
            LOGIN_WAIT_MS);
        const bool ended = waitForLoginEnd();
        QCoreApplication::processEvents();
        m_main->hide();
        return signedIn && ended;
    };
    const QString failure = QStringLiteral("打印失败：主机端打印机缺纸");
    const QString wait = QStringLiteral("打印任务在主机端等待打印：主机端打印机已暂停");
    const QString shownByTheDesktop = QStringLiteral("打印失败：主机端打印机卡纸");
    const QString taken = PrintRequestActionDataDriver::PORT_TAKEN_MESSAGE.arg(PrintRequestActionDataDriver::PORT);

    ASSERT_TRUE(signIn(ALICE, ALICE_PASSWORD));
    // As the sender tells them; neither tray nor notification service: the main window hands
    // the balloons to the toast.
    UiDriverManager::ShowTrayBubbleMessage(failure, false, false);
    emit PrintRequestActionDataDriver::instance()->signal_show_waiting_bubble(wait);
    UiDriverManager::ShowTrayBubbleMessage(shownByTheDesktop, false, false);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !m_main->balloons.isEmpty() && m_main->balloons.last().msg == shownByTheDesktop; },
            LOGIN_WAIT_MS));
    m_hub->ShowKindOfNotice(failure, UiDriverManager::NoticeKind::Failure);
    m_hub->ShowKindOfNotice(wait, UiDriverManager::NoticeKind::Waiting);
    // Ports taken concern the program, not the login: told while they are taken.
    emit PrintRequestActionDataDriver::instance()->signal_intake_notice(taken, false);
    ASSERT_EQ(toast.KeptFailures(), (QStringList { failure, wait, taken }));

    m_main->calls.clear();
    m_hub->Logout(0);
    EXPECT_EQ(toast.KeptFailures(), QStringList { taken });
    for (const QString& text : { failure, wait, shownByTheDesktop }) {
        const QString withdrawn = QStringLiteral("withdraw:") + text;
        EXPECT_TRUE(m_main->calls.contains(withdrawn)) << m_main->calls.join(';').toStdString();
    }
    EXPECT_FALSE(m_main->calls.contains(QStringLiteral("withdraw:") + taken));
    emit PrintRequestActionDataDriver::instance()->signal_intake_notice(
        PrintRequestActionDataDriver::PORTS_FREE_MESSAGE, true);
    EXPECT_TRUE(toast.KeptFailures().isEmpty());
    // The failure's balloon, late from a desktop service that did not answer, only fades.
    m_hub->ShowKindOfNotice(failure, UiDriverManager::NoticeKind::Failure);
    EXPECT_FALSE(toast.IsLasting());
    EXPECT_TRUE(toast.KeptFailures().isEmpty());

    ASSERT_TRUE(signIn(BOB, BOB_PASSWORD));
    EXPECT_FALSE(toast.KeptFailures().contains(failure));
    EXPECT_FALSE(toast.KeptFailures().contains(wait));
    EXPECT_FALSE(toast.IsLasting() && toast.isVisibleTo(&area));
    // Bob's own failure in the same words stays for him.
    m_hub->ShowKindOfNotice(failure, UiDriverManager::NoticeKind::Failure);
    EXPECT_TRUE(toast.IsLasting());
    EXPECT_EQ(toast.KeptFailures(), QStringList { failure });
}

TEST_F(LoginScreenTest, ServiceEndingTheLoginBringsTheLoginWindowWhileTheMainWindowIsHidden)
{
    m_hub->ShowLoginWindow();
    loginWindow()->hide();
    Login_DataDriver::instance()->SetLoggedIn(true);
    emit AllDataDriverManager::instance()->signal_data_refreshed_answer_to_ui(802);
    EXPECT_FALSE(Login_DataDriver::instance()->IsLoggedIn());
    EXPECT_TRUE(loginWindow()->isVisible());
    auto* error = child<LoginErrorInfo>("loginErrorLabel");
    EXPECT_TRUE(error->isVisible());
    EXPECT_TRUE(error->text().contains(QStringLiteral("其他电脑")));
}

// What the window sends: the account trimmed and lower-cased, the password trimmed with inner
// runs of blanks reduced to one; and a second click while the login runs starts nothing.
TEST(LoginScreenForm, SendsTheSimplifiedFieldsOnceForTwoQuickClicks)
{
    ScriptedHttpServer service;
    ASSERT_TRUE(service.start());
    const ServiceRoots::Roots saved {
        ServiceRoots::WebUrl(), ServiceRoots::LoginUrl(), ServiceRoots::UserApiUrl(), ServiceRoots::RegisterApiUrl()
    };
    ServiceRoots::SetRoots({ service.baseUrl().toStdString(), saved.login, saved.userApi, saved.registerApi });
    service.enqueue(ScriptedHttpServer::Reply::json(R"({"status":0,"info":"refused"})"));
    service.enqueue(ScriptedHttpServer::Reply::json(R"({"status":0,"info":"refused"})"));

    UiDriverManager* hub = UiTest::InitialisedHub();
    InstallLoginWindowCreator();
    hub->ShowLoginWindow();
    QWidget* window = hub->RegisteredUi(UiDriverManager::UI_LOGIN_WINDOW);
    ASSERT_NE(window, nullptr);
    auto* account = window->findChild<QLineEdit*>(QStringLiteral("accountLineEdit"));
    auto* password = window->findChild<QLineEdit*>(QStringLiteral("passwordLineEdit"));
    auto* button = window->findChild<QWidget*>(QStringLiteral("loginButton"));
    ASSERT_TRUE(account != nullptr && password != nullptr && button != nullptr);
    QTest::keyClicks(account, QStringLiteral("  Bob@Example.COM "));
    QTest::keyClicks(password, QStringLiteral(" se  cret "));
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([] { return !Login_DataDriver::instance()->IsLoggingIn(); }, LOGIN_WAIT_MS));
    QCoreApplication::processEvents();

    const QList<ScriptedHttpServer::Request> requests = service.requests();
    ASSERT_EQ(requests.size(), 1);
    const QByteArray body = requests.first().body;
    EXPECT_TRUE(body.contains("email=bob%40example.com")) << body.constData();
    EXPECT_TRUE(body.contains("password=se%20cret&")) << "password field";
    EXPECT_TRUE(window->findChild<LoginErrorInfo*>(QStringLiteral("loginErrorLabel"))
                    ->text()
                    .contains(QStringLiteral("refused")));

    hub->SetWindowCreator(UiDriverManager::UI_LOGIN_WINDOW, nullptr);
    delete window;
    ServiceRoots::SetRoots(saved);
}

// The login window's message line holds the hint for held jobs whole, whatever their number.
TEST(LoginScreenForm, ShowsTheHintForHeldJobsWhole)
{
    UiDriverManager* hub = UiTest::InitialisedHub();
    InstallLoginWindowCreator();
    hub->ShowLoginWindow();
    QWidget* window = hub->RegisteredUi(UiDriverManager::UI_LOGIN_WINDOW);
    ASSERT_NE(window, nullptr);
    auto* commands = dynamic_cast<LoginWindowCommands*>(window);
    auto* line = window->findChild<LoginErrorInfo*>(QStringLiteral("loginErrorLabel"));
    ASSERT_TRUE(commands != nullptr && line != nullptr);
    for (const int jobs : { 1, 12, 999 }) {
        const QString hint = HeldJobRelease::WAITING_TEXT.arg(jobs);
        commands->ShowLoginMessage(hint);
        EXPECT_TRUE(line->isVisible());
        EXPECT_EQ(line->text(), hint);
        EXPECT_TRUE(line->toolTip().isEmpty()) << line->toolTip().toStdString();
    }
    commands->ShowLoginMessage(QString());
    hub->SetWindowCreator(UiDriverManager::UI_LOGIN_WINDOW, nullptr);
    delete window;
}

// The set-up advice is read whole on the login window: every line shows under the login card,
// clear of its controls, inside the window, which grows to hold it and is as before without it.
TEST(LoginScreenForm, ShowsTheSetUpAdviceWholeUnderTheCard)
{
    UiDriverManager* hub = UiTest::InitialisedHub();
    InstallLoginWindowCreator();
    hub->ShowLoginWindow();
    QWidget* window = hub->RegisteredUi(UiDriverManager::UI_LOGIN_WINDOW);
    ASSERT_NE(window, nullptr);
    auto* commands = dynamic_cast<LoginWindowCommands*>(window);
    auto* screen = dynamic_cast<LoginScreenV2*>(window);
    auto* notice = window->findChild<QLabel*>(QStringLiteral("loginNoticeLabel"));
    ASSERT_TRUE(commands != nullptr && screen != nullptr && notice != nullptr);
    QCoreApplication::processEvents();
    const int plainHeight = window->height();
    const auto placeIn
        = [window](const QWidget* widget) { return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()); };
    const QString advice
        = LocalPrinter_DataDriver::SetupAdvice(FakePrintSetupProbe::missing(true, true, true, true), false);

    commands->ShowLoginNotice(advice);
    QCoreApplication::processEvents();
    EXPECT_EQ(notice->text(), advice);
    ASSERT_TRUE(notice->isVisibleTo(window));
    EXPECT_GE(notice->height(), notice->heightForWidth(notice->width())) << "every line has its room";
    EXPECT_TRUE(window->rect().contains(placeIn(notice)));
    for (const char* name : { "accountLineEdit",
             "passwordLineEdit",
             "loginButton",
             "registerLink",
             "forgotPasswordLink",
             "loginErrorLabel" }) {
        const auto* control = window->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(control, nullptr) << name;
        EXPECT_FALSE(placeIn(control).intersects(placeIn(notice))) << name;
    }
    EXPECT_GT(window->height(), plainHeight);

    // Another page of the window goes without it; back on the login page, it is there again.
    screen->ShowPage(LoginScreenV2::PAGE_REGISTER);
    EXPECT_FALSE(notice->isVisibleTo(window));
    screen->ShowPage(LoginScreenV2::PAGE_LOGIN);
    QCoreApplication::processEvents();
    EXPECT_TRUE(notice->isVisibleTo(window));
    EXPECT_TRUE(window->rect().contains(placeIn(notice)));

    commands->ShowLoginNotice(QString());
    QCoreApplication::processEvents();
    EXPECT_FALSE(notice->isVisibleTo(window));
    EXPECT_EQ(window->height(), plainHeight);
    hub->SetWindowCreator(UiDriverManager::UI_LOGIN_WINDOW, nullptr);
    delete window;
}
