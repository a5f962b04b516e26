// Every window and page at its fixed size, in the states that put longer texts on it: no text
// that does not fit, no widget reaching outside its parent; and reference pictures where the
// layout itself matters. TAVRIN_UPDATE_REFERENCES=1 writes the pictures anew (look at them
// before committing).
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QTest>

#include "FakeCredentialStore.h"
#include "FakeScreenArea.h"
#include "RecordingDesktopNotifier.h"
#include "RecordingTrayHost.h"
#include "WidgetFit.h"

#include "C_System_Menu.h"
#include "My_button.h"
#include "WidgetResources.h"

#include "AllDataDriverManager.h"
#include "KZ_Stting.h"
#include "Login_DataDriver.h"

#include "LoginErrorInfo.h"
#include "LoginScreenV2.h"
#include "MainWindow.h"
#include "TopBar.h"
#include "UiDriverManager.h"
#include "UiDriverManagerFakes.h"
#include "UserAvatarMenu.h"

namespace {

// Pixels whose colour moved by more than this in some channel count as different; a few are
// allowed for the rounding of antialiased edges.
constexpr int CHANNEL_TOLERANCE = 24;
// Share of all pixels that may differ: a 400 by 300 grab has 120000 pixels, so up to 240 may move
// past the tolerance.
constexpr double DIFFERENT_SHARE = 0.002;

// Compares the grab with the reference picture of that name, or writes it when asked to.
void ExpectLooksLikeReference(QWidget* widget, const QString& name)
{
    // Both images are brought to the same 32-bit format so that pixel() returns comparable values
    // for the grab and the reference.
    const QImage grabbed = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // TAVRIN_UI_REFERENCE_DIR is joined by literal concatenation, so it has to be a string literal
    // defined at build time.
    const QString path = QStringLiteral(TAVRIN_UI_REFERENCE_DIR "/") + name + QStringLiteral(".png");
    // In update mode the grab replaces the reference and nothing is compared, so the test passes
    // as long as the file is written.
    if (qEnvironmentVariableIntValue("TAVRIN_UPDATE_REFERENCES") == 1) {
        ASSERT_TRUE(grabbed.save(path, "PNG")) << path.toStdString();
        return;
    }
    // A missing file gives a null image, and the next check stops the test with the path in the
    // message.
    const QImage reference = QImage(path).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(reference.isNull()) << path.toStdString();
    // The sizes must match before the loop, because it reads the grab at every coordinate of the
    // reference.
    ASSERT_EQ(grabbed.size(), reference.size()) << name.toStdString();
    int different = 0;
    for (int y = 0; y < reference.height(); ++y) {
        for (int x = 0; x < reference.width(); ++x) {
            const QRgb a = grabbed.pixel(x, y);
            const QRgb b = reference.pixel(x, y);
            // A pixel counts once, however many channels moved: red off by 30 counts, while all
            // three off by 20 does not.
            different += (qAbs(qRed(a) - qRed(b)) > CHANNEL_TOLERANCE || qAbs(qGreen(a) - qGreen(b)) > CHANNEL_TOLERANCE
                             || qAbs(qBlue(a) - qBlue(b)) > CHANNEL_TOLERANCE)
                ? 1
                : 0;
        }
    }
    // The grab is written to the temporary folder under this name. gtest evaluates the streamed
    // message only when the check fails, so the save happens only then.
    const QString kept = QDir::temp().filePath(QStringLiteral("tavrin-") + name + QStringLiteral("-actual.png"));
    // The limit is width times height times DIFFERENT_SHARE, compared as a double, so a fraction
    // of a pixel is allowed.
    EXPECT_LE(different, reference.width() * reference.height() * DIFFERENT_SHARE)
        << name.toStdString() << ": " << different << " pixels differ; the grab is in "
        << (grabbed.save(kept, "PNG") ? kept.toStdString() : std::string("(not saved)"));
}

// Each problem goes on its own line, so an empty string means the widget tree fits, and a failing
// comparison prints every problem.
std::string Problems(const QWidget* root)
{
    return WidgetFitProblems(root).join(QLatin1Char('\n')).toStdString();
}

class ScreenFitTest : public ::testing::Test
{
protected:
    // The hub and the login window creator are set up only after the widget resources, so windows
    // built later can find their pictures.
    void SetUp() override
    {
        InitWidgetResources();
        // A steady text cursor: grabs do not depend on the blink.
        m_flashTime = QApplication::cursorFlashTime();
        QApplication::setCursorFlashTime(0);
        m_hub = UiTest::InitialisedHub();
        InstallLoginWindowCreator();
    }

    void TearDown() override
    {
        // The creator is removed before the window is deleted, so nothing builds a new login
        // window in between. The settings are reset because the credential-store case leaves auto
        // login and a stored email and password in them.
        m_hub->SetWindowCreator(UiDriverManager::UI_LOGIN_WINDOW, nullptr);
        delete m_hub->RegisteredUi(UiDriverManager::UI_LOGIN_WINDOW);
        // AppSettings may return null, and then there is nothing to reset.
        if (KZ_Stting* record = m_hub->AppSettings()) {
            record->setAutoLogin(false);
            record->setLastEmail(std::string());
            record->setLastPassword(std::string());
        }
        // The service-ended case sets the logged-in flag, and later tests expect to start logged
        // out.
        Login_DataDriver::instance()->SetLoggedIn(false);
        // Puts back the blink rate saved in SetUp, so tests outside this fixture see the
        // application's own value.
        QApplication::setCursorFlashTime(m_flashTime);
    }

    // The static_cast relies on the creator installed in SetUp registering a LoginScreenV2. The
    // exposure wait is only an expectation, so callers still check the result for null.
    LoginScreenV2* ShowLoginWindow()
    {
        m_hub->ShowLoginWindow();
        auto* window = static_cast<LoginScreenV2*>(m_hub->RegisteredUi(UiDriverManager::UI_LOGIN_WINDOW));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        return window;
    }

    // A fixed 1600 by 900 screen area, together with the recording tray, notifier and credential
    // store, lives for the whole test alongside the hub.
    FakeScreenArea m_screen { QRect(0, 0, 1600, 900) };
    RecordingTrayHost m_tray;
    RecordingDesktopNotifier m_notifier;
    FakeCredentialStore m_credentials;
    UiDriverManager* m_hub = nullptr;
    // Holds the application's cursor blink rate between SetUp and TearDown.
    int m_flashTime = 0;
};

} // namespace

TEST_F(ScreenFitTest, LoginWindowPagesAndMessagesFit)
{
    LoginScreenV2* window = ShowLoginWindow();
    ASSERT_NE(window, nullptr);
    auto* message = window->findChild<LoginErrorInfo*>(QStringLiteral("loginErrorLabel"));
    ASSERT_NE(message, nullptr);
    struct Case
    {
        const char* name;
        std::function<void()> bringUp;
        bool messageShown;
    };
    const Case cases[] = {
        { "login", [&] { window->ShowPage(LoginScreenV2::PAGE_LOGIN); }, false },
        { "registration", [&] { window->ShowPage(LoginScreenV2::PAGE_REGISTER); }, false },
        { "recovery", [&] { window->ShowPage(LoginScreenV2::PAGE_RECOVER_PASSWORD); }, false },
        { "no credential store",
            [&] {
                // With no credential store while auto login is asked for, the window must show its
                // message.
                m_credentials.setAvailable(false);
                m_hub->AppSettings()->setLastEmail("a@x.y");
                m_hub->AppSettings()->setLastPassword("pw");
                m_hub->SetAutoLogin(true);
            },
            true },
        { "login ended by the service",
            [&] {
                // The window is hidden first, so the wait after bringUp checks that the emitted
                // signal shows it again with its message.
                Login_DataDriver::instance()->SetLoggedIn(true);
                window->hide();
                emit AllDataDriverManager::instance()->signal_data_refreshed_answer_to_ui(802);
            },
            true },
        { "long service message",
            [&] { window->ShowLoginMessage(QString(40, QChar(0x9519)) + QStringLiteral("end")); },
            true },
    };
    for (const Case& c : cases) {
        // Every case starts on the login page with no message, so a message left by one case
        // cannot pass the check for the next.
        window->ShowPage(LoginScreenV2::PAGE_LOGIN);
        window->ShowLoginMessage(QString());
        c.bringUp();
        // This waits again because a case may have hidden the window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window)) << c.name;
        EXPECT_EQ(message->isVisible(), c.messageShown) << c.name;
        EXPECT_EQ(Problems(window), std::string()) << c.name;
    }
    // A shortened message keeps its whole text in the tool tip.
    EXPECT_TRUE(message->toolTip().endsWith(QStringLiteral("end")));
}

// No empty band under the page shown: the window is as tall as its page, plus the panel's
// bottom band (20) and the shadow (5).
TEST_F(ScreenFitTest, TheLoginWindowIsAsTallAsThePageItShows)
{
    LoginScreenV2* window = ShowLoginWindow();
    ASSERT_NE(window, nullptr);
    // The login page comes again last, so its height is also checked after coming back from the
    // other pages, not only on first show.
    const std::pair<int, const char*> pages[] = {
        { LoginScreenV2::PAGE_LOGIN, "loginPage" },
        { LoginScreenV2::PAGE_REGISTER, "registerPage" },
        { LoginScreenV2::PAGE_RECOVER_PASSWORD, "recoveryPage" },
        { LoginScreenV2::PAGE_LOGIN, "loginPage" },
    };
    for (const auto& page : pages) {
        window->ShowPage(page.first);
        auto* shown = window->findChild<QWidget*>(QString::fromLatin1(page.second));
        ASSERT_NE(shown, nullptr);
        ASSERT_TRUE(shown->isVisible()) << page.second;
        // Bottom edge of the shown page in window coordinates; for example, a page ending at 375
        // in a 400-high window leaves exactly 25.
        const int bottom = shown->mapTo(window, QPoint(0, shown->height())).y();
        EXPECT_EQ(window->height() - bottom, 25) << page.second;
        EXPECT_EQ(Problems(window), std::string()) << page.second;
    }
}

TEST_F(ScreenFitTest, TheLoginMessageDoesNotOutliveAVisitToAnotherPage)
{
    LoginScreenV2* window = ShowLoginWindow();
    ASSERT_NE(window, nullptr);
    auto* message = window->findChild<LoginErrorInfo*>(QStringLiteral("loginErrorLabel"));
    // Shown once to prove the label can appear at all; each round sets it again, since the round
    // before should have hidden it.
    window->ShowLoginMessage(QStringLiteral("密码保管不可用，本次不记住密码"));
    ASSERT_TRUE(message->isVisible());
    for (const char* link : { "registerLink", "forgotPasswordLink" }) {
        window->ShowLoginMessage(QStringLiteral("密码保管不可用，本次不记住密码"));
        QTest::mouseClick(window->findChild<QWidget*>(QString::fromLatin1(link)), Qt::LeftButton);
        // Each page may have its own backButton; only the visible one, on the page just opened, is
        // clicked.
        for (QWidget* back : window->findChildren<QWidget*>(QStringLiteral("backButton"))) {
            if (back->isVisible()) {
                QTest::mouseClick(back, Qt::LeftButton);
            }
        }
        // The check is on the login page being back, before the message is looked at, so a failed
        // return is not misread as a hidden message.
        ASSERT_TRUE(window->findChild<QWidget*>(QStringLiteral("loginPage"))->isVisible()) << link;
        EXPECT_FALSE(message->isVisible()) << link;
    }
}

TEST_F(ScreenFitTest, RegistrationAndRecoveryPagesLookAsDrawn)
{
    LoginScreenV2* window = ShowLoginWindow();
    ASSERT_NE(window, nullptr);
    window->ShowPage(LoginScreenV2::PAGE_REGISTER);
    // Only the page widget is grabbed, so the window frame and shadow do not enter the comparison.
    ExpectLooksLikeReference(window->findChild<QWidget*>(QStringLiteral("registerPage")), QStringLiteral("register"));
    window->ShowPage(LoginScreenV2::PAGE_RECOVER_PASSWORD);
    ExpectLooksLikeReference(window->findChild<QWidget*>(QStringLiteral("recoveryPage")), QStringLiteral("recovery"));
}

TEST_F(ScreenFitTest, MainWindowAndTheAvatarMenuFit)
{
    // Starts logged out whatever an earlier test left behind.
    Login_DataDriver::instance()->SetLoggedIn(false);
    MainWindow window;
    window.Init();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(Problems(&window), std::string());

    UserAvatarMenu* avatar = window.GetTopBar()->AvatarMenu();
    // The avatar picture is empty, so only the name part of the user info is shown.
    avatar->SetUserInfo("alice(alice@example.com)", std::string());
    // The tiny drop-down and the menu's picture say that they lead to the log-out.
    EXPECT_EQ(avatar->DropDownButton()->toolTip(), QStringLiteral("退出登录"));
    QTest::mouseClick(avatar->DropDownButton(), Qt::LeftButton);
    C_System_Menu* menu = avatar->Menu();
    ASSERT_TRUE(menu->isVisible());
    // The whole logout picture shows, under the avatar and inside the main window.
    auto* logout = menu->findChild<My_button*>(QStringLiteral("logoutButton"));
    ASSERT_NE(logout, nullptr);
    // The menu is exactly the size of its logout picture, with no margin around it.
    EXPECT_EQ(menu->size(), logout->size());
    EXPECT_EQ(Problems(menu), std::string());
    EXPECT_TRUE(window.geometry().contains(menu->geometry()));
    // The menu's top is compared with the avatar's lower edge in global coordinates, so the menu
    // must sit at or below the avatar.
    EXPECT_GE(menu->y(), avatar->mapToGlobal(QPoint(0, avatar->height())).y());
    ExpectLooksLikeReference(menu, QStringLiteral("avatar-menu"));
    // The menu is hidden before the window goes out of scope at the end of the test.
    menu->hide();
}
