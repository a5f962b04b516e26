// The registration and password-recovery pages of the login window, driven through their
// widgets against the local print service (tests/servers/print-service), whose raw request
// bodies show what the pages sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <json/json.h>

#include "PrintServiceProcess.h"
#include "WidgetFit.h"

#include "JsonReader.h"

#include "DataDriver.h"
#include "Login_DataDriver.h"
#include "ServiceRoots.h"

#include "Clickable_QLabel.h"
#include "MyButtonAlphaBack.h"

#include "C_LocalImageVerificationCode.h"
#include "LoginErrorInfo.h"
#include "LoginFindPswV2.h"
#include "LoginPageParts.h"
#include "LoginRegisterV2.h"
#include "LoginScreenV2.h"
#include "LoginUserRoleChooser.h"
#include "LoginUserRoleChooser_p.h"
#include "UI_LocalVerifyPicCodeButton.h"
#include "UI_SendVerifyCodeButton.h"
#include "UiDriverManagerFakes.h"

namespace {

// Shared by the whole suite: one service started in SetUpTestSuite, the roots as they were before
// it, and the start error that SetUp reports.
std::unique_ptr<PrintServiceProcess> s_service;
std::unique_ptr<ServiceRoots::Roots> s_savedRoots;
QString s_startError;

// The form fields of the last body the service received on path.
QUrlQuery lastBody(const QString& path)
{
    DataDriver client;
    Json::Value bodies;
    JsonReader::Parse(
        client.Request(DataDriver::MethodGet, s_service->baseUrl() + QStringLiteral("__test/bodies"), {}, {}, nullptr)
            .toStdString(),
        &bodies);
    // Walks from the end so the newest body on that path wins; no match gives an empty query.
    for (Json::ArrayIndex i = bodies.size(); i > 0; --i) {
        if (JsonReader::Text(bodies[i - 1], "path") == path) {
            return QUrlQuery(JsonReader::Text(bodies[i - 1], "body"));
        }
    }
    return QUrlQuery();
}

// Uses the same body record as lastBody; tests compare counts before and after to prove nothing
// reached the service.
int bodyCount(const QString& path)
{
    DataDriver client;
    Json::Value bodies;
    JsonReader::Parse(
        client.Request(DataDriver::MethodGet, s_service->baseUrl() + QStringLiteral("__test/bodies"), {}, {}, nullptr)
            .toStdString(),
        &bodies);
    int count = 0;
    for (Json::ArrayIndex i = 0; i < bodies.size(); ++i) {
        count += JsonReader::Text(bodies[i], "path") == path ? 1 : 0;
    }
    return count;
}

QString decoded(const QUrlQuery& form, const char* name)
{
    // FullyDecoded undoes percent-encoding, so a value such as "ab&c%41$" compares equal to what
    // was typed.
    return form.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
}

class LoginAccountPagesTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_service = std::make_unique<PrintServiceProcess>();
        // On a failed start the roots are left as they are and s_savedRoots stays null, which
        // TearDownTestSuite checks.
        if (!s_service->start(&s_startError)) {
            return;
        }
        s_savedRoots = std::make_unique<ServiceRoots::Roots>(ServiceRoots::Roots { ServiceRoots::WebUrl(),
            ServiceRoots::LoginUrl(),
            ServiceRoots::UserApiUrl(),
            ServiceRoots::RegisterApiUrl() });
        // Only the web root is pointed at the service; the login, user and register roots keep
        // their saved values.
        ServiceRoots::SetRoots({ s_service->baseUrl().toStdString(),
            s_savedRoots->login,
            s_savedRoots->userApi,
            s_savedRoots->registerApi });
    }

    static void TearDownTestSuite()
    {
        // Roots are restored only when they were replaced, then the service object is released.
        if (s_savedRoots) {
            ServiceRoots::SetRoots(*s_savedRoots);
            s_savedRoots.reset();
        }
        s_service.reset();
    }

    void SetUp() override
    {
        // Port 0 marks a failed start: nodeMissing() skips the test, any other cause fails it.
        if (s_service->port() == 0) {
            if (s_service->nodeMissing()) {
                GTEST_SKIP() << s_startError.toStdString();
            }
            FAIL() << s_startError.toStdString();
        }
        m_hub = UiTest::InitialisedHub();
        InstallLoginWindowCreator();
        m_hub->ShowLoginWindow();
        // The pages are found by object name, so a renamed widget fails here rather than later in
        // a test.
        m_window = m_hub->RegisteredUi(UiDriverManager::UI_LOGIN_WINDOW);
        ASSERT_NE(m_window, nullptr);
        m_register = m_window->findChild<LoginRegisterV2*>(QStringLiteral("registerPage"));
        m_recovery = m_window->findChild<LoginFindPswV2*>(QStringLiteral("recoveryPage"));
        ASSERT_TRUE(m_register != nullptr && m_recovery != nullptr);
    }

    void TearDown() override
    {
        // m_hub is still null when SetUp skipped or failed before setting it, and there is nothing
        // to undo.
        if (m_hub == nullptr) {
            return;
        }
        // The creator is cleared before the window is deleted; the data driver's user is reset
        // because tests call DoLogin on it.
        m_hub->SetWindowCreator(UiDriverManager::UI_LOGIN_WINDOW, nullptr);
        delete m_window;
        Login_DataDriver::instance()->ResetUser();
    }

    template <typename T>
    T* child(QWidget* parent, const char* name) const
    {
        // Searches all descendants by object name; a miss is a non-fatal failure naming the
        // widget, and nullptr is returned.
        T* found = parent->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    void click(QWidget* parent, const char* name) { QTest::mouseClick(child<QWidget>(parent, name), Qt::LeftButton); }

    void type(QWidget* parent, const char* name, const QString& text)
    {
        auto* field = child<QLineEdit>(parent, name);
        // Clearing first makes the text replace what the field held instead of appending to it.
        field->clear();
        // Key events carry Latin-1 only; other text arrives as from an input method.
        bool latin1 = true;
        for (const QChar c : text) {
            latin1 = latin1 && c.unicode() < 0x80;
        }
        // For example "secret1" goes in as key clicks, while "QQ&尾号 %7" goes through insert().
        if (latin1) {
            QTest::keyClicks(field, text);
        } else {
            field->insert(text);
        }
    }

    QString errorText(QWidget* parent, const char* name)
    {
        auto* line = child<LoginErrorInfo>(parent, name);
        // A hidden error line counts as no error, so text left from an earlier check is ignored.
        return line->isVisible() ? line->text() : QString();
    }

    // Opens the registration page from the login page, as the user does.
    void openRegistration()
    {
        click(m_window, "registerLink");
        ASSERT_TRUE(m_register->isVisible());
    }

    // Shows a picture code and types it.
    void typeDrawnPictureCode()
    {
        auto* box = child<UI_LocalVerifyPicCodeButton>(m_register, "registerPictureCode");
        // Clicking the label shows the picture; the code typed is read back from that picture
        // widget.
        QTest::mouseClick(box->TextLabel(), Qt::LeftButton);
        box->Picture()->JoinCode();
        type(m_register, "registerPictureCodeLineEdit", box->Picture()->CodeText());
    }

    void chooseHint(int id)
    {
        auto* chooser = child<LoginUserRoleChooser>(m_register, "registerHintChooser");
        // Opens the list, clicks the row whose Id matches, and expects the list to close. With no
        // matching row nothing is clicked, the list stays open and the last check fails.
        QTest::mouseClick(chooser, Qt::LeftButton);
        ASSERT_TRUE(chooser->List()->isVisible());
        for (LoginUserRoleChooser_RowItem* row : chooser->List()->findChildren<LoginUserRoleChooser_RowItem*>()) {
            if (row->Id() == id) {
                QTest::mouseClick(row, Qt::LeftButton);
            }
        }
        EXPECT_FALSE(chooser->List()->isVisible());
    }

    void fillRegistration(const QString& account, const QString& password, const QString& token)
    {
        // Order matters only in that the picture code is typed after account and password,
        // matching the page's field order.
        type(m_register, "registerAccountLineEdit", account);
        type(m_register, "registerPasswordLineEdit", password);
        typeDrawnPictureCode();
        type(m_register, "registerTokenLineEdit", token);
    }

    UiDriverManager* m_hub = nullptr;
    QWidget* m_window = nullptr;
    LoginRegisterV2* m_register = nullptr;
    LoginFindPswV2* m_recovery = nullptr;
};

} // namespace

TEST(LoginPageParts, EmailCheckAcceptsOrdinaryAddresses)
{
    // A leading blank or a trailing newline is refused, so the check does not trim. A domain with
    // no dot or a one-letter last part is refused too.
    const std::pair<const char*, bool> cases[] = {
        { "alice@example.com", true },
        { "first.last@example.com", true },
        { "a+tag@my-host.example.museum", true },
        { "x_y%z@sub.domain.co", true },
        { "a@bxcom", false },
        { "a@b.c", false },
        { "nobody", false },
        { "13800138000", false },
        { "a@@b.com", false },
        { " a@b.com", false },
        { "a@b.com\n", false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LoginPageParts::IsEmailAddress(QString::fromLatin1(c.first)), c.second) << c.first;
    }
}

TEST_F(LoginAccountPagesTest, RegistrationChecksRefuseBeforeAnythingIsSent)
{
    openRegistration();
    // Counted before any attempt so the final comparison shows that none of the refused forms
    // reached the service.
    const int before = bodyCount(QStringLiteral("/user/register"));
    struct Case
    {
        const char* name;
        QString account;
        QString password;
        bool rightPictureCode;
        QString token;
        const char* errorLine;
        QString message;
    };
    const QString good = QStringLiteral("new@example.com");
    const QString password = QStringLiteral("secret1");
    const Case cases[] = {
        { "no @", QStringLiteral("nobody"), password, true, "1234", "registerAccountError", "错误的电子邮箱" },
        { "mobile number",
            QStringLiteral("13800138000"),
            password,
            true,
            "1234",
            "registerAccountError",
            "错误的电子邮箱" },
        { "no dot in the domain",
            QStringLiteral("a@bxcom"),
            password,
            true,
            "1234",
            "registerAccountError",
            "错误的电子邮箱" },
        { "five characters and blanks",
            good,
            QStringLiteral("  12345  "),
            true,
            "1234",
            "registerPasswordError",
            "请输入密码(长度6-22)" },
        { "wrong picture code", good, password, false, "1234", "registerPictureCodeError", "图片验证码错误" },
        { "no token", good, password, true, QString(), "registerTokenError", "请填入口令" },
    };
    auto* picture = child<UI_LocalVerifyPicCodeButton>(m_register, "registerPictureCode")->Picture();
    for (const Case& c : cases) {
        // Each case shows the register page again before typing, since the previous click may have
        // changed its state.
        static_cast<LoginScreenV2*>(m_window)->ShowPage(LoginScreenV2::PAGE_REGISTER);
        type(m_register, "registerAccountLineEdit", c.account);
        type(m_register, "registerPasswordLineEdit", c.password);
        typeDrawnPictureCode();
        picture->JoinCode();
        const QString drawn = picture->CodeText();
        // The wrong code keeps the first four characters and bumps the last digit by one modulo
        // 10, so exactly one character differs; a code ending in 9 is typed ending in 0.
        if (!c.rightPictureCode) {
            type(m_register,
                "registerPictureCodeLineEdit",
                drawn.left(4) + QString::number((drawn.right(1).toInt() + 1) % 10));
        }
        type(m_register, "registerTokenLineEdit", c.token);
        click(m_register, "registerButton");
        // Each case names the single error line that must carry its message.
        EXPECT_EQ(errorText(m_register, c.errorLine), c.message) << c.name;
        if (!c.rightPictureCode) {
            // A wrong code is not offered again: the next try needs a new one.
            EXPECT_TRUE(child<QLineEdit>(m_register, "registerPictureCodeLineEdit")->text().isEmpty());
        }
    }
    // No refused attempt may have added a body on the register path.
    EXPECT_EQ(bodyCount(QStringLiteral("/user/register")), before);
}

// "用于以后重置密码" is a note beside the key field: it does not light up like a button once the
// form above it is filled in, nor take a click.
TEST_F(LoginAccountPagesTest, TheResetKeyNoteStaysANote)
{
    openRegistration();
    auto* note = child<UI_SendVerifyCodeButton>(m_register, "registerTokenNoteButton");
    // The grab before the form is filled is the reference: any change of look after typing fails
    // the pixel comparison.
    const QImage before = note->grab().toImage();
    type(m_register, "registerAccountLineEdit", QStringLiteral("new@example.com"));
    typeDrawnPictureCode();
    EXPECT_FALSE(note->IsClickable());
    EXPECT_EQ(note->grab().toImage(), before);
}

// The recovery page's hint button, lit once the account is an e-mail address, stays readable:
// its caption stands out from its background as ordinary text should (contrast 4.5:1).
TEST_F(LoginAccountPagesTest, TheLitHintButtonIsReadable)
{
    // Standard sRGB relative luminance: each channel is linearised, then weighted 0.2126, 0.7152
    // and 0.0722.
    const auto luminance = [](QRgb pixel) {
        const auto channel = [](int value) {
            const double c = value / 255.0;
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(pixel)) + 0.7152 * channel(qGreen(pixel)) + 0.0722 * channel(qBlue(pixel));
    };
    click(m_window, "forgotPasswordLink");
    type(m_recovery, "recoveryAccountLineEdit", QStringLiteral("alice@example.com"));
    const QImage button = child<QWidget>(m_recovery, "recoveryHintButton")->grab().toImage();
    // The background is sampled three pixels from the left edge at mid-height, a spot the caption
    // does not reach.
    const double background = luminance(button.pixel(3, button.height() / 2));
    // Starts at 1.0, the ratio of a colour with itself. The highest ratio of any pixel to the
    // background stands for the caption; black on white gives (1+0.05)/(0+0.05) = 21.
    double best = 1.0;
    for (int y = 0; y < button.height(); ++y) {
        for (int x = 0; x < button.width(); ++x) {
            const double text = luminance(button.pixel(x, y));
            best = std::max(best, (std::max(text, background) + 0.05) / (std::min(text, background) + 0.05));
        }
    }
    EXPECT_GE(best, 4.5);
}

TEST_F(LoginAccountPagesTest, RegistrationSendsWhatWasTypedAndTheHintComesBackOnRecovery)
{
    struct Case
    {
        const char* name;
        QString account;
        int chosenHint; // 0: none chosen
        QString typedHint;
        QString sentHint;
        QString shownHint; // whole: the button's tool tip; its caption as far as it has room
        bool captionWhole;
    };
    // The cases cover a hint chosen from the list, one typed with symbols, none, and two lengths
    // that test how the caption wraps.
    const Case cases[] = {
        { "hint chosen",
            QStringLiteral("First.Last@my-host.example"),
            6,
            QString(),
            QStringLiteral("工号"),
            QStringLiteral("提示:工号"),
            true },
        { "hint typed",
            QStringLiteral("typed@example.org"),
            0,
            QStringLiteral("QQ&尾号 %7"),
            QStringLiteral("QQ&尾号 %7"),
            QStringLiteral("提示:QQ&尾号 %7"),
            true },
        { "no hint",
            QStringLiteral("nohint@example.org"),
            0,
            QString(),
            QStringLiteral("-"),
            QStringLiteral("提示:无"),
            true },
        // Too long for one line: the hint goes on a second line, shortened only when even that
        // is too short for it.
        { "long hint",
            QStringLiteral("colour@example.org"),
            0,
            QStringLiteral("Favourite colour"),
            QStringLiteral("Favourite colour"),
            QStringLiteral("提示:Favourite colour"),
            true },
        { "very long hint",
            QStringLiteral("car@example.org"),
            0,
            QStringLiteral("Favourite colour of my first car"),
            QStringLiteral("Favourite colour of my first car"),
            QStringLiteral("提示:Favourite colour of my first car"),
            false },
    };
    const QString password = QStringLiteral("ab&c%41$");
    for (const Case& c : cases) {
        openRegistration();
        // Every case uses the same key "4321", which the form must send back as "keyt".
        fillRegistration(c.account, password, QStringLiteral("4321"));
        if (c.chosenHint > 0) {
            chooseHint(c.chosenHint);
        } else {
            type(m_register, "hintLineEdit", c.typedHint);
        }
        click(m_register, "registerButton");
        ASSERT_TRUE(child<QWidget>(m_register, "successView")->isVisible()) << c.name;
        EXPECT_FALSE(child<QWidget>(m_register, "formView")->isVisible()) << c.name;

        const QUrlQuery form = lastBody(QStringLiteral("/user/register"));
        // The account is sent in lower case and the nick is the part before "@".
        // "First.Last@my-host.example" goes out as "first.last@my-host.example" with nick
        // "First.Last".
        EXPECT_EQ(decoded(form, "account"), c.account.toLower()) << c.name;
        EXPECT_EQ(decoded(form, "pwd1"), password) << c.name;
        EXPECT_EQ(decoded(form, "pwd2"), password) << c.name;
        // An empty hint is sent as "-", which the recovery page later shows as "提示:无".
        EXPECT_EQ(decoded(form, "prompt"), c.sentHint) << c.name;
        EXPECT_EQ(decoded(form, "keyt"), QStringLiteral("4321")) << c.name;
        EXPECT_EQ(decoded(form, "nick"), c.account.section(QLatin1Char('@'), 0, 0)) << c.name;

        // "返回登录" puts the new account into the login field.
        click(m_register, "backToLoginLink");
        EXPECT_TRUE(child<QWidget>(m_window, "loginPage")->isVisible());
        // The login field receives the account as typed, not the lower-cased form that was sent.
        EXPECT_EQ(child<QLineEdit>(m_window, "accountLineEdit")->text(), c.account) << c.name;

        // The hint is what the recovery page shows, and the password signs in as typed.
        click(m_window, "forgotPasswordLink");
        type(m_recovery, "recoveryAccountLineEdit", c.account);
        click(m_recovery, "recoveryHintButton");
        auto* hintButton = child<MyButtonAlphaBack>(m_recovery, "recoveryHintButton");
        const QString caption = hintButton->TextLabel()->text();
        // The tool tip always holds the whole hint, whatever room the caption has.
        EXPECT_EQ(hintButton->toolTip(), c.shownHint) << c.name;
        if (c.captionWhole) {
            // A wrapped caption holds a line break, so whole captions are compared with it
            // removed.
            EXPECT_EQ(QString(caption).remove(QLatin1Char('\n')), c.shownHint) << c.name;
        } else {
            // A caption too long even for two lines keeps its start and ends in an ellipsis
            // (U+2026).
            EXPECT_TRUE(caption.startsWith(QStringLiteral("提示:\nFavourite"))) << c.name;
            EXPECT_TRUE(caption.endsWith(QChar(0x2026))) << c.name;
        }
        // Joining the reported problems puts all of them into the failure message when the list is
        // not empty.
        EXPECT_EQ(WidgetFitProblems(hintButton).join(QLatin1Char('\n')).toStdString(), std::string()) << c.name;
        // Signing in with the lower-cased account proves the stored password is the typed one,
        // symbols included.
        EXPECT_TRUE(Login_DataDriver::instance()->DoLogin(c.account.toLower(), password)) << c.name;
        Login_DataDriver::instance()->ResetUser();
        click(m_recovery, "backButton");
    }
}

TEST_F(LoginAccountPagesTest, RegistrationResultsOnThePage)
{
    openRegistration();
    // The service refuses an account that exists; the message goes under the button and a new
    // picture code is needed.
    fillRegistration(QStringLiteral("alice@example.com"), QStringLiteral("secret1"), QStringLiteral("1111"));
    click(m_register, "registerButton");
    EXPECT_EQ(errorText(m_register, "registerError"), QStringLiteral("帐号已存在"));
    EXPECT_TRUE(child<QLineEdit>(m_register, "registerPictureCodeLineEdit")->text().isEmpty());
    EXPECT_FALSE(child<QWidget>(m_register, "successView")->isVisible());

    struct Case
    {
        const char* name;
        QString reply;
        bool success;
        QString error; // shown under the button
    };
    const Case cases[] = {
        { "refused", R"({"status":0,"errMsg":"x"})", false, QStringLiteral("x") },
        { "long message",
            QStringLiteral(R"({"status":0,"errMsg":"%1"})").arg(QString(40, QChar(0x9519))),
            false,
            QString(15, QChar(0x9519)) + QStringLiteral("...") },
        { "not json", QStringLiteral("<html>"), false, QString() },
        { "status as text", R"({"status":"1"})", true, QString() },
        { "errMsg an object", R"({"status":0,"errMsg":{"a":1}})", false, QString() },
        { "accepted", R"({"status":1})", true, QString() },
    };
    for (const Case& c : cases) {
        // ResetPage before each case clears the success view and error line left by the one
        // before.
        m_register->ResetPage();
        m_register->Slot_RecvResult(QStringLiteral("Register"), QStringLiteral("Register"), c.reply);
        EXPECT_EQ(child<QWidget>(m_register, "successView")->isVisible(), c.success) << c.name;
        EXPECT_EQ(errorText(m_register, "registerError"), c.error) << c.name;
    }
    // Other flows' results are not this page's.
    m_register->ResetPage();
    // A result is acted on only when both the flow and the step match: the right flow with another
    // step, or the right step under another flow, leaves the page unchanged.
    m_register->Slot_RecvResult(
        QStringLiteral("Register"), QStringLiteral("RequestIdentifyingCode"), R"({"status":1})");
    m_register->Slot_RecvResult(QStringLiteral("finsPSW"), QStringLiteral("Register"), R"({"status":1})");
    EXPECT_FALSE(child<QWidget>(m_register, "successView")->isVisible());
}

TEST_F(LoginAccountPagesTest, ResetAndLeavingThePages)
{
    openRegistration();
    QSignalSpy leaving(m_register, &LoginRegisterV2::signal_go_to_login_clicked);
    type(m_register, "registerAccountLineEdit", QStringLiteral("someone@example.com"));
    type(m_register, "hintLineEdit", QStringLiteral("my hint"));
    click(m_register, "registerButton");
    // The password error shows the form really held input before the page is left.
    EXPECT_FALSE(errorText(m_register, "registerPasswordError").isEmpty());

    // The back button leaves without an account; the login field keeps its text.
    child<QLineEdit>(m_window, "accountLineEdit")->setText(QStringLiteral("kept@example.com"));
    click(m_register, "backButton");
    // The signal fires once, and its argument is the account handed to the login page; here it is
    // empty.
    ASSERT_EQ(leaving.size(), 1);
    EXPECT_TRUE(leaving[0][0].toString().isEmpty());
    EXPECT_TRUE(child<QWidget>(m_window, "loginPage")->isVisible());
    EXPECT_FALSE(m_register->isVisible());
    EXPECT_EQ(child<QLineEdit>(m_window, "accountLineEdit")->text(), QStringLiteral("kept@example.com"));

    // Coming back, the page starts afresh.
    openRegistration();
    // Account, hint choice, error lines and form view are all back to their first state.
    EXPECT_TRUE(child<QLineEdit>(m_register, "registerAccountLineEdit")->text().isEmpty());
    EXPECT_TRUE(child<LoginUserRoleChooser>(m_register, "registerHintChooser")->GetText().isEmpty());
    EXPECT_TRUE(errorText(m_register, "registerPasswordError").isEmpty());
    EXPECT_TRUE(child<QWidget>(m_register, "formView")->isVisible());
}

TEST_F(LoginAccountPagesTest, RecoverySetsTheNewPasswordAndShowsEachFailure)
{
    click(m_window, "forgotPasswordLink");
    ASSERT_TRUE(m_recovery->isVisible());
    // All four fields are retyped on every submit, so nothing from the previous case survives.
    const auto submit = [&](const QString& account, const QString& token, const QString& p1, const QString& p2) {
        type(m_recovery, "recoveryAccountLineEdit", account);
        type(m_recovery, "recoveryTokenLineEdit", token);
        type(m_recovery, "recoveryPasswordLineEdit", p1);
        type(m_recovery, "recoveryPassword2LineEdit", p2);
        click(m_recovery, "recoverySubmitButton");
    };
    const QString bob = QStringLiteral("bob@example.com");
    struct Case
    {
        const char* name;
        QString account;
        QString token;
        QString password;
        QString password2;
        const char* errorLine;
        QString message;
    };
    // Each case trips one check, in the order the page's checks run, with the last reaching the
    // service and failing there.
    const Case cases[] = {
        { "short account",
            QStringLiteral("ab"),
            QStringLiteral("1"),
            QStringLiteral("secret1"),
            QStringLiteral("secret1"),
            "recoveryAccountError",
            QStringLiteral("错误的邮箱") },
        { "no key",
            bob,
            QString(),
            QStringLiteral("secret1"),
            QStringLiteral("secret1"),
            "recoveryTokenError",
            QStringLiteral("请填入口令") },
        { "short password",
            bob,
            QStringLiteral("1"),
            QStringLiteral("abc"),
            QStringLiteral("abc"),
            "recoveryPasswordError",
            QStringLiteral("请输入密码(长度6-22)") },
        { "passwords differ",
            bob,
            QStringLiteral("1"),
            QStringLiteral("secret1"),
            QStringLiteral("secret2"),
            "recoveryPassword2Error",
            QStringLiteral("两个密码不一致，请检查") },
        { "wrong key",
            bob,
            QStringLiteral("1"),
            QStringLiteral("secret1"),
            QStringLiteral("secret1"),
            "recoverySubmitError",
            QStringLiteral("密保答案错误") },
    };
    for (const Case& c : cases) {
        m_recovery->ResetPage();
        submit(c.account, c.token, c.password, c.password2);
        EXPECT_EQ(errorText(m_recovery, c.errorLine), c.message) << c.name;
        EXPECT_FALSE(child<QWidget>(m_recovery, "successView")->isVisible()) << c.name;
    }

    // The hint of an unknown account is an error under the key.
    type(m_recovery, "recoveryAccountLineEdit", QStringLiteral("zed@example.com"));
    click(m_recovery, "recoveryHintButton");
    EXPECT_EQ(errorText(m_recovery, "recoveryTokenError"), QStringLiteral("获取提示时错误。"));

    // Results of the recovery flows.
    const std::pair<const char*, QString> results[][2] = {
        { { "SetForgetPwd", R"({"status":false,"errMsg":""})" }, { "recoverySubmitError", "未知错误-E03" } },
        { { "VerifyIdentifyingCode", "" }, { "recoveryTokenError", "验证码不正确" } },
    };
    for (const auto& r : results) {
        m_recovery->ResetPage();
        // "finsPSW" is the flow name these results are routed by on the recovery page.
        m_recovery->Slot_RecvResult(QStringLiteral("finsPSW"), QLatin1String(r[0].first), r[0].second);
        EXPECT_EQ(errorText(m_recovery, r[1].first), r[1].second) << r[0].first;
    }

    // The key the service knows sets the new password, which then signs in.
    const QString account = QStringLiteral("recover@example.com");
    // Registered straight through the data driver so the service knows this account with key
    // "2468".
    ASSERT_TRUE(Login_DataDriver::instance()->API_User_Register(account,
        QStringLiteral("old-pass"),
        QStringLiteral("old-pass"),
        QStringLiteral("AbCdE"),
        QStringLiteral("2468"),
        QString(),
        QStringLiteral("r")));
    m_recovery->ResetPage();
    // A mixed-case account and passwords that differ only by a leading or trailing blank: the sent
    // body shows the account in lower case and both passwords as "n&w%41$", so the blanks are
    // dropped.
    submit(QStringLiteral("Recover@Example.com"),
        QStringLiteral("2468"),
        QStringLiteral(" n&w%41$"),
        QStringLiteral("n&w%41$ "));
    EXPECT_TRUE(child<QWidget>(m_recovery, "successView")->isVisible());
    const QUrlQuery form = lastBody(QStringLiteral("/user/findpw"));
    EXPECT_EQ(decoded(form, "account"), account);
    EXPECT_EQ(decoded(form, "pwd1"), QStringLiteral("n&w%41$"));
    EXPECT_TRUE(Login_DataDriver::instance()->DoLogin(account, QStringLiteral("n&w%41$")));
    click(m_recovery, "backToLoginLink");
    // The login field gets the account as typed, with its capitals.
    EXPECT_EQ(child<QLineEdit>(m_window, "accountLineEdit")->text(), QStringLiteral("Recover@Example.com"));
}

TEST(LoginUserRoleChooser, HoverShiftsTheRowTextAndItemsFillTheField)
{
    LoginUserRoleChooser chooser;
    const QList<LoginUserRoleChooser_RowItem*> rows = chooser.List()->findChildren<LoginUserRoleChooser_RowItem*>();
    // The chooser is expected to build six rows.
    ASSERT_EQ(rows.size(), 6);
    chooser.List()->show();
    LoginUserRoleChooser_RowItem* row = rows.first();
    // The hover style draws a border, which moves the contents by its width: the text's indent
    // is measured from the contents.
    const auto indent = [row] {
        row->layout()->activate();
        return row->TextLabel()->x() - row->contentsRect().x();
    };
    const int before = indent();
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(row, &enter);
    // Entering the row moves its text nine pixels left of where it was, measured from the
    // contents; leaving puts it back.
    EXPECT_EQ(indent(), before - 9);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(row, &leave);
    EXPECT_EQ(indent(), before);

    QSignalSpy chosen(&chooser, &LoginUserRoleChooser::signal_menu_button_click);
    // Id 4 picks its row's text; unknown id 99 falls back to "无". Both calls emit the signal,
    // hence a count of 2.
    chooser.Slot_item_clicked(4);
    EXPECT_EQ(chooser.GetText(), QStringLiteral("身份证后4位"));
    chooser.Slot_item_clicked(99);
    EXPECT_EQ(chooser.GetText(), QStringLiteral("无"));
    EXPECT_EQ(chosen.size(), 2);
    // Clear() empties the text and sets the chosen id back to -1.
    chooser.Clear();
    EXPECT_TRUE(chooser.GetText().isEmpty());
    EXPECT_EQ(chooser.ChosenId(), -1);
}

// The darkest grey (0 black .. 255 white) drawn in a part of a widget.
int darkestInk(QWidget* widget, const QRect& part)
{
    const QImage image = widget->grab(part).toImage();
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Over a white page: a transparent pixel is no ink.
            const QRgb pixel = image.pixel(x, y);
            const int alpha = qAlpha(pixel);
            // A pixel is blended over white by its alpha, so a transparent pixel counts as white.
            // Black at alpha 128 gives (0·128 + 255·127) / 255 = 127.
            darkest = std::min(darkest, (qGray(pixel) * alpha + 255 * (255 - alpha)) / 255);
        }
    }
    return darkest;
}

// A hint is drawn pale and what the user typed dark: the login window's account field and the
// registration page's hint box.
TEST(LoginFieldInk, HintsArePaleAndTypedTextIsDark)
{
    // The hub is initialised before the login window is built.
    UiTest::InitialisedHub();
    LoginScreenV2 login;
    LoginUserRoleChooser chooser;
    chooser.setFixedSize(258, 40);
    login.show();
    chooser.show();
    auto* account = login.findChild<QLineEdit*>(QStringLiteral("accountLineEdit"));
    auto* hint = chooser.findChild<QLineEdit*>(QStringLiteral("hintLineEdit"));
    ASSERT_NE(account, nullptr);
    ASSERT_NE(hint, nullptr);
    account->clear();
    // Right of the field's icon, across the line of text.
    const QRect accountText(30, 8, 150, account->height() - 16);
    const QRect hintText = hint->rect();

    const int paleAccount = darkestInk(account, accountText);
    const int paleHint = darkestInk(hint, hintText);
    // Above 150 means only pale hint text is drawn in the empty fields.
    EXPECT_GT(paleAccount, 150);
    EXPECT_GT(paleHint, 150);
    QTest::keyClicks(account, QStringLiteral("alice@example.com"));
    QTest::keyClicks(hint, QStringLiteral("QQ 1234"));
    // Below 100 means typed text draws dark ink in the same area.
    EXPECT_LT(darkestInk(account, accountText), 100);
    EXPECT_LT(darkestInk(hint, hintText), 100);
}

// A password field keeps every character a password may hold ("-" and "_" included) and says
// which ones it may hold when it refuses one; recovery then sends exactly what was typed.
TEST_F(LoginAccountPagesTest, PasswordFieldsKeepWhatIsTypedOrSayWhatTheyRefuse)
{
    struct Field
    {
        QWidget* page;
        const char* field;
        const char* errorLine;
    };
    struct Input
    {
        QString typed;
        QString kept;
        bool refused;
    };
    // A refused character comes last: the field's next accepted edit hides the message.
    const Input inputs[] = {
        { QStringLiteral("alice-new1"), QStringLiteral("alice-new1"), false },
        { QStringLiteral("a_b-c+d=e'f\"g<h>?/\\|"), QStringLiteral("a_b-c+d=e'f\"g<h>?/\\|"), false },
        { QStringLiteral("[]{}()`,;:~!@#$%^&*"), QStringLiteral("[]{}()`,;:~!@#$%^&*"), false },
        { QStringLiteral("password "), QStringLiteral("password"), true },
        { QStringLiteral("secret\u5bc6"), QStringLiteral("secret"), true },
        { QString(23, QLatin1Char('x')), QString(22, QLatin1Char('x')), true },
    };
    const QString refusedText = QStringLiteral("密码只能含字母、数字和英文符号");
    openRegistration();
    const Field fields[] = {
        { m_register, "registerPasswordLineEdit", "registerPasswordError" },
        { m_recovery, "recoveryPasswordLineEdit", "recoveryPasswordError" },
        { m_recovery, "recoveryPassword2LineEdit", "recoveryPassword2Error" },
    };
    // Each field is checked on its own page, shown first so key clicks reach a visible field.
    for (const Field& f : fields) {
        static_cast<LoginScreenV2*>(m_window)->ShowPage(
            f.page == m_register ? LoginScreenV2::PAGE_REGISTER : LoginScreenV2::PAGE_RECOVER_PASSWORD);
        for (const Input& in : inputs) {
            auto* field = child<QLineEdit>(f.page, f.field);
            field->clear();
            // Key events carry Latin-1 only; the last character of a Chinese input arrives as
            // from an input method.
            const QChar last = in.typed.back();
            QTest::keyClicks(field, last.unicode() < 0x80 ? in.typed : in.typed.chopped(1));
            if (last.unicode() >= 0x80) {
                field->insert(QString(last));
            }
            EXPECT_EQ(field->text(), in.kept) << f.field << " " << in.typed.toStdString();
            const QString error = errorText(f.page, f.errorLine);
            if (!in.refused) {
                EXPECT_TRUE(error.isEmpty()) << f.field << " " << in.typed.toStdString();
            } else if (in.typed.size() > 22) {
                EXPECT_EQ(error, QStringLiteral("密码最长22位")) << f.field;
            } else {
                EXPECT_EQ(error, refusedText) << f.field << " " << in.typed.toStdString();
            }
            // The next character the field takes puts the message away.
            if (in.refused && field->text().size() < 22) {
                QTest::keyClicks(field, QStringLiteral("1"));
                EXPECT_TRUE(errorText(f.page, f.errorLine).isEmpty()) << f.field;
            }
        }
    }

    // Recovery sets the new password as typed, and it signs in.
    const QString account = QStringLiteral("dash@example.com");
    // A fresh account with key "1212" so the recovery below can succeed.
    ASSERT_TRUE(Login_DataDriver::instance()->API_User_Register(account,
        QStringLiteral("old-pass"),
        QStringLiteral("old-pass"),
        QStringLiteral("AbCdE"),
        QStringLiteral("1212"),
        QString(),
        QStringLiteral("d")));
    static_cast<LoginScreenV2*>(m_window)->ShowPage(LoginScreenV2::PAGE_RECOVER_PASSWORD);
    type(m_recovery, "recoveryAccountLineEdit", account);
    type(m_recovery, "recoveryTokenLineEdit", QStringLiteral("1212"));
    type(m_recovery, "recoveryPasswordLineEdit", QStringLiteral("alice-new1"));
    type(m_recovery, "recoveryPassword2LineEdit", QStringLiteral("alice-new1"));
    click(m_recovery, "recoverySubmitButton");
    ASSERT_TRUE(child<QWidget>(m_recovery, "successView")->isVisible());
    // The body shows the dashed password went out unchanged, and signing in with it proves the
    // service stored it.
    EXPECT_EQ(decoded(lastBody(QStringLiteral("/user/findpw")), "pwd1"), QStringLiteral("alice-new1"));
    EXPECT_TRUE(Login_DataDriver::instance()->DoLogin(account, QStringLiteral("alice-new1")));
}
