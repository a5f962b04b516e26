// Parts of the login window that need no service: the user-agreement viewer opened from the
// registration page, and the hidden start-with-the-session tick.
#include <gtest/gtest.h>

#include <memory>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebFrame>
#include <QWebView>

#include "FileRegistryStore.h"

#include "AppSetting.h"
#include "IdentityNetworkAccess.h"
#include "ProcessGlobals.h"

#include "KZ_Stting.h"

#include "C_TextButton.h"
#include "My_button.h"
#include "My_button_Style_B.h"

#include "FormLoginShowAgreement.h"
#include "LoginErrorInfo.h"
#include "LoginRegisterV2.h"
#include "LoginScreenV2.h"
#include "UiDriverManagerFakes.h"

namespace {

constexpr int LOAD_WAIT_MS = 10000;
constexpr int FRAME_OFF = 1;
constexpr int FRAME_ON = 2;

class LoginWindowPartsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_hub = UiTest::InitialisedHub();
        InstallLoginWindowCreator();
        m_hub->ShowLoginWindow();
        m_window = qobject_cast<LoginScreenV2*>(m_hub->RegisteredUi(UiDriverManager::UI_LOGIN_WINDOW));
        ASSERT_NE(m_window, nullptr);
        m_register = m_window->findChild<LoginRegisterV2*>(QStringLiteral("registerPage"));
        ASSERT_NE(m_register, nullptr);
    }

    void TearDown() override
    {
        if (m_hub == nullptr) {
            return;
        }
        m_hub->SetWindowCreator(UiDriverManager::UI_LOGIN_WINDOW, nullptr);
        delete m_window;
    }

    template <typename T>
    T* child(QWidget* parent, const char* name) const
    {
        T* found = parent->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Where the widget lies in the login window's coordinates.
    QRect inWindow(const QWidget* widget) const { return QRect(widget->mapTo(m_window, QPoint()), widget->size()); }

    // The agreement link is hidden on the page; this is what its click does.
    FormLoginShowAgreement* openAgreement()
    {
        emit child<C_TextButton>(m_register, "agreementLink")->clicked();
        auto* viewer = m_window->findChild<FormLoginShowAgreement*>(QStringLiteral("agreementViewer"));
        EXPECT_NE(viewer, nullptr);
        if (viewer != nullptr) {
            EXPECT_TRUE(viewer->isVisible());
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
        return viewer;
    }

    UiDriverManager* m_hub = nullptr;
    LoginScreenV2* m_window = nullptr;
    LoginRegisterV2* m_register = nullptr;
};

} // namespace

TEST_F(LoginWindowPartsTest, AgreementOpensFromRegistrationInsideTheWindowAndConfirms)
{
    QTest::mouseClick(child<QWidget>(m_window, "registerLink"), Qt::LeftButton);
    ASSERT_TRUE(m_register->isVisible());
    auto* accept = child<My_button_Style_B>(m_register, "acceptAgreementCheck");
    m_register->Slot_btn_accept_user_agreement_clicked();
    ASSERT_EQ(accept->GetState(), FRAME_OFF);

    FormLoginShowAgreement* viewer = openAgreement();
    ASSERT_NE(viewer, nullptr);
    // The whole viewer, its title and both of its buttons lie inside the much smaller window.
    const QRect window = m_window->rect();
    EXPECT_TRUE(window.contains(inWindow(viewer))) << viewer->width() << "x" << viewer->height();
    for (const char* name : { "agreementContent", "agreementTitleLabel", "agreementCloseButton", "agreeButton" }) {
        auto* part = child<QWidget>(viewer, name);
        ASSERT_NE(part, nullptr);
        EXPECT_TRUE(part->isVisible()) << name;
        EXPECT_FALSE(part->size().isEmpty()) << name;
        EXPECT_TRUE(window.contains(inWindow(part))) << name;
        EXPECT_TRUE(inWindow(viewer).contains(inWindow(part))) << name;
    }
    EXPECT_TRUE(inWindow(child<QWidget>(viewer, "agreementContent"))
                    .contains(inWindow(child<QWidget>(viewer, "agreementCloseButton"))));

    // The agreement page comes from the install folder.
    QWebView* view = viewer->PageView();
    QSignalSpy loaded(view, &QWebView::loadFinished);
    ASSERT_TRUE(!loaded.isEmpty() || loaded.wait(LOAD_WAIT_MS));
    EXPECT_TRUE(loaded.last().at(0).toBool());
    EXPECT_EQ(
        view->url(), QUrl::fromLocalFile(AppSetting::instance()->appDir() + FormLoginShowAgreement::AGREEMENT_FILE));
    EXPECT_TRUE(view->page()->mainFrame()->toPlainText().contains(QStringLiteral("Tavrin打印用户协议")));
    // Like every web view of the program, it asks for bodies as the server keeps them.
    EXPECT_NE(qobject_cast<IdentityNetworkAccess*>(view->page()->networkAccessManager()), nullptr);

    // Agreeing ticks the page's hidden check and closes the viewer.
    QSignalSpy confirmed(viewer, &FormLoginShowAgreement::signal_user_agreement_confirmed);
    QTest::mouseClick(child<QWidget>(viewer, "agreeButton"), Qt::LeftButton);
    EXPECT_EQ(confirmed.size(), 1);
    EXPECT_FALSE(viewer->isVisible());
    EXPECT_EQ(accept->GetState(), FRAME_ON);
    EXPECT_TRUE(m_register->isVisible());

    // Opened again it is the same viewer; closing it agrees to nothing.
    m_register->Slot_btn_accept_user_agreement_clicked();
    ASSERT_EQ(openAgreement(), viewer);
    EXPECT_EQ(m_window->findChildren<FormLoginShowAgreement*>().size(), 1);
    QSignalSpy closed(viewer, &FormLoginShowAgreement::signal_close_clicked);
    QTest::mouseClick(child<QWidget>(viewer, "agreementCloseButton"), Qt::LeftButton);
    EXPECT_EQ(closed.size(), 1);
    EXPECT_EQ(confirmed.size(), 1);
    EXPECT_FALSE(viewer->isVisible());
    EXPECT_EQ(accept->GetState(), FRAME_OFF);
}

TEST_F(LoginWindowPartsTest, HiddenAutostartTickWritesTheEntryOrSaysWhyNot)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString autostart = dir.path() + QStringLiteral("/autostart");
    platform::FileRegistryStore registry(dir.path() + QStringLiteral("/registry.ini"), autostart);
    KZ_Stting* record = m_hub->AppSettings();
    // The entry names the program by the install folder; both go back whatever the outcome.
    struct Restore
    {
        QString appDir;
        ~Restore()
        {
            platform::setRegistryStore(nullptr);
            g_appDir = appDir;
            UiDriverManager::instance()->SetAutoStart(false);
        }
    } restore { g_appDir };
    platform::setRegistryStore(&registry);
    g_appDir = QStringLiteral("/opt/tavrin/");
    record->setAutoStart(false);

    auto* tick = child<My_button_Style_B>(m_window, "autoStartCheck");
    EXPECT_FALSE(tick->isVisible());
    m_window->m_click_auto_start();
    EXPECT_EQ(tick->GetState(), FRAME_ON);
    EXPECT_TRUE(QFile::exists(autostart + QStringLiteral("/TAVRIN.desktop")));
    EXPECT_TRUE(record->isAutoStart());

    m_window->m_click_auto_start();
    EXPECT_EQ(tick->GetState(), FRAME_OFF);
    EXPECT_FALSE(QFile::exists(autostart + QStringLiteral("/TAVRIN.desktop")));
    EXPECT_FALSE(record->isAutoStart());

    // A file where the autostart folder should be: nothing is stored, and the window says so.
    ASSERT_TRUE(QDir(autostart).removeRecursively());
    QFile blocker(autostart);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    m_window->m_click_auto_start();
    EXPECT_EQ(tick->GetState(), FRAME_OFF);
    EXPECT_FALSE(record->isAutoStart());
    auto* message = child<LoginErrorInfo>(m_window, "loginErrorLabel");
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), QStringLiteral("开机启动设置失败"));
}
