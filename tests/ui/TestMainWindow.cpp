/*
 * Checks the main window as a whole against the process-wide UiDriverManager hub: its geometry and
 * flags, the widgets it registers, tab switching, tray behaviour and balloons, dragging, the
 * version check, the kicked notice and the avatar menu. The fake screen area, recording tray host
 * and recording notifier are fixture members declared before the window, so they exist before
 * SetUp builds it and are destroyed after it. SetUp loads widget resources, initialises the hub,
 * clears the login flag and calls Init on a fresh window. TearDown destroys the window first and
 * clears the flag again, so each test starts logged out.
 */
#include <gtest/gtest.h>

#include <memory>

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include "FakeScreenArea.h"
#include "MarkupProbe.h"
#include "RecordingDesktopNotifier.h"
#include "RecordingTrayHost.h"
#include "ScriptedHttpServer.h"

#include "C_System_Menu.h"
#include "Clickable_QLabel.h"
#include "My_button.h"
#include "WidgetResources.h"

#include "Login_DataDriver.h"
#include "ServiceRoots.h"

#include "BottomBar.h"
#include "MainMiddle.h"
#include "MainWindow.h"
#include "MainWindowTray.h"
#include "MyButtonOnTopBar.h"
#include "TopBar.h"
#include "UiDriverManager.h"
#include "UiDriverManagerFakes.h"
#include "UserAvatarMenu.h"

namespace {

// Available area the window centres on: for a 930x690 window, x = 0 + (1600 - 930) / 2 = 335 and y
// = 40 + (860 - 690) / 2 = 125, the geometry expected below.
const QRect SCREEN(0, 40, 1600, 860);

// A main window built as start-up builds it, on the process-wide hub after its Init, with a
// screen area and a tray host of the test's own. Nobody is logged in unless a test says so.
class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitWidgetResources();
        // The hub is initialised before the window exists, so the window's Init finds it ready to
        // take the registrations checked in the registration test.
        m_hub = UiTest::InitialisedHub();
        // Cleared before the window is built, since tests such as the tray-click one depend on
        // nobody being logged in at first.
        Login_DataDriver::instance()->SetLoggedIn(false);
        m_window = std::make_unique<MainWindow>();
        m_window->Init();
    }

    void TearDown() override
    {
        // The window goes first so the hub forgets it while the fixture's fakes still exist.
        m_window.reset();
        Login_DataDriver::instance()->SetLoggedIn(false);
    }

    MyButtonOnTopBar* tab(const char* name) const
    {
        // Returns null when no tab has that name; callers check for it.
        return m_window->findChild<MyButtonOnTopBar*>(QString::fromLatin1(name));
    }

    FakeScreenArea m_screen { SCREEN };
    RecordingTrayHost m_tray;
    RecordingDesktopNotifier m_notifier;
    UiDriverManager* m_hub = nullptr;
    std::unique_ptr<MainWindow> m_window;
};

} // namespace

TEST_F(MainWindowTest, IsAHiddenFramelessWindowCentredOnTheAvailableArea)
{
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_EQ(m_window->size(), QSize(930, 690));
    // Equal minimum and maximum sizes pin the window at 930x690.
    EXPECT_EQ(m_window->minimumSize(), m_window->maximumSize());
    EXPECT_EQ(m_window->geometry(), QRect(335, 125, 930, 690));
    EXPECT_TRUE(m_window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(m_window->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(m_window->windowTitle(), QStringLiteral("Tavrin打印"));
    // The tray icon is already shown after Init even though the window is hidden.
    EXPECT_TRUE(m_window->Tray()->IsIconVisible());
}

TEST_F(MainWindowTest, RegistersItselfAndEveryPartWithTheHub)
{
    EXPECT_EQ(m_hub->MainWindow(), m_window.get());
    EXPECT_EQ(m_hub->RegisteredUi(UiDriverManager::UI_TOP_BAR), m_window->GetTopBar());
    EXPECT_EQ(m_hub->RegisteredUi(UiDriverManager::UI_BOTTOM_BAR), m_window->GetBottomBar());
    EXPECT_EQ(m_hub->RegisteredUi(UiDriverManager::UI_PAGE_AREA), m_window->GetMiddle());
    for (int code : { UiDriverManager::UI_STAGE_CONTAINER,
             UiDriverManager::UI_ACTION_NOTICE,
             UiDriverManager::UI_LOADING_OVERLAY,
             UiDriverManager::UI_PAGE_INDEX,
             UiDriverManager::UI_PAGE_SEARCH_PRINTER,
             UiDriverManager::UI_PAGE_SHARE_PRINTER,
             UiDriverManager::UI_PAGE_USER_COMMUNITY }) {
        QWidget* registered = m_hub->RegisteredUi(code);
        ASSERT_NE(registered, nullptr) << code;
        // Each part must lie inside this window, not merely be registered.
        EXPECT_TRUE(m_window->isAncestorOf(registered)) << code;
    }
    // A window that goes away is forgotten by the hub.
    m_window.reset();
    EXPECT_EQ(m_hub->MainWindow(), nullptr);
}

TEST_F(MainWindowTest, ATabClickSelectsItsTabAndShowsItsPageOnly)
{
    // The search and share pages are local pages; the index and community pages would ask
    // the print service.
    const QList<QPair<const char*, int>> clicks = {
        { "searchPrinterTabButton", UiDriverManager::UI_PAGE_SEARCH_PRINTER },
        { "sharePrinterTabButton", UiDriverManager::UI_PAGE_SHARE_PRINTER },
        { "searchPrinterTabButton", UiDriverManager::UI_PAGE_SEARCH_PRINTER },
    };
    // Shown first, because isVisible of a page can only be true while its window is shown.
    m_window->show();
    // Search is clicked again after share, so returning to an earlier page is covered too.
    for (const auto& click : clicks) {
        MyButtonOnTopBar* button = tab(click.first);
        ASSERT_NE(button, nullptr) << click.first;
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(m_hub->CurrentPage(), click.second);
        const QMap<int, QWidget*> pages = m_hub->PageMap();
        for (auto it = pages.cbegin(); it != pages.cend(); ++it) {
            // In the hub's page map, only the clicked page may be visible and only its tab
            // selected.
            EXPECT_EQ(it.value()->isVisible(), it.key() == click.second) << click.first << " page " << it.key();
            EXPECT_EQ(m_window->GetTopBar()->Tab(it.key())->IsSelected(), it.key() == click.second);
        }
    }
    // The selected tab takes no click: the page stays.
    QSignalSpy spy(tab("searchPrinterTabButton"), &MyButtonOnTopBar::Iclicked);
    QTest::mouseClick(tab("searchPrinterTabButton"), Qt::LeftButton);
    // No Iclicked emission means the click on the selected tab is dropped before it can switch
    // pages.
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(MainWindowTest, SigningInSelectsTheIndexTabTogetherWithItsPage)
{
    // The user centre was chosen before the last logout.
    m_window->show();
    QTest::mouseClick(tab("userCommunityTabButton"), Qt::LeftButton);
    ASSERT_TRUE(m_window->GetTopBar()->Tab(UiDriverManager::UI_PAGE_USER_COMMUNITY)->IsSelected());

    m_hub->slot_call_login_after_succ();
    // Stops the refresh loop and the chat login the login road started.
    m_hub->Logout(1);
    // The checks run after Logout(1), which must leave the index selection made by the login path
    // in place.
    EXPECT_EQ(m_hub->CurrentPage(), UiDriverManager::UI_PAGE_INDEX);
    const QMap<int, QWidget*> pages = m_hub->PageMap();
    for (auto it = pages.cbegin(); it != pages.cend(); ++it) {
        const bool index = it.key() == UiDriverManager::UI_PAGE_INDEX;
        EXPECT_EQ(m_window->GetTopBar()->Tab(it.key())->IsSelected(), index) << it.key();
        EXPECT_EQ(it.value()->isVisible(), index) << it.key();
    }
}

TEST_F(MainWindowTest, TheCheckForANewVersionLinkAsksTheServiceAndTellsTheAnswer)
{
    ScriptedHttpServer service;
    ASSERT_TRUE(service.start());
    // All four roots are saved; only the web root is pointed at the scripted server.
    const ServiceRoots::Roots saved {
        ServiceRoots::WebUrl(), ServiceRoots::LoginUrl(), ServiceRoots::UserApiUrl(), ServiceRoots::RegisterApiUrl()
    };
    ServiceRoots::SetRoots({ service.baseUrl().toStdString(), saved.login, saved.userApi, saved.registerApi });
    // One reply is queued for the single request the click should send.
    service.enqueue(ScriptedHttpServer::Reply::json(R"({"status":200,"pub":{"ver":"1.0"}})"));
    m_window->show();

    auto* link = m_window->findChild<Clickable_QLabel*>(QStringLiteral("checkVersionLabel"));
    ASSERT_NE(link, nullptr);
    QTest::mouseClick(link, Qt::LeftButton);
    // Roots go back right after the click, before any ASSERT could end the test and leave them on
    // the local server.
    ServiceRoots::SetRoots(saved);
    // The request and the notice are expected to be done once mouseClick returns; nothing is
    // awaited.
    EXPECT_EQ(service.requests().size(), 1);
    QWidget* toast = m_hub->RegisteredUi(UiDriverManager::UI_ACTION_NOTICE);
    ASSERT_NE(toast, nullptr);
    EXPECT_TRUE(toast->isVisible());
    auto* text = toast->findChild<QLabel*>(QStringLiteral("noticeTextLabel"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("您已经是最新版本！"));
}

TEST_F(MainWindowTest, ClosingHidesToTheTrayOrMinimisesWithoutOne)
{
    struct Case
    {
        bool trayAvailable;
        bool visibleAfter;
        bool minimisedAfter;
    };
    // With a tray the close hides the window; without one it stays visible but minimised.
    for (const Case& c : { Case { true, false, false }, Case { false, true, true } }) {
        m_tray.setAvailable(c.trayAvailable);
        // showNormal undoes the previous case's hidden or minimised state, and the exposure wait
        // lets the click reach a mapped window.
        m_window->showNormal();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        auto* close = m_window->findChild<QWidget*>(QStringLiteral("closeButton"));
        ASSERT_NE(close, nullptr);
        QTest::mouseClick(close, Qt::LeftButton);
        EXPECT_EQ(m_window->isVisible(), c.visibleAfter) << c.trayAvailable;
        EXPECT_EQ(m_window->isMinimized(), c.minimisedAfter) << c.trayAvailable;
    }
}

TEST_F(MainWindowTest, QuitFromTheTrayMenuEndsTheEventLoop)
{
    m_window->show();
    QAction* quit = m_window->Tray()->QuitAction();
    ASSERT_TRUE(m_window->Tray()->Menu()->actions().contains(quit));
    EXPECT_EQ(quit->text(), QStringLiteral("退出 (&Q)"));

    // A real quit marks the GUI thread as quitting and would end every later wait of this
    // test binary, so the quit itself is recorded.
    static int quits = 0;
    // A static counter lets a capture-free lambda count the calls; it is reset because the static
    // outlives each run.
    quits = 0;
    MainWindow::SetQuitFunction([] { ++quits; });
    quit->trigger();
    // Cleared right after the trigger so the recorded quit does not reach later tests.
    MainWindow::SetQuitFunction(nullptr);
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_FALSE(m_window->Tray()->IsIconVisible());
}

TEST_F(MainWindowTest, BalloonsFromTheHubShowForTheirTypeOnly)
{
    struct Case
    {
        int type;
        int msecs; // 0: no balloon
    };
    // Type 1 shows for 5000 ms, type 2 for 2000 ms, type 3 not at all.
    for (const Case& c : { Case { 1, 5000 }, Case { 2, 2000 }, Case { 3, 0 } }) {
        const int before = m_tray.balloons().size();
        emit m_hub->signal_ShowMessageToTrayIconBubble(
            c.type, QStringLiteral("标题"), QStringLiteral("内容"), QString());
        // The hub's connection is queued: one pass of the event loop delivers it.
        if (c.msecs == 0) {
            QCoreApplication::processEvents();
            EXPECT_EQ(m_tray.balloons().size(), before) << c.type;
            // A skipped type must not reach the desktop notifier either.
            EXPECT_TRUE(m_notifier.notices().isEmpty()) << c.type;
            continue;
        }
        // Waits up to 5000 ms for the queued delivery; the count must grow by exactly one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_tray.balloons().size() == before + 1; }, 5000)) << c.type;
        const QList<RecordingTrayHost::Balloon> balloons = m_tray.balloons();
        EXPECT_EQ(balloons.last().title, QStringLiteral("标题"));
        EXPECT_EQ(balloons.last().message, QStringLiteral("内容"));
        EXPECT_EQ(balloons.last().kind, QSystemTrayIcon::Information);
        EXPECT_EQ(balloons.last().msecs, c.msecs);
    }
    // A balloon may quote a peer or a document: it shows as plain text.
    const int before = m_tray.balloons().size();
    // The message mixes an escape sequence, a bell, a newline and a right-to-left override with
    // text; the expected result keeps only the printable characters, with one space before "txt".
    emit m_hub->signal_ShowMessageToTrayIconBubble(1,
        QStringLiteral("标题"),
        QStringLiteral("卡纸\x1b[2J\x07\n") + QChar(0x202e) + QStringLiteral("txt"),
        QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_tray.balloons().size() == before + 1; }, 5000));
    EXPECT_EQ(m_tray.balloons().last().message, QStringLiteral("卡纸[2J txt"));
}

TEST_F(MainWindowTest, TrayClickShowsTheWindowOnlyWhenLoggedInAndOnlyForASingleClick)
{
    m_window->iconActivated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(m_window->isVisible()) << "nobody is logged in: the login road decides";

    Login_DataDriver::instance()->SetLoggedIn(true);
    // Only Trigger, the single click, shows the window; even logged in, double, context and middle
    // clicks leave it hidden.
    for (auto reason : { QSystemTrayIcon::DoubleClick, QSystemTrayIcon::Context, QSystemTrayIcon::MiddleClick }) {
        m_window->iconActivated(reason);
        EXPECT_FALSE(m_window->isVisible()) << reason;
    }
    m_window->iconActivated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(m_window->isVisible());

    // A window found far off the screen comes back to the centre.
    m_window->move(-1000, 100);
    m_window->iconActivated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(m_window->geometry(), QRect(335, 125, 930, 690));
    EXPECT_TRUE(m_window->isVisible());
}

TEST_F(MainWindowTest, ConnectionStripFollowsTheChatState)
{
    auto* strip = m_window->findChild<Clickable_QLabel*>(QStringLiteral("connectionErrorLabel"));
    ASSERT_NE(strip, nullptr);
    m_window->show();
    // State 1 shows the strip with its message; state 0 hides it.
    m_hub->Slot_NetConnectionStateNotify(1);
    EXPECT_TRUE(strip->isVisible());
    EXPECT_EQ(strip->text(), QStringLiteral("！通讯中断,请重新登录!"));
    m_hub->Slot_NetConnectionStateNotify(0);
    EXPECT_FALSE(strip->isVisible());
}

TEST_F(MainWindowTest, DraggingTheTopBarMovesTheWindowButNeverAboveTheScreen)
{
    m_window->show();
    TopBar* bar = m_window->GetTopBar();
    const QPoint start = m_window->pos();
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(400, 40));
    // The move's global point is 30 px right and 200 px up from the press point.
    QMouseEvent move(QEvent::MouseMove,
        QPointF(400, 40),
        QPointF(bar->mapToGlobal(QPoint(400, 40)) + QPoint(30, -200)),
        Qt::LeftButton,
        Qt::LeftButton,
        Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &move);
    // During the drag the window follows the whole offset, even above the screen: y goes from 125
    // to -75.
    EXPECT_EQ(m_window->pos(), start + QPoint(30, -200));
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(400, 40));
    // On release y is clamped to 0 while the 30 px x shift is kept.
    EXPECT_EQ(m_window->pos(), QPoint(start.x() + 30, 0));

    // Maximised, the window does not move.
    m_window->switch_normal_max_size();
    const QPoint maximised = m_window->pos();
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(400, 40));
    // The same move event is sent again; the position must not change.
    QCoreApplication::sendEvent(bar, &move);
    EXPECT_EQ(m_window->pos(), maximised);
}

TEST_F(MainWindowTest, TheKickedNoticeComesUpWithTheWindowAndLeadsToTheLoginWindow)
{
    QWidget* loginWindow = nullptr;
    // The creator builds a bare QWidget and registers it under the login-window code, so the test
    // can see when the kicked path opens the login window.
    m_hub->SetWindowCreator(UiDriverManager::UI_LOGIN_WINDOW, [&loginWindow] {
        loginWindow = new QWidget();
        UiDriverManager::instance()->RegisterUi(loginWindow, UiDriverManager::UI_LOGIN_WINDOW);
        return loginWindow;
    });
    QWidget* stage = m_hub->RegisteredUi(UiDriverManager::UI_STAGE_CONTAINER);
    ASSERT_NE(stage, nullptr);

    // The window sits in the tray when the service ends the login.
    m_hub->Slot_ShowFormOnStageLevelByKeyName(QStringLiteral("FormUserKickedLogout"), QString());
    // The form may arrive through the event loop, so the wait allows it up to 5000 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_window->isVisible(); }, 5000));
    EXPECT_TRUE(stage->isVisible());
    auto* confirm = m_window->findChild<QWidget*>(QStringLiteral("kickedConfirmButton"));
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(confirm->isVisible());

    // Confirming hides the main window and the stage, and opens the login window through the
    // creator.
    QTest::mouseClick(confirm, Qt::LeftButton);
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_FALSE(stage->isVisibleTo(m_window.get()));
    ASSERT_NE(loginWindow, nullptr);
    EXPECT_TRUE(loginWindow->isVisible());
    loginWindow->hide();

    // A notice left unanswered while the login window takes over (a tray click) does not
    // cover the window after the next login.
    m_hub->Slot_ShowFormOnStageLevelByKeyName(QStringLiteral("FormUserKickedLogout"), QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return stage->isVisible(); }, 5000));
    // Logged out, a tray click opens the login window instead of the main window.
    m_window->iconActivated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(loginWindow->isVisible());
    EXPECT_FALSE(m_window->isVisible());
    Login_DataDriver::instance()->SetLoggedIn(true);
    m_window->iconActivated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_FALSE(stage->isVisibleTo(m_window.get()));

    // The creator captures a local variable by reference, so it is cleared before that variable
    // goes out of scope.
    m_hub->SetWindowCreator(UiDriverManager::UI_LOGIN_WINDOW, {});
    delete loginWindow;
}

TEST_F(MainWindowTest, TheAvatarMenuShowsTheUserAndItsLogoutAlwaysReturnsToTheLoginWindow)
{
    UserAvatarMenu* menu = m_window->GetTopBar()->AvatarMenu();
    EXPECT_EQ(menu->NameLabel()->text(), QStringLiteral("用户名"));
    // With no user set, the drop-down takes no clicks.
    EXPECT_FALSE(menu->DropDownButton()->IsClickable());

    const QString nick = QStringLiteral("很长很长很长很长很长很长很长很长很长很长很长的昵称");
    menu->SetUserInfo(nick.toStdString(), std::string());
    EXPECT_EQ(menu->NameLabel()->toolTip(), nick);
    EXPECT_NE(menu->NameLabel()->text(), nick);
    // A long nickname is shortened in the label; its first five shown characters match the start
    // of the nickname.
    EXPECT_TRUE(nick.startsWith(menu->NameLabel()->text().left(5)));
    EXPECT_TRUE(menu->DropDownButton()->IsClickable());

    // A nickname is the service's text: markup in it draws nothing, here or in the tool tip.
    const MarkupProbe probe;
    const QString folder = QDir::currentPath();
    // The working folder is changed only around the drawing check and restored before any
    // assertion.
    ASSERT_TRUE(QDir::setCurrent(probe.folder()));
    menu->SetUserInfo(MarkupProbe::shortText().toStdString(), std::string());
    // A fixed size gives the label room to draw whatever its text might draw.
    menu->NameLabel()->setFixedSize(200, 60);
    const bool drawn = MarkupProbe::DrawsPicture(menu->NameLabel());
    QDir::setCurrent(folder);
    EXPECT_FALSE(drawn);
    EXPECT_EQ(menu->NameLabel()->text(), MarkupProbe::shortText());
    menu->SetUserInfo(probe.text().toStdString(), std::string());
    // The probe text must read the same in the label's tool tip and in the menu's own tool tip.
    EXPECT_EQ(MarkupProbe::ShownToolTip(menu->NameLabel()->toolTip()), probe.text());
    EXPECT_EQ(MarkupProbe::ShownToolTip(menu->toolTip()), probe.text());
    menu->SetUserInfo(nick.toStdString(), std::string());

    // The menu reports 1; the logout still runs as mode 0, which takes the main window away.
    Login_DataDriver::instance()->SetLoggedIn(true);
    m_window->show();
    QSignalSpy logouts(m_hub, &UiDriverManager::signal_LogOut);
    emit menu->Menu()->signal_menu_button_click(1);
    // Exactly one signal_LogOut, after which the menu shows its no-user state again.
    EXPECT_EQ(logouts.count(), 1);
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_EQ(menu->NameLabel()->text(), QStringLiteral("用户名"));
    EXPECT_FALSE(menu->DropDownButton()->IsClickable());
}
