// The hub's side of the login with a stand-in login window: the start-up decision between the
// login window and an automatic login, and the remember-password setting.
#include <gtest/gtest.h>

#include <memory>

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QMap>

#include "FakeCredentialStore.h"
#include "RecordingUrlOpener.h"
#include "ScriptedHttpServer.h"

#include "AppSetting.h"

#include "KZ_Stting.h"
#include "LocalStoreDataDriver.h"
#include "ServiceRoots.h"

#include "UiDriverManagerFakes.h"

namespace {

// The process-wide hub with a stand-in login window created on its first need.
class LoginRoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_hub = UiTest::InitialisedHub();
        m_hub->SetWindowCreator(UiDriverManager::UI_LOGIN_WINDOW, [this] {
            m_login = std::make_unique<FakeLoginWindow>();
            return m_login.get();
        });
        m_record = m_hub->AppSettings();
        ASSERT_NE(m_record, nullptr);
    }

    void TearDown() override
    {
        // The creator captures this fixture; later tests must not reach it.
        m_hub->SetWindowCreator(UiDriverManager::UI_LOGIN_WINDOW, nullptr);
        m_login.reset();
        m_hub->SetStartedAutomatically(false);
        m_record->setLastEmail(std::string());
        m_record->setLastPassword(std::string());
        m_record->setAutoLogin(false);
        AppSetting::instance()->setTmpValue(QStringLiteral("LastExternalAgrs"), QString());
    }

    UiDriverManager* m_hub = nullptr;
    KZ_Stting* m_record = nullptr;
    std::unique_ptr<FakeLoginWindow> m_login;
    FakeCredentialStore m_credentials;
};

// The visible box that names the download page, if any.
QWidget* downloadLinkBox()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("linkBox") && widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

} // namespace

// e-mail and password remembered or not x automatic start x auto login (remember password) x
// an "/external" start recorded in tmp.ini x the window existing already.
TEST_F(LoginRoadTest, StartUpDecisionTable)
{
    struct Case
    {
        const char* name;
        const char* email;
        const char* password;
        bool autoStart;
        bool autoLogin;
        const char* external;
        bool windowExisted;
        bool windowShown;
        QStringList calls;
    };
    const QString fill = QStringLiteral("fill:a@x.y:pw");
    const QString fillAccount = QStringLiteral("fill:a@x.y:");
    const QString login = QStringLiteral("login");
    const Case cases[] = {
        { "nothing remembered", "", "", false, false, "", false, true, {} },
        { "nothing remembered, automatic start", "", "", true, false, "", false, false, {} },
        { "nothing remembered, window existed", "", "", false, false, "", true, true, { login } },
        { "e-mail only, auto login", "a@x.y", "", false, true, "", false, true, {} },
        { "remembered", "a@x.y", "pw", false, true, "", false, true, { fill, login } },
        { "remembered, automatic start", "a@x.y", "pw", true, true, "", false, false, { fill, login } },
        { "remembered, external start", "a@x.y", "pw", false, true, "/external|x|y", false, true, { fill, login } },
        { "not remembered", "a@x.y", "pw", false, false, "", false, true, { fillAccount } },
        { "not remembered, automatic start", "a@x.y", "pw", true, false, "", false, false, { fillAccount } },
        { "not remembered, external start",
            "a@x.y",
            "pw",
            false,
            false,
            "a|/external|quillwork",
            false,
            true,
            { fillAccount } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_login.reset();
        if (c.windowExisted) {
            m_hub->ShowLoginWindow();
            ASSERT_NE(m_login, nullptr);
            m_login->calls.clear();
        }
        m_record->setLastEmail(c.email);
        m_record->setLastPassword(c.password);
        m_record->setAutoLogin(c.autoLogin);
        m_hub->SetStartedAutomatically(c.autoStart);
        AppSetting::instance()->setTmpValue(QStringLiteral("LastExternalAgrs"), QString::fromLatin1(c.external));

        m_hub->showAutoLogin();
        ASSERT_NE(m_login, nullptr);
        EXPECT_EQ(m_login->isVisible(), c.windowShown);
        EXPECT_EQ(m_login->calls, c.calls);
    }
}

// The remember-password tick: on keeps the password of this login in the credential store,
// off removes it; a store that does not answer is told to the user and the setting stays.
TEST_F(LoginRoadTest, RememberPasswordSettingFollowsTheCredentialStore)
{
    m_hub->ShowLoginWindow();
    m_record->setLastEmail("a@x.y");
    m_record->setLastPassword("pw");

    EXPECT_TRUE(m_hub->SetAutoLogin(true));
    EXPECT_EQ(m_credentials.entries(), (QMap<QString, QString> { { QStringLiteral("a@x.y"), QStringLiteral("pw") } }));
    QMap<QString, QString> rows;
    ASSERT_TRUE(LocalStoreDataDriver::instance()->LoadKvUserSettings(&rows));
    EXPECT_EQ(rows.value(QStringLiteral("isAutoLogin")), QStringLiteral("1"));
    EXPECT_EQ(rows.value(QStringLiteral("s_lastpassword")), QString());

    EXPECT_TRUE(m_hub->SetAutoLogin(false));
    EXPECT_TRUE(m_credentials.entries().isEmpty());
    EXPECT_EQ(m_record->getLastPassword(), "");

    // Without a store only the user who asked to remember hears of it.
    m_credentials.setAvailable(false);
    m_login->calls.clear();
    EXPECT_FALSE(m_hub->SetAutoLogin(false));
    EXPECT_TRUE(m_login->calls.isEmpty());
    m_record->setLastPassword("pw");
    EXPECT_FALSE(m_hub->SetAutoLogin(true));
    EXPECT_TRUE(m_record->isAutoLogin());
    ASSERT_EQ(m_login->calls.size(), 1);
    EXPECT_TRUE(m_login->calls.first().startsWith(QStringLiteral("message:")));
}

// The version check's reply decides the notice; only a newer version opens the download page.
TEST_F(LoginRoadTest, VersionCheckTellsWhetherThePublishedVersionIsNewer)
{
    struct Case
    {
        const char* reply;
        QString notice;
        bool ok;
        bool opensPage;
    };
    const QString latest = QStringLiteral("您已经是最新版本！");
    const QString newer = QStringLiteral("发现新版本！");
    const Case cases[] = {
        { "not json", QStringLiteral("没有可以更新的版本来源！"), false, false },
        { R"({"status":500})", QStringLiteral("检查版本更新失败！"), false, false },
        { R"({"status":200,"pub":null})", QStringLiteral("没有可以更新的版本！"), false, false },
        // Against the installed 1.2.6.4, part by part.
        { R"({"status":200,"pub":{"ver":"1.2.6.4"}})", latest, true, false },
        { R"({"status":200,"pub":{"ver":"1.2.6"}})", latest, true, false },
        { R"({"status":200,"pub":{"ver":"1.2.5.9.9.9"}})", latest, true, false },
        { R"({"status":200,"pub":{"ver":"1.3.0"}})", newer, true, true },
        { R"({"status":200,"pub":{"ver":"1.3"}})", newer, true, true },
        { R"({"status":200,"pub":{"ver":"2.0"}})", newer, true, true },
        { R"({"status":200,"pub":{"ver":"1.2.12"}})", newer, true, true },
        { R"({"status":200,"pub":{"ver":"1.2.6.4.0.1"}})", newer, true, true },
        { R"({"status":200,"pub":{"ver":"1.2.7.0"}})", newer, true, true },
        { R"({"status":200,"pub":{"ver":"V1.2.7.0"}})", newer, true, true },
        // No version: never newer.
        { R"({"status":200,"pub":{"ver":"beta"}})", latest, true, false },
        { R"({"status":200,"pub":{"ver":""}})", latest, true, false },
        { R"({"status":200,"pub":{"ver":"2..0"}})", latest, true, false },
        { R"({"status":200,"pub":{"ver":"2.-1"}})", latest, true, false },
        { R"({"status":200,"pub":{"ver":"1.3.0.0.0.0.1"}})", latest, true, false },
        { R"({"status":200,"pub":{"ver":"9999999999.0"}})", latest, true, false },
    };
    ScriptedHttpServer service;
    ASSERT_TRUE(service.start());
    const ServiceRoots::Roots saved {
        ServiceRoots::WebUrl(), ServiceRoots::LoginUrl(), ServiceRoots::UserApiUrl(), ServiceRoots::RegisterApiUrl()
    };
    ServiceRoots::SetRoots({ service.baseUrl().toStdString(), saved.login, saved.userApi, saved.registerApi });
    FakeActionNotice notice;
    m_hub->RegisterUi(&notice, UiDriverManager::UI_ACTION_NOTICE);
    RecordingUrlOpener browser;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        notice.calls.clear();
        const int opened = browser.openedUrls().size();
        service.enqueue(ScriptedHttpServer::Reply::json(c.reply));
        m_hub->Slot_clicked_checkNewVersion();
        ASSERT_EQ(notice.calls.size(), 2);
        EXPECT_EQ(notice.calls.at(0).contains(QStringLiteral("error")), !c.ok);
        EXPECT_EQ(notice.calls.at(1), QStringLiteral("text:%1@0").arg(c.notice));
        EXPECT_EQ(browser.openedUrls().size(), opened + (c.opensPage ? 1 : 0));
    }
    EXPECT_EQ(downloadLinkBox(), nullptr); // the browser took each link

    // A desktop that opens no browser: the user is shown where the new version is, selectable.
    browser.setResult(false);
    service.enqueue(ScriptedHttpServer::Reply::json(R"({"status":200,"pub":{"ver":"1.2.7.0"}})"));
    m_hub->Slot_clicked_checkNewVersion();
    QWidget* box = downloadLinkBox();
    ASSERT_NE(box, nullptr);
    auto* text = box->findChild<QLabel*>(QStringLiteral("msgLabel"));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().contains(browser.openedUrls().last().toString())) << text->text().toStdString();
    EXPECT_TRUE(text->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    box->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(downloadLinkBox(), nullptr);
    ServiceRoots::SetRoots(saved);
}
