#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <json/json.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QTest>

#include "FakeHeldPrintJobs.h"
#include "FakePrintSetupProbe.h"
#include "FakePrinterCatalog.h"
#include "FreshProcess.h"
#include "RecordingProcessLauncher.h"
#include "RecordingSoundPlayer.h"
#include "RecordingSpooler.h"
#include "ScriptedHttpServer.h"
#include "SpoolFileBuilder.h"

#include "DevMode.h"
#include "EmfSpool.h"
#include "InstallerReport.h"
#include "ProcessLauncher.h"

#include "JsonReader.h"
#include "Twins_Process_Caller.h"

#include "AllDataDriverManager.h"
#include "DataReloadRelay.h"
#include "LocalPrinter_DataDriver.h"
#include "LocalStoreDataDriver.h"
#include "Login_DataDriver.h"
#include "ServiceRoots.h"

#include "Chat_DataDriver.h"
#include "Chat_GoalKeeper.h"
#include "HeldJobRelease.h"
#include "VirtualPrinterJob.h"
#include "PrintRequestActionDataDriver.h"
#include "SplPrintHandler.h"

#include "UiLoadingMask.h"

#include "UI_ActionMsgNotice.h"

#include "BottomBar.h"

#include "UiDriverManagerFakes.h"
#include "TestEntry.h"

namespace {

constexpr int WAIT_MS = 5000;

const QString CONNECTION_LOST = QStringLiteral("通讯中断,请重新登录!");
const QString PRINT_STARTING = QStringLiteral("传输打印数据中，并准备开始打印...");

bool waitFor(const std::function<bool()>& pred)
{
    return QTest::qWaitFor(pred, WAIT_MS);
}

void runOnWorker(const std::function<void()>& work)
{
    std::thread worker(work);
    worker.join();
}

LocalStoreDataDriver* store()
{
    UiTest::InitialisedHub(); // binds the store to the test home's data folder
    return LocalStoreDataDriver::instance();
}

// The process-wide hub with a fresh main window; the window unregisters itself (the hub holds
// it weakly) when the test ends.
class InitialisedHubTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_hub = UiTest::InitialisedHub();
        m_main = std::make_unique<FakeMainWindow>();
        m_hub->SetMainWindow(m_main.get());
    }

    void TearDown() override { m_hub->SetMainWindow(nullptr); }

    // Posts a marker balloon and waits for it, so every balloon posted before it has arrived.
    // Returns the texts that arrived before the marker.
    QStringList balloonsBeforeMarker()
    {
        const QString marker = QStringLiteral("marker");
        UiDriverManager::ShowTrayBubbleMessage(marker, false);
        EXPECT_TRUE(waitFor([&] { return !m_main->balloons.isEmpty() && m_main->balloons.last().msg == marker; }));
        QStringList texts;
        for (int i = 0; i + 1 < m_main->balloons.size(); ++i) {
            texts << m_main->balloons.at(i).msg;
        }
        m_main->balloons.clear();
        return texts;
    }

    UiDriverManager* m_hub = nullptr;
    std::unique_ptr<FakeMainWindow> m_main;
};

} // namespace

// ---- registry and page switching --------------------------------------------------------

TEST(UiDriverManagerRegistry, StoresTheListedCodesAndIgnoresTheRest)
{
    TestHub hub;
    const int stored[] = { 1, 2, 3, 4, 300, 301, 302, 303, 403, 404, 99999 };
    std::vector<std::unique_ptr<QWidget>> widgets;
    for (int code : stored) {
        widgets.push_back(std::make_unique<QWidget>());
        hub.RegisterUi(widgets.back().get(), code);
    }
    for (size_t i = 0; i < widgets.size(); ++i) {
        EXPECT_EQ(hub.RegisteredUi(stored[i]), widgets[i].get()) << stored[i];
    }
    EXPECT_EQ(hub.PageMap().keys(), (QList<int> { 300, 301, 302, 303 }));

    // Unlisted codes, and a non-widget under a widget code, change nothing.
    QWidget stray;
    QObject notAWidget;
    for (int code : { 9, 401, 500, 0, -1, 100000 }) {
        hub.RegisterUi(&stray, code);
    }
    hub.RegisterUi(&notAWidget, 1);
    hub.RegisterUi(nullptr, 2);
    for (size_t i = 0; i < widgets.size(); ++i) {
        EXPECT_EQ(hub.RegisteredUi(stored[i]), widgets[i].get()) << stored[i];
    }
    EXPECT_EQ(hub.RegisteredUi(9), nullptr);
    EXPECT_EQ(hub.RegisteredUi(401), nullptr);
    EXPECT_EQ(hub.RegisteredCommonDataDriver(), nullptr);
    EXPECT_EQ(hub.PageMap().size(), 4);
}

TEST(UiDriverManagerRegistry, RegisteringAPageAgainReplacesPointerAndPageEntry)
{
    TestHub hub;
    QWidget first;
    QWidget second;
    hub.RegisterUi(&first, 300);
    hub.RegisterUi(&second, 300);
    EXPECT_EQ(hub.RegisteredUi(300), &second);
    EXPECT_EQ(hub.PageMap().value(300), &second);
    EXPECT_EQ(hub.PageMap().size(), 1);
}

class UiDriverManagerPages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int code : { 300, 301, 302, 303 }) {
            auto* page = new FakePage(&m_area);
            m_pages.insert(code, page);
            m_hub.RegisterUi(page, code);
        }
    }

    QList<int> visiblePages() const
    {
        QList<int> visible;
        for (auto it = m_pages.cbegin(); it != m_pages.cend(); ++it) {
            if (!it.value()->isHidden()) {
                visible << it.key();
            }
        }
        return visible;
    }

    int reloads() const
    {
        int total = 0;
        for (FakePage* page : m_pages) {
            total += page->reloads;
        }
        return total;
    }

    TestHub m_hub;
    QWidget m_area;
    QMap<int, FakePage*> m_pages;
};

TEST_F(UiDriverManagerPages, SwitchPageShowsOnlyThatPageAndAnUnknownCodeHidesAll)
{
    m_hub.SwitchPage(301);
    EXPECT_EQ(visiblePages(), QList<int> { 301 });
    m_hub.SwitchPage(500);
    EXPECT_TRUE(visiblePages().isEmpty());
    m_hub.SwitchPage(303);
    EXPECT_EQ(visiblePages(), QList<int> { 303 });
}

TEST_F(UiDriverManagerPages, TabSwitchReloadsTheChosenPageOnly)
{
    m_hub.Slot_TopBar_TabNavigation_Switch(302);
    EXPECT_EQ(m_hub.CurrentPage(), 302);
    EXPECT_EQ(m_pages.value(302)->reloads, 1);
    EXPECT_EQ(reloads(), 1);
    EXPECT_EQ(visiblePages(), QList<int> { 302 });

    m_hub.Slot_TopBar_TabNavigation_Switch(500);
    EXPECT_EQ(m_hub.CurrentPage(), 500);
    EXPECT_EQ(reloads(), 1);
    EXPECT_TRUE(visiblePages().isEmpty());
}

TEST(UiDriverManagerPagesMissing, TabSwitchWithoutPagesOrWithAPlainWidgetOnlyStoresTheCode)
{
    TestHub hub;
    hub.Slot_TopBar_TabNavigation_Switch(300);
    EXPECT_EQ(hub.CurrentPage(), 300);

    QWidget plain; // a page without the reload interface is switched, not reloaded
    hub.RegisterUi(&plain, 303);
    hub.Slot_TopBar_TabNavigation_Switch(303);
    EXPECT_FALSE(plain.isHidden());
}

// ---- window commands, notices, bottom strip ------------------------------------------------

TEST(UiDriverManagerTargets, EveryCommandIsSafeWithoutItsTarget)
{
    TestHub hub;
    hub.WindowShowSmall();
    hub.WindowCloseHide();
    hub.Qclose();
    hub.slot_ShowMessageToTrayIconBubble(1, QStringLiteral("t"), QStringLiteral("m"), QString());
    hub.Slot_switch_normal_max_size();
    hub.ShowMainWindow();
    hub.ActivateMainWindow(true);
    hub.MainWindowMousePress(nullptr);
    hub.MainWindowMouseMove(nullptr);
    hub.MainWindowMouseRelease(nullptr);
    hub.Slot_api_start_loading();
    hub.Slot_api_close_loading();
    hub.Slot_show_msg_notice(QStringLiteral("x"));
    hub.Slot_show_msg_notice_pic_for_scene(QStringLiteral("x"));
    hub.Slot_hide_msg_notice();
    hub.Slot_show_bottom_error(false, 1);
    hub.Slot_NetConnectionStateNotify(1);
    hub.ShowLoginWindow();
    hub.ShowLoginWindowAfterLogout();
    hub.Slot_user_setting_box_show();
    hub.Slot_user_pop_choose_printer();
    hub.Slot_timer_monitor_drag_start();
    hub.DragMonitorTick();
    EXPECT_FALSE(hub.IsCursorOutsideMainWindow());
    EXPECT_EQ(hub.MainWindowGlobalPos(), QPoint());
    EXPECT_EQ(hub.AppSettings(), nullptr);
}

TEST(UiDriverManagerTargets, WindowCommandsReachTheMainWindow)
{
    TestHub hub;
    FakeMainWindow main;
    hub.SetMainWindow(&main);

    hub.WindowCloseHide();
    hub.Qclose();
    hub.Slot_switch_normal_mini_mode();
    EXPECT_TRUE(hub.IsMiniMode());
    hub.Slot_switch_normal_max_size();
    EXPECT_FALSE(hub.IsMiniMode());
    hub.MainWindowMousePress(nullptr);
    hub.MainWindowMouseMove(nullptr);
    hub.MainWindowMouseRelease(nullptr);
    hub.slot_ShowMessageToTrayIconBubble(2, QStringLiteral("t"), QStringLiteral("m"), QStringLiteral("o"));
    hub.ShowMainWindow();

    EXPECT_EQ(main.calls,
        (QStringList { QStringLiteral("McloseHide"),
            QStringLiteral("Qclose"),
            QStringLiteral("switch_normal_max_size"),
            QStringLiteral("DragStart"),
            QStringLiteral("DragMove"),
            QStringLiteral("DragDone") }));
    ASSERT_EQ(main.balloons.size(), 1);
    EXPECT_EQ(main.balloons.first().type, 2);
    EXPECT_EQ(main.balloons.first().other, QStringLiteral("o"));
    EXPECT_EQ(main.activations, QList<QSystemTrayIcon::ActivationReason> { QSystemTrayIcon::Trigger });
}

TEST(UiDriverManagerTargets, BottomStripFollowsErrorsAndConnectionStates)
{
    const ConnectionErrorCall hide { false, 0, QString() };
    const ConnectionErrorCall show { true, 1, CONNECTION_LOST };
    struct Case
    {
        const char* name;
        std::function<void(UiDriverManager&)> act;
        QList<ConnectionErrorCall> expected;
    };
    const Case cases[] = {
        { "error off, type 1: hide then show",
            [](UiDriverManager& h) { h.Slot_show_bottom_error(false, 1); },
            { hide, show } },
        { "error off, type 0: hide", [](UiDriverManager& h) { h.Slot_show_bottom_error(false, 0); }, { hide } },
        { "error on, type 1: show", [](UiDriverManager& h) { h.Slot_show_bottom_error(true, 1); }, { show } },
        { "error on, type 2: nothing", [](UiDriverManager& h) { h.Slot_show_bottom_error(true, 2); }, {} },
        { "connected", [](UiDriverManager& h) { h.Slot_NetConnectionStateNotify(0); }, { hide } },
        { "disconnected", [](UiDriverManager& h) { h.Slot_NetConnectionStateNotify(1); }, { show } },
        { "state 2", [](UiDriverManager& h) { h.Slot_NetConnectionStateNotify(2); }, {} },
        { "state -1", [](UiDriverManager& h) { h.Slot_NetConnectionStateNotify(-1); }, {} },
    };
    for (const Case& c : cases) {
        TestHub hub;
        FakeBottomBar bar;
        hub.RegisterUi(&bar, 2);
        c.act(hub);
        EXPECT_EQ(bar.calls, c.expected) << c.name;
    }
}

TEST(UiDriverManagerTargets, NoticesSetTheIconAndOffset)
{
    TestHub hub;
    FakeActionNotice notice;
    hub.RegisterUi(&notice, 403);

    hub.Slot_show_msg_notice(QStringLiteral("ok"));
    hub.Slot_show_msg_notice_for_mat(QStringLiteral("bad"), false);
    hub.Slot_show_msg_notice_pic_for_mat(QStringLiteral("matLimite"));
    hub.Slot_show_msg_notice_pic_for_scene(QStringLiteral("matLimite"));

    EXPECT_EQ(notice.calls,
        (QStringList { QStringLiteral("icon::images/Rizovi/notice/ic_notice.png"),
            QStringLiteral("text:ok@0"),
            QStringLiteral("icon::images/Rizovi/notice/ic_notice_error.png"),
            QStringLiteral("text:bad@220"),
            QStringLiteral("pic:matLimite@220"),
            QStringLiteral("pic:sceneLimite@0") }));

    notice.show();
    hub.Slot_hide_msg_notice();
    EXPECT_TRUE(notice.isHidden());
}

TEST(UiDriverManagerTargets, WindowsOpenedOnFirstNeedAreCreatedOnce)
{
    TestHub hub;
    int loginsCreated = 0;
    std::unique_ptr<QWidget> login;
    hub.SetWindowCreator(4, [&]() -> QWidget* {
        ++loginsCreated;
        login = std::make_unique<QWidget>();
        hub.RegisterUi(login.get(), 4); // as the login window does from its constructor
        return login.get();
    });
    int settingsCreated = 0;
    std::unique_ptr<FakeSettingsWindow> settings;
    hub.SetWindowCreator(9, [&]() -> QWidget* {
        ++settingsCreated;
        settings = std::make_unique<FakeSettingsWindow>();
        hub.RegisterUi(settings.get(), 9); // ignored: the hub keeps its own pointer
        return settings.get();
    });
    FakeMainWindow main;
    hub.SetMainWindow(&main);

    // After a logout with the main window visible the login window takes its place.
    main.show();
    hub.ShowLoginWindowAfterLogout();
    ASSERT_NE(login, nullptr);
    EXPECT_TRUE(login->isVisible());
    EXPECT_FALSE(main.isVisible());
    // With the main window hidden (the program waits in the tray) it stays hidden.
    hub.ShowLoginWindowAfterLogout();
    EXPECT_FALSE(login->isVisible());
    hub.ShowLoginWindow();
    EXPECT_TRUE(login->isVisible());
    EXPECT_EQ(loginsCreated, 1);

    hub.Slot_user_setting_box_show();
    hub.Slot_mbtn_config();
    EXPECT_EQ(settingsCreated, 1);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->loads, 2);
    EXPECT_TRUE(settings->isVisible());
}

TEST(UiDriverManagerTargets, TopBarUserBringsTheMainWindowOnlyAfterALoginTheUserStarted)
{
    TestHub hub;
    FakeMainWindow main;
    hub.SetMainWindow(&main);
    std::unique_ptr<QWidget> login;
    hub.SetWindowCreator(4, [&]() -> QWidget* {
        login = std::make_unique<QWidget>();
        return login.get();
    });

    // No top bar yet: nothing to tell, and no login window on screen (an automatic start).
    hub.UpdateTopBarUser("nick", "");
    FakeTopBar topBar;
    hub.RegisterUi(&topBar, 1);
    hub.UpdateTopBarUser("昵称(a@b.c)", "http://x/a.png");
    ASSERT_EQ(topBar.users.size(), 1);
    EXPECT_EQ(topBar.users[0].first, std::string("昵称(a@b.c)"));
    EXPECT_EQ(topBar.users[0].second, std::string("http://x/a.png"));
    EXPECT_TRUE(main.activations.isEmpty());

    hub.ShowLoginWindow();
    ASSERT_TRUE(login->isVisible());
    hub.UpdateTopBarUser("nick", "");
    EXPECT_EQ(topBar.users.size(), 2);
    EXPECT_EQ(main.activations, QList<QSystemTrayIcon::ActivationReason>{ QSystemTrayIcon::Trigger });
}

// ---- the process-wide hub after Init --------------------------------------------------------

TEST_F(InitialisedHubTest, InitWiresTheDataLayerWithoutAMainWindow)
{
    EXPECT_NE(m_hub->RegisteredCommonDataDriver(), nullptr);
    EXPECT_NE(m_hub->AppSettings(), nullptr);
    // First start with this data folder: the client id was made.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(UiTest::ClientIdAfterInit()).hasMatch())
        << qPrintable(UiTest::ClientIdAfterInit());
    // The spool folder is emptied and kept.
    EXPECT_TRUE(QFileInfo(UiTest::SpoolFolder()).isDir());
    EXPECT_TRUE(QDir(UiTest::SpoolFolder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

    // The loading overlay registers itself through the hook, and the loading signals reach
    // it queued from any thread.
    QWidget window;
    auto* mask = new UiLoadingMask(&window);
    EXPECT_EQ(m_hub->RegisteredUi(99999), mask);
    window.show();
    runOnWorker([&] { emit m_hub->signal_api_start_loading(); });
    EXPECT_TRUE(waitFor([&] { return mask->isVisible(); }));
    runOnWorker([&] { emit m_hub->signal_api_close_loading(); });
    EXPECT_TRUE(waitFor([&] { return !mask->isVisible(); }));
}

TEST_F(InitialisedHubTest, BalloonFromAWorkerThreadArrivesOnTheGuiThread)
{
    runOnWorker([] { UiDriverManager::ShowTrayBubbleMessage(QStringLiteral("hello"), false); });
    ASSERT_TRUE(waitFor([&] { return !m_main->balloons.isEmpty(); }));
    const BalloonCall balloon = m_main->balloons.first();
    EXPECT_EQ(balloon.type, 1);
    EXPECT_EQ(balloon.title, QStringLiteral("Tavrin打印-"));
    EXPECT_EQ(balloon.msg, QStringLiteral("hello"));
    EXPECT_EQ(balloon.other, QString());
    EXPECT_EQ(balloon.thread, QCoreApplication::instance()->thread());
    m_main->balloons.clear();

    // Suppressed and empty texts post nothing.
    runOnWorker([] {
        UiDriverManager::ShowTrayBubbleMessage(QStringLiteral("quiet"), true);
        UiDriverManager::ShowTrayBubbleMessage(QString(), false);
    });
    EXPECT_TRUE(balloonsBeforeMarker().isEmpty());
}

TEST_F(InitialisedHubTest, WhileSignedOutJobsHeldForTheProgramAreToldOnTheLoginWindowAndInANotice)
{
    // A job the process-wide hub has not told of in an earlier run of this test.
    static int lastJob = 0;
    FakeHeldPrintJobs::State scheduler;
    scheduler.held = { FakeHeldPrintJobs::job(
        ++lastJob, QStringLiteral("Tavrin is not running: start Tavrin and sign in, and the job prints")) };
    FakeHeldPrintJobs jobs(&scheduler);
    platform::setHeldPrintJobs(&jobs);
    FakeLoginWindow login;
    Login_DataDriver* account = Login_DataDriver::instance();
    const bool wasSignedIn = account->IsLoggedIn();
    account->SetLoggedIn(false);
    ASSERT_NE(m_hub->HeldJobs(), nullptr);
    m_hub->HeldJobs()->Check();
    account->SetLoggedIn(wasSignedIn);
    platform::setHeldPrintJobs(nullptr);

    const QString text = HeldJobRelease::WAITING_TEXT.arg(1);
    EXPECT_TRUE(login.calls.contains(QStringLiteral("message:") + text)) << qPrintable(login.calls.join(u'|'));
    EXPECT_EQ(balloonsBeforeMarker(), QStringList { text });
    EXPECT_TRUE(scheduler.released.isEmpty());
}

// A login signs in while a job held for want of a default printer waits for it (no stored
// default, or none in its lists): it is told so, once, as a job printed now would be.
TEST_F(InitialisedHubTest, ASignInWhileHeldJobsWaitForTheDefaultPrinterIsToldSo)
{
    // A job the process-wide hub has not looked at in an earlier run of this test.
    static int lastJob = 100;
    FakeHeldPrintJobs::State scheduler;
    scheduler.held = { FakeHeldPrintJobs::job(++lastJob, virtualprinter::HELD_FOR_PRINTER_MESSAGE) };
    FakeHeldPrintJobs jobs(&scheduler);
    platform::setHeldPrintJobs(&jobs);
    QString storedDefault;
    store()->LoadUserSetting(3000, &storedDefault);
    ASSERT_TRUE(store()->SaveUserSetting(3000, QStringLiteral("{\"printerId\": 0}")));
    Login_DataDriver* account = Login_DataDriver::instance();
    const bool wasSignedIn = account->IsLoggedIn();
    account->SetLoggedIn(true);
    ASSERT_FALSE(PrintRequestActionDataDriver::HasDefaultPrinter());
    ASSERT_NE(m_hub->HeldJobs(), nullptr);
    m_hub->HeldJobs()->ReleaseAfterSignIn();
    m_hub->HeldJobs()->Check();
    account->SetLoggedIn(wasSignedIn);
    store()->SaveUserSetting(3000, storedDefault);
    platform::setHeldPrintJobs(nullptr);

    EXPECT_EQ(balloonsBeforeMarker(), QStringList { PrintRequestActionDataDriver::NO_DEFAULT_PRINTER_WAIT_MESSAGE });
    EXPECT_TRUE(scheduler.released.isEmpty());
}

TEST(UiDriverManagerIntake, PortsTakenAtTheStartAreToldOnceEachWayAndTheirReturnReleasesTheHeldJobs)
{
    // The hub binds the virtual printer's ports at its first Init, once per process, and the
    // hub of the other tests holds them: this one runs in namespaces of its own.
    TAVRIN_TEST_REQUIRE_GATE("TAVRIN_TEST_INTAKE_PORTS",
        "holds the virtual printer's ports before the hub starts; run through ctest's "
        "test_ui_intake_ports")
    if (!InFreshProcess()) {
        return;
    }
    // Another program holds both ports when the program starts.
    QUdpSocket first;
    QUdpSocket second;
    ASSERT_TRUE(first.bind(QHostAddress(QHostAddress::LocalHost), PrintRequestActionDataDriver::PORT));
    ASSERT_TRUE(second.bind(QHostAddress(QHostAddress::LocalHost), PrintRequestActionDataDriver::SECOND_PORT));
    FakeHeldPrintJobs::State scheduler;
    FakeHeldPrintJobs jobs(&scheduler);
    platform::setHeldPrintJobs(&jobs);
    Login_DataDriver::instance()->SetLoggedIn(true);
    UiDriverManager* hub = UiTest::InitialisedHub();
    FakeMainWindow main;
    hub->SetMainWindow(&main);
    FakeActionNotice notice;
    hub->RegisterUi(&notice, 403);
    const QString taken = PrintRequestActionDataDriver::PORTS_TAKEN_MESSAGE.arg(PrintRequestActionDataDriver::PORT)
                              .arg(PrintRequestActionDataDriver::SECOND_PORT);
    const QString free = PrintRequestActionDataDriver::PORTS_FREE_MESSAGE;
    // What was told of the ports: as a desktop notice, and in the window's notice.
    const auto balloons = [&] {
        QStringList texts;
        for (const BalloonCall& balloon : main.balloons) {
            if (balloon.msg == taken || balloon.msg == free) {
                texts << balloon.msg + (balloon.other.isEmpty() ? QString() : QStringLiteral(" (failure)"));
            }
        }
        return texts;
    };
    const auto windowNotices = [&] {
        QStringList texts;
        for (int i = 0; i + 1 < notice.calls.size(); ++i) {
            const QString& call = notice.calls.at(i + 1);
            if (call == QStringLiteral("lasting:%1@0").arg(taken) || call == QStringLiteral("text:%1@0").arg(free)) {
                texts << notice.calls.at(i) + QLatin1Char('|') + call;
            }
        }
        return texts;
    };
    const QString failureIcon = QStringLiteral("icon::images/Rizovi/notice/ic_notice_error.png");
    const QString okIcon = QStringLiteral("icon::images/Rizovi/notice/ic_notice.png");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !balloons().isEmpty(); }, WAIT_MS));

    // A job the virtual printer held meanwhile, for want of the program's ports; the clash is
    // not told again while the program tries them.
    scheduler.held = { FakeHeldPrintJobs::job(
        41, QStringLiteral("Tavrin is not running: start Tavrin and sign in, and the job prints")) };
    QTest::qWait(PrintRequestActionDataDriver::BIND_RETRY_MS + 500);
    EXPECT_EQ(balloons(), QStringList { taken + QStringLiteral(" (failure)") });
    // Told while the main window is hidden: the failure stays on its toast until it is closed.
    EXPECT_EQ(windowNotices(), QStringList { failureIcon + QStringLiteral("|lasting:") + taken + QStringLiteral("@0") });
    EXPECT_TRUE(scheduler.released.isEmpty());

    // The other program ends: the ports are the program's within a few seconds, the held job
    // goes without waiting for the next look of the release, and the end is told once.
    static_assert(PrintRequestActionDataDriver::BIND_RETRY_MS + 3000 < HeldJobRelease::CHECK_INTERVAL_MS,
        "the release must come from the late bind, not from the release's own look");
    first.close();
    second.close();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return scheduler.released == QList<int> { 41 }; }, PrintRequestActionDataDriver::BIND_RETRY_MS + 3000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return balloons().size() == 2; }, WAIT_MS));
    QTest::qWait(PrintRequestActionDataDriver::BIND_RETRY_MS + 500);
    EXPECT_EQ(balloons(), (QStringList { taken + QStringLiteral(" (failure)"), free }));
    EXPECT_EQ(windowNotices(),
        (QStringList { failureIcon + QStringLiteral("|lasting:") + taken + QStringLiteral("@0"),
            okIcon + QStringLiteral("|text:") + free + QStringLiteral("@0") }));
    // The ports-taken notice no longer holds: taken back before the good news.
    const int withdrawn = notice.calls.indexOf(QStringLiteral("withdraw:") + taken);
    EXPECT_NE(withdrawn, -1) << notice.calls.join(';').toStdString();
    EXPECT_LT(withdrawn, notice.calls.indexOf(QStringLiteral("text:%1@0").arg(free)));
    platform::setHeldPrintJobs(nullptr);
    hub->SetMainWindow(nullptr);
}

TEST_F(InitialisedHubTest, ChatCommandOneReadsItsMembersWithTypeChecks)
{
    const char* const commands[] = {
        R"({"cmd":1,"cmdUI":1,"opt":1})",
        R"({"cmd":1,"cmdUI":1,"opt":0})", // empty text: no balloon
        R"({"cmd":1,"cmdUI":2,"opt":1})",
        R"({"cmd":1,"cmdUI":"1","opt":1})", // only JSON integers count
        R"({"cmd":1,"cmdUI":1.0,"opt":1})",
        R"({"cmd":1,"cmdUI":1,"opt":"1"})", // not the print notice: an empty text, no balloon
        R"({"cmd":1,"cmdUI":1,"opt":1.0})",
        R"({"cmd":1,"cmdUI":"one","opt":1})",
        R"({"cmd":1,"cmdUI":[1],"opt":1})",
        R"({"cmd":1,"cmdUI":{"a":1},"opt":1})",
        R"({"cmd":1,"cmdUI":true,"opt":1})",
        R"({"cmd":1,"cmdUI":1.5,"opt":1})",
        R"({"cmd":1,"cmdUI":1,"opt":[1]})",
        R"({"cmd":1,"cmdUI":1,"opt":{"x":1}})",
        R"({"cmd":1,"cmdUI":1,"opt":null})",
        R"({"cmd":1})",
        R"([1,2])",
        R"("text")",
    };
    // Through the chat driver's route, on a thread that is not the GUI thread, as the chat
    // library calls it.
    runOnWorker([&] {
        for (const char* text : commands) {
            Json::Value command;
            JsonReader::Parse(text, &command);
            Chat_DataDriver::instance()->CommandRoutes().Dispatch(1, command);
        }
    });
    EXPECT_EQ(balloonsBeforeMarker(), (QStringList { PRINT_STARTING }));
}

// The host's download start of a job this side sent is one balloon that also says the job no
// longer needs this side, so a second balloon right after it never hides either; a start said
// again tells the start alone.
TEST_F(InitialisedHubTest, AJobsFirstDownloadStartTellsTheStartAndTheHandOverInOneBalloon)
{
    const QString host = QStringLiteral("bob-desk-0002");
    ASSERT_TRUE(PrintRequestActionDataDriver::instance()->RememberSentJob(
        QStringLiteral("job-b"), host, QStringLiteral("a 102")));
    runOnWorker([&] {
        for (int i = 0; i < 2; ++i) {
            Json::Value command;
            JsonReader::Parse(R"({"cmd":1,"cmdUI":1,"opt":1,"uuid":"job-b","from":"bob-desk-0002"})", &command);
            Chat_DataDriver::instance()->CommandRoutes().Dispatch(1, command);
        }
    });
    const QString handedOver
        = PRINT_STARTING + QLatin1Char('\n') + PrintRequestActionDataDriver::JOB_HANDED_OVER_MESSAGE;
    EXPECT_EQ(balloonsBeforeMarker(), (QStringList { handedOver, PRINT_STARTING }));
    PrintRequestActionDataDriver::instance()->ForgetSentJobs();
}

TEST_F(InitialisedHubTest, ChatCommandOneWithAJobResultGoesToThePrintRequestDriver)
{
    const QString host = QStringLiteral("bob-desk-0002");
    PrintRequestActionDataDriver::instance()->RememberSentJob(QStringLiteral("job-a"), host);
    const char* const commands[] = {
        R"({"cmd":1,"cmdUI":2,"opt":3,"uuid":"job-a","reason":"打印机拒绝了打印任务","from":"mallory-desk"})",
        R"({"cmd":1,"cmdUI":2,"opt":3,"uuid":"job-a","reason":"打印机拒绝了打印任务","from":"bob-desk-0002"})",
        R"({"cmd":1,"cmdUI":2,"opt":2,"uuid":"job-a","reason":"","from":"bob-desk-0002"})", // shown once only
        R"({"cmd":1,"cmdUI":3,"opt":2,"uuid":"job-a","from":"bob-desk-0002"})",
    };
    runOnWorker([&] {
        for (const char* text : commands) {
            Json::Value command;
            JsonReader::Parse(text, &command);
            Chat_DataDriver::instance()->CommandRoutes().Dispatch(1, command);
        }
    });
    // The driver's notice passes the hub's queued connection first, so it is awaited itself.
    EXPECT_TRUE(waitFor([&] { return !m_main->balloons.isEmpty(); }));
    EXPECT_EQ(balloonsBeforeMarker(), (QStringList { QStringLiteral("打印失败：打印机拒绝了打印任务") }));
    PrintRequestActionDataDriver::instance()->ForgetSentJobs();
}

TEST_F(InitialisedHubTest, KickedOfflineEndsTheLoginThenAsksTheStageForItsForm)
{
    AllDataDriverManager* scheduler = AllDataDriverManager::instance();
    scheduler->StartLoop();
    Login_DataDriver::instance()->SetLoggedIn(true);
    Chat_GoalKeeper::instance()->StartHeartBeat();

    const auto servicesRunning = [&] {
        return QList<bool> { scheduler->TimerId() != 0,
            Login_DataDriver::instance()->IsLoggedIn(),
            Chat_GoalKeeper::instance()->IsRunning() };
    };
    QStringList events;
    QObject context;
    QObject::connect(m_hub, &UiDriverManager::signal_LogOut, &context, [&] {
        events << QStringLiteral("logout");
        EXPECT_EQ(servicesRunning(), (QList<bool> { true, true, true }));
    });
    QObject::connect(m_hub, &UiDriverManager::Signal_ShowFormOnStageLevelByKeyName, &context, [&] {
        events << QStringLiteral("stage emitted");
        EXPECT_EQ(servicesRunning(), (QList<bool> { false, false, false }));
    });
    // The stage container listens queued.
    QObject::connect(
        m_hub,
        &UiDriverManager::Signal_ShowFormOnStageLevelByKeyName,
        &context,
        [&](const QString& key, const QString& text) { events << QStringLiteral("stage:%1:%2").arg(key, text); },
        Qt::QueuedConnection);

    emit scheduler->signal_data_refreshed_answer_to_ui(802);
    events << QStringLiteral("returned");
    ASSERT_TRUE(waitFor([&] { return events.size() == 4; }));
    EXPECT_EQ(events,
        (QStringList { QStringLiteral("logout"),
            QStringLiteral("stage emitted"),
            QStringLiteral("returned"),
            QStringLiteral("stage:FormUserKickedLogout:") }));
    // Mode 1 leaves the windows as they are.
    EXPECT_FALSE(m_main->isVisible());

    events.clear();
    emit scheduler->signal_data_refreshed_answer_to_ui(2);
    QCoreApplication::processEvents();
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(InitialisedHubTest, TwinMessagesOnlyBringTheMainWindowForward)
{
    Twins_Process_Caller* twins = Twins_Process_Caller::instance();
    emit twins->signalMessageAvailable(QStringLiteral("show cmd from twins call|/external|a|b"));
    emit twins->signalMessageAvailable(QStringLiteral("[{\"cmd\":0}]"));
    emit twins->signalMessageAvailable(QStringLiteral("SHOW CMD FROM TWINS CALL"));
    emit twins->signalMessageAvailable(QStringLiteral("[{\"cmd\":1}]"));
    // Delivered queued: nothing has happened yet.
    EXPECT_TRUE(m_main->activations.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(m_main->activations,
        (QList<QSystemTrayIcon::ActivationReason> { QSystemTrayIcon::Trigger, QSystemTrayIcon::Trigger }));
}

TEST_F(InitialisedHubTest, DataAndChatSignalsReachTheHubFromWorkerThreads)
{
    FakeBottomBar bar;
    m_hub->RegisterUi(&bar, 2);
    QSignalSpy reloads(m_hub, &UiDriverManager::Signal_GenericReloadUIByKeyName);

    runOnWorker([] {
        emit Chat_DataDriver::instance()->signal_ConnectStateChanged(1);
        emit Chat_DataDriver::instance()->signal_ConnectStateChanged(0);
        emit DataReloadRelay::instance()->signalGenericReloadUIByKeyName(
            QStringLiteral("TopBar/Nick"), QStringLiteral("{\"nick\":\"n\"}"));
        emit Login_DataDriver::instance()->signal_show_tray_bubble(QStringLiteral("注册成功"));
        emit PrintRequestActionDataDriver::instance()->signal_show_tray_bubble(QStringLiteral("开始发送打印数据"));
    });

    ASSERT_TRUE(waitFor([&] { return bar.calls.size() == 2 && reloads.size() == 1; }));
    EXPECT_EQ(bar.calls, (QList<ConnectionErrorCall> { { true, 1, CONNECTION_LOST }, { false, 0, QString() } }));
    EXPECT_EQ(bar.calls.first().thread, QCoreApplication::instance()->thread());
    EXPECT_EQ(reloads.first(), (QVariantList { QStringLiteral("TopBar/Nick"), QStringLiteral("{\"nick\":\"n\"}") }));
    EXPECT_EQ(balloonsBeforeMarker(), (QStringList { QStringLiteral("注册成功"), QStringLiteral("开始发送打印数据") }));
}

TEST_F(InitialisedHubTest, PrintRequestTimeOutPlaysTheConnectionFailureSound)
{
    RecordingSoundPlayer player;
    emit PrintRequestActionDataDriver::instance()->signal_connect_fail_sound();
    EXPECT_EQ(player.played(),
        QStringList { QCoreApplication::applicationDirPath() + QStringLiteral("/sound_notice_connect_fail.wav") });
}

TEST_F(InitialisedHubTest, SpoolFolderThatIsALinkIsLeftAlone)
{
    const QString folder = UiTest::SpoolFolder();
    const QString link = folder.left(folder.size() - 1);
    QDir outside(QDir::homePath() + QStringLiteral("/outside"));
    ASSERT_TRUE(outside.mkpath(QStringLiteral(".")));
    QFile keep(outside.filePath(QStringLiteral("keep.txt")));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    ASSERT_TRUE(QDir(link).removeRecursively());
    ASSERT_TRUE(QFile::link(outside.path(), link));

    m_hub->ClearPrinterSpoolFolder();
    EXPECT_TRUE(keep.exists());

    QFile::remove(link);
    QDir().mkpath(folder);
}

// ---- settings, sounds and printer installation ------------------------------------------------

TEST(UiDriverManagerSettings, AutoInstallIsOffOnlyForRowTwoReadingOne)
{
    UiDriverManager* hub = UiTest::InitialisedHub();
    struct Case
    {
        const char* stored; // nullptr: no row
        bool expected;
    };
    const Case cases[]
        = { { nullptr, true }, { "0", true }, { "x", true }, { "", true }, { "2", true }, { "1", false } };
    for (const Case& c : cases) {
        ASSERT_TRUE(store()->ClearTable(QStringLiteral("user_setting")));
        if (c.stored != nullptr) {
            ASSERT_TRUE(hub->SetUserSetting(2, QString::fromUtf8(c.stored)));
        }
        EXPECT_EQ(hub->getAutoInstallPrinter(), c.expected) << (c.stored ? c.stored : "no row");
    }
}

TEST(UiDriverManagerSettings, ClientIdIsMadeOnceAndKept)
{
    UiDriverManager* hub = UiTest::InitialisedHub();
    ASSERT_TRUE(store()->ClearTable(QStringLiteral("user_setting")));
    const QString id = hub->GetClientId();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(id).hasMatch()) << qPrintable(id);
    EXPECT_EQ(hub->GetClientId(), id);
    QString stored;
    EXPECT_TRUE(hub->GetUserSetting(1000, stored));
    EXPECT_EQ(stored, id);
}

TEST(UiDriverManagerSettings, LoginMakesTheClientIdWhenRowIsEmptyAndKeepsIt)
{
    UiTest::InitialisedHub();
    ScriptedHttpServer server;
    ASSERT_TRUE(server.start());
    server.setHandler([](const ScriptedHttpServer::Request&) {
        return ScriptedHttpServer::Reply::json(R"({"status":0,"info":"no"})");
    });
    const ServiceRoots::Roots savedRoots = { ServiceRoots::WebUrl(), ServiceRoots::LoginUrl(),
        ServiceRoots::UserApiUrl(), ServiceRoots::RegisterApiUrl() };
    const std::string base = server.baseUrl().toStdString();
    ServiceRoots::SetRoots({ base, base, base, base });
    ASSERT_TRUE(store()->SaveUserSetting(1000, QString()));

    // Two logins, as after a restart: the chat id (and the login code sent) is the id that
    // the first one stored, not the machine id.
    Login_DataDriver* login = Login_DataDriver::instance();
    QStringList chatIds;
    for (int i = 0; i < 2; ++i) {
        login->DoLogin(QStringLiteral("e@x.com"), QStringLiteral("pw"));
        chatIds << login->GetChatId();
    }
    QString stored;
    EXPECT_TRUE(store()->LoadUserSetting(1000, &stored));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(stored).hasMatch()) << qPrintable(stored);
    EXPECT_EQ(chatIds, QStringList({ stored, stored }));
    const QList<ScriptedHttpServer::Request> requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    for (const ScriptedHttpServer::Request& request : requests) {
        EXPECT_TRUE(request.body.endsWith("&login_code=" + stored.toLatin1())) << request.body.constData();
    }

    login->ResetUser();
    ServiceRoots::SetRoots(savedRoots);
}

TEST(UiDriverManagerSettings, NoticeSoundPlaysOnlyWhenTheUserTurnedItOn)
{
    UiDriverManager* hub = UiTest::InitialisedHub();
    RecordingSoundPlayer player;
    const QString notice = QCoreApplication::applicationDirPath() + QStringLiteral("/sound_notice.wav");
    struct Case
    {
        const char* row; // nullptr: no row 3002
        bool plays;
    };
    const Case cases[] = {
        { nullptr, false },
        { R"({"printer_sound_state":1,"printer_pop_choose":2})", false },
        { R"({"printer_pop_choose":2})", false },
        { R"({"printer_sound_state":2})", true },
        { R"({"printer_sound_state":{"on":2}})", false },
        { R"([2])", false },
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(store()->ClearTable(QStringLiteral("user_setting")));
        if (c.row != nullptr) {
            Json::Value row;
            ASSERT_TRUE(JsonReader::Parse(c.row, &row));
            ASSERT_TRUE(store()->SaveUserSettingJson(3002, row));
        }
        player.clear();
        hub->NoticeSound();
        EXPECT_EQ(player.played(), c.plays ? QStringList { notice } : QStringList {}) << (c.row ? c.row : "no row");
    }

    player.clear();
    hub->NoticePrintConnectFailSound();
    EXPECT_EQ(player.played(),
        QStringList { QCoreApplication::applicationDirPath() + QStringLiteral("/sound_notice_connect_fail.wav") });
}

TEST(UiDriverManagerPrinters, StartUpInstallAddsWhatIsMissing)
{
    UiDriverManager* hub = UiTest::InitialisedHub();
    const QString mono = QStringLiteral("Tavrin网络打印机");
    const QString colour = QStringLiteral("Tavrin网络打印机(彩色)");
    struct Case
    {
        const char* name;
        bool autoInstall;
        QStringList present;
        QStringList installed; // printer names found in the installer's command line
        QStringList defaults;
        // The start that installed the colour printer ended before the monochrome one was made
        // the default.
        bool defaultPending = false;
    };
    const Case cases[] = {
        { "switched off", false, {}, {}, {} },
        { "nothing present", true, {}, { mono }, {} },
        { "monochrome present", true, { mono }, { colour }, { mono } },
        { "both present", true, { mono, colour }, {}, {} },
        { "both present, the default left by a start quit early", true, { mono, colour }, {}, { mono }, true },
    };
    constexpr int ROW_GREY_DEFAULT_PENDING = 4;
    for (const Case& c : cases) {
        FakePrinterCatalog catalog;
        RecordingProcessLauncher launcher;
        for (const QString& name : c.present) {
            catalog.addPrinter(FakePrinterCatalog::printer(name, QStringLiteral("netprinter#TV#driver")));
        }
        ASSERT_TRUE(hub->SetUserSetting(ROW_GREY_DEFAULT_PENDING, QString::number(c.defaultPending ? 1 : 0)));
        hub->threadPrinterInitInstall(c.autoInstall, 0);

        QStringList installed;
        for (const RecordingProcessLauncher::Call& call : launcher.calls()) {
            const QString commandLine = call.arguments.value(0);
            installed << (commandLine.contains(colour) ? colour : commandLine.contains(mono) ? mono : commandLine);
        }
        EXPECT_EQ(installed, c.installed) << c.name;
        EXPECT_EQ(catalog.defaultRequests(), c.defaults) << c.name;
        // Made once: a later start leaves the user's own choice of default alone.
        if (!c.defaults.isEmpty()) {
            for (const QString& name : c.installed) {
                catalog.addPrinter(FakePrinterCatalog::printer(name, QStringLiteral("netprinter#TV#driver")));
            }
            hub->threadPrinterInitInstall(c.autoInstall, 0);
            EXPECT_EQ(catalog.defaultRequests(), c.defaults) << c.name;
        }
    }
}

namespace {

// Stands in for an installer that reports on the socket as soon as it is started, and counts
// its starts.
class ReportingInstaller final : public platform::ProcessLauncher
{
public:
    explicit ReportingInstaller(const QByteArray& report)
        : m_report(report)
    {
        platform::setProcessLauncher(this);
    }
    ~ReportingInstaller() override { platform::setProcessLauncher(nullptr); }
    Q_DISABLE_COPY_MOVE(ReportingInstaller)

    bool startDetached(const QString&, const QStringList&, const QString&) override
    {
        ++starts;
        platform::sendInstallerReport(m_report, 5000);
        return true;
    }

    std::atomic<int> starts { 0 };

private:
    QByteArray m_report;
};

// Stands in for an installer whose start throws, and counts the tries.
class ThrowingInstaller final : public platform::ProcessLauncher
{
public:
    ThrowingInstaller() { platform::setProcessLauncher(this); }
    ~ThrowingInstaller() override { platform::setProcessLauncher(nullptr); }
    Q_DISABLE_COPY_MOVE(ThrowingInstaller)

    bool startDetached(const QString&, const QStringList&, const QString&) override
    {
        ++starts;
        throw std::runtime_error("no installer");
    }

    std::atomic<int> starts { 0 };
};

// While it lives, the installer reports to a runtime folder of its own and the program waits up
// to 5 s for a report; the runtime folder and the wait of before come back after it, however the
// test ends.
class InstallerReportsHere final
{
public:
    InstallerReportsHere()
        : m_savedRuntime(qgetenv("XDG_RUNTIME_DIR"))
    {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        LocalPrinter_DataDriver::SetInstallerReportTimeout(5000);
    }
    ~InstallerReportsHere()
    {
        LocalPrinter_DataDriver::SetInstallerReportTimeout(0);
        qputenv("XDG_RUNTIME_DIR", m_savedRuntime);
    }
    Q_DISABLE_COPY_MOVE(InstallerReportsHere)

    bool isValid() const { return m_runtime.isValid(); }

private:
    QTemporaryDir m_runtime;
    const QByteArray m_savedRuntime;
};

} // namespace

TEST_F(InitialisedHubTest, SetUpAdviceIsShownWhereTheUserLooksUntilTheRetryAtSignInInstalls)
{
    const InstallerReportsHere reports;
    ASSERT_TRUE(reports.isValid());
    FakeActionNotice notice;
    m_hub->RegisterUi(&notice, UiDriverManager::UI_ACTION_NOTICE);
    FakeLoginWindow login;
    login.show(); // the main window is hidden: the user looks at the login window
    FakePrinterCatalog catalog;
    FakePrintSetupProbe setup; // sees nothing missing: the installer's failure speaks
    const QString advice = LocalPrinter_DataDriver::SetupAdvice(1722, LocalPrinter_DataDriver::RunsAsRoot());
    ASSERT_FALSE(advice.isEmpty());

    {
        ReportingInstaller installer("netprinter#2#1722");
        m_hub->threadPrinterInitInstall(true, 0);
        ASSERT_TRUE(waitFor([&] { return login.calls.contains(QStringLiteral("notice:") + advice); }));
        EXPECT_TRUE(notice.calls.contains(QStringLiteral("lasting:%1@0").arg(advice))) << notice.calls.join(';').toStdString();
        EXPECT_EQ(installer.starts, 1);
    }

    // The administrator started the scheduler; at the next sign-in the program installs again.
    ASSERT_TRUE(m_hub->SetUserSetting(2, QStringLiteral("0")));
    {
        ReportingInstaller installer("netprinter#1");
        m_hub->RetryPrinterInstall();
        ASSERT_TRUE(waitFor([&] { return notice.calls.contains(QStringLiteral("withdraw:") + advice); }));
        EXPECT_EQ(login.calls.last(), QStringLiteral("notice:"));
        EXPECT_EQ(installer.starts, 1);
        // Installed: a later sign-in installs nothing.
        m_hub->RetryPrinterInstall();
        QTest::qWait(200);
        EXPECT_EQ(installer.starts, 1);
    }
    ASSERT_TRUE(m_hub->SetUserSetting(2, QStringLiteral("1")));
}

// The set-up advice names every step that is still missing, all at once, and follows the print
// system as it changes: one advice at a time, a new one in the place of the one before (on the
// toast and on the login window's line), the install tried again as soon as a step is done, and
// nothing left once the printer is installed.
TEST_F(InitialisedHubTest, SetUpAdviceNamesEveryMissingStepAndGivesWayWhenOneIsDone)
{
    const InstallerReportsHere reports;
    ASSERT_TRUE(reports.isValid());
    QWidget area; // the main window's area, hidden as the window is before a sign-in
    UI_ActionMsgNotice toast(&area, 930, 690);
    FakeLoginWindow login;
    login.show();
    FakePrinterCatalog catalog;
    FakePrintSetupProbe setup;
    ASSERT_TRUE(m_hub->SetUserSetting(2, QStringLiteral("0")));
    const bool root = LocalPrinter_DataDriver::RunsAsRoot();
    const auto adviceFor
        = [root](const platform::PrintSetupState& state) { return LocalPrinter_DataDriver::SetupAdvice(state, root); };
    // Waits until there were that many looks at the set-up, and the last one's result is back.
    const auto looked = [&](int looks) {
        const bool done = waitFor([&] { return setup.probes() >= looks; });
        QTest::qWait(100);
        return done;
    };

    const platform::PrintSetupState nothing = FakePrintSetupProbe::missing(true, true, true, true);
    setup.setState(nothing);
    {
        ReportingInstaller installer("netprinter#2#1722");
        testing::internal::CaptureStderr();
        m_hub->threadPrinterInitInstall(true, 0);
        const bool told = waitFor([&] { return !toast.KeptFailures().isEmpty(); });
        const QString console = QString::fromStdString(testing::internal::GetCapturedStderr());
        ASSERT_TRUE(told);
        EXPECT_EQ(toast.KeptFailures(), QStringList { adviceFor(nothing) });
        EXPECT_EQ(login.calls.last(), QStringLiteral("notice:") + adviceFor(nothing));
        // Something for the user to do: the console names every step of it as well.
        for (const QString& line : adviceFor(nothing).split(QLatin1Char('\n'))) {
            EXPECT_TRUE(console.contains(line)) << line.toStdString() << " in " << console.toStdString();
        }
    }

    // The administrator started the scheduler: the next look replaces the advice and installs
    // again, which fails for what is left; that advice is not told twice.
    const platform::PrintSetupState started = FakePrintSetupProbe::missing(false, true, true, true);
    setup.setState(started);
    ASSERT_NE(adviceFor(started), adviceFor(nothing));
    {
        ReportingInstaller installer("netprinter#2#1796");
        const int looks = setup.probes();
        m_hub->CheckPrinterSetup();
        ASSERT_TRUE(waitFor([&] { return installer.starts == 1; }));
        EXPECT_EQ(toast.KeptFailures(), QStringList { adviceFor(started) });
        // This look, then the one after the install's failure.
        ASSERT_TRUE(looked(looks + 2));
        EXPECT_EQ(toast.KeptFailures(), QStringList { adviceFor(started) });
        EXPECT_EQ(login.calls.filter(QStringLiteral("notice:")),
            (QStringList { QStringLiteral("notice:") + adviceFor(nothing),
                QStringLiteral("notice:"),
                QStringLiteral("notice:") + adviceFor(started) }));
        // Nothing changed since: a look changes nothing.
        m_hub->CheckPrinterSetup();
        QTest::qWait(200);
        EXPECT_EQ(installer.starts, 1);
    }

    // Everything in place: the advice goes at once, and the install is tried and works.
    setup.setState(FakePrintSetupProbe::missing(false, false, false, false));
    {
        ReportingInstaller installer("netprinter#1");
        m_hub->CheckPrinterSetup();
        ASSERT_TRUE(waitFor([&] { return installer.starts == 1; }));
        EXPECT_TRUE(toast.KeptFailures().isEmpty());
        EXPECT_EQ(login.calls.last(), QStringLiteral("notice:"));
        QTest::qWait(200);
        m_hub->RetryPrinterInstall(); // installed: a sign-in installs nothing
        QTest::qWait(200);
        EXPECT_EQ(installer.starts, 1);
        EXPECT_TRUE(toast.KeptFailures().isEmpty());
    }
    ASSERT_TRUE(m_hub->SetUserSetting(2, QStringLiteral("1")));
}

// The retry at the sign-in fails for another reason than the start's: its advice takes the
// place of the start's, never beside it.
TEST_F(InitialisedHubTest, AnotherFailureAtTheSignInReplacesTheStartsAdvice)
{
    const InstallerReportsHere reports;
    ASSERT_TRUE(reports.isValid());
    QWidget area;
    UI_ActionMsgNotice toast(&area, 930, 690);
    FakePrinterCatalog catalog;
    FakePrintSetupProbe setup; // sees nothing missing: each failure's own advice is told
    ASSERT_TRUE(m_hub->SetUserSetting(2, QStringLiteral("0")));
    const bool root = LocalPrinter_DataDriver::RunsAsRoot();
    const QString schedulerDown = LocalPrinter_DataDriver::SetupAdvice(1722, root);
    const QString backendMissing = LocalPrinter_DataDriver::SetupAdvice(1796, root);
    {
        ReportingInstaller installer("netprinter#2#1722");
        m_hub->threadPrinterInitInstall(true, 0);
        ASSERT_TRUE(waitFor([&] { return toast.KeptFailures() == QStringList { schedulerDown }; }));
    }
    {
        ReportingInstaller installer("netprinter#2#1796");
        m_hub->RetryPrinterInstall();
        ASSERT_TRUE(waitFor([&] { return toast.KeptFailures().contains(backendMissing); }));
        QTest::qWait(100);
        EXPECT_EQ(toast.KeptFailures(), QStringList { backendMissing });
        // A short notice later brings back only what still holds.
        m_hub->Slot_show_msg_notice(QStringLiteral("打印完成"), true);
        toast.Slot_opacity_animation_finished();
        EXPECT_EQ(toast.KeptFailures(), QStringList { backendMissing });
    }
    {
        ReportingInstaller installer("netprinter#1");
        m_hub->RetryPrinterInstall();
        ASSERT_TRUE(waitFor([&] { return toast.KeptFailures().isEmpty(); }));
        QTest::qWait(100);
    }
    ASSERT_TRUE(m_hub->SetUserSetting(2, QStringLiteral("1")));
}

// An install that ended in an exception ended all the same: the next sign-in tries again.
TEST_F(InitialisedHubTest, TheRetryAtSignInSurvivesAnInstallThatThrew)
{
    const InstallerReportsHere reports;
    ASSERT_TRUE(reports.isValid());
    FakePrinterCatalog catalog;
    FakePrintSetupProbe setup;
    ASSERT_TRUE(m_hub->SetUserSetting(2, QStringLiteral("0")));
    {
        ReportingInstaller installer("netprinter#2#1722");
        m_hub->threadPrinterInitInstall(true, 0);
        ASSERT_TRUE(waitFor([&] { return installer.starts == 1; }));
        QTest::qWait(100); // the failure reaches the hub
    }
    {
        ThrowingInstaller installer;
        m_hub->RetryPrinterInstall();
        ASSERT_TRUE(waitFor([&] { return installer.starts == 1; }));
        QTest::qWait(200); // the worker ends
    }
    {
        ReportingInstaller installer("netprinter#1");
        ASSERT_TRUE(waitFor([&] {
            m_hub->RetryPrinterInstall();
            return installer.starts >= 1;
        }));
        QTest::qWait(200);
        EXPECT_EQ(installer.starts, 1);
    }
    ASSERT_TRUE(m_hub->SetUserSetting(2, QStringLiteral("1")));
}

// The login window's notice line tells the start and the sign-in, and only while nobody is
// signed in; every other notice goes to the toast (or the tray), a failure or a wait staying there
// while the main window is hidden.
TEST_F(InitialisedHubTest, OnlyTheStartsNoticesReachTheLoginWindowAndOnlyWhileNobodyIsSignedIn)
{
    FakeActionNotice notice;
    m_hub->RegisterUi(&notice, UiDriverManager::UI_ACTION_NOTICE);
    FakeLoginWindow login;
    login.show();
    PrintRequestActionDataDriver* intake = PrintRequestActionDataDriver::instance();
    const QString taken = PrintRequestActionDataDriver::PORT_TAKEN_MESSAGE.arg(PrintRequestActionDataDriver::PORT);
    const QString free = PrintRequestActionDataDriver::PORTS_FREE_MESSAGE;
    enum class Told { PortsTaken, PageFailure, JobWaits, JobFailed };
    struct Case
    {
        const char* name;
        bool signedIn;
        Told told;
        bool onTheLine;
    };
    const Case cases[] = {
        { "ports taken at the start", false, Told::PortsTaken, true },
        { "a page's failure", false, Told::PageFailure, false },
        { "a job that waits", false, Told::JobWaits, false },
        { "ports taken, signed in", true, Told::PortsTaken, false },
        { "a job's failure, signed in, the window in the tray", true, Told::JobFailed, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Login_DataDriver::instance()->SetLoggedIn(c.signedIn);
        login.calls.clear();
        notice.calls.clear();
        const QString text = c.told == Told::PortsTaken ? taken : QStringLiteral("通知-") + QString::fromLatin1(c.name);
        switch (c.told) {
        case Told::PortsTaken:
            emit intake->signal_intake_notice(taken, false);
            break;
        case Told::PageFailure:
            m_hub->Slot_show_msg_notice(text, false);
            break;
        case Told::JobWaits:
            // As the sender tells it; the main window hands the balloon to the toast.
            emit intake->signal_show_waiting_bubble(text);
            m_hub->ShowKindOfNotice(text, UiDriverManager::NoticeKind::Waiting);
            break;
        case Told::JobFailed:
            m_hub->ShowKindOfNotice(text, UiDriverManager::NoticeKind::Failure);
            break;
        }
        EXPECT_EQ(login.calls, c.onTheLine ? QStringList { QStringLiteral("notice:") + taken } : QStringList {});
        // The main window is hidden: the toast keeps what is not done with.
        EXPECT_TRUE(notice.calls.contains(QStringLiteral("lasting:%1@0").arg(text)))
            << notice.calls.join(';').toStdString();

        // What ends is taken back: the ports are free, the job no longer waits.
        if (c.told == Told::PortsTaken) {
            emit intake->signal_intake_notice(free, true);
            EXPECT_TRUE(notice.calls.contains(QStringLiteral("withdraw:") + taken));
            // The desktop's notification of it too.
            EXPECT_EQ(m_main->calls.count(QStringLiteral("withdraw:") + taken), 1);
            m_main->calls.clear();
            EXPECT_EQ(login.calls.value(1), c.onTheLine ? QStringLiteral("notice:") : QString());
        } else if (c.told == Told::JobWaits) {
            emit intake->signal_waiting_ended(text);
            EXPECT_EQ(notice.calls.last(), QStringLiteral("withdraw:") + text);
            EXPECT_EQ(m_main->calls, QStringList { QStringLiteral("withdraw:") + text });
            m_main->calls.clear();
        }
    }

    // Once the main window shows, a page's own failure fades as before.
    Login_DataDriver::instance()->SetLoggedIn(false);
    m_main->show();
    login.calls.clear();
    m_hub->Slot_show_msg_notice(QStringLiteral("检查版本更新失败！"), false);
    EXPECT_EQ(notice.calls.last(), QStringLiteral("text:检查版本更新失败！@0"));
    EXPECT_TRUE(login.calls.isEmpty());
    m_main->hide();
}

// A wait is told until its job no longer waits, on the toast as well, where it would fade. Two
// jobs wait in the same words one after the other: a balloon that reaches the toast after its
// wait ended (late from a desktop service that did not answer) only fades, and so does nothing
// else: the next job's wait is told in full, also when its balloon is the late one.
TEST_F(InitialisedHubTest, AWaitStaysOnTheToastUntilItsJobNoLongerWaitsAndALateBalloonOnlyFades)
{
    FakeActionNotice notice;
    m_hub->RegisterUi(&notice, UiDriverManager::UI_ACTION_NOTICE);
    m_main->show();
    PrintRequestActionDataDriver* requests = PrintRequestActionDataDriver::instance();
    const QString wait = QStringLiteral("打印任务在主机端等待打印：主机端打印机已暂停");
    const QString stays = QStringLiteral("lasting:%1@0").arg(wait);
    const QString fades = QStringLiteral("text:%1@0").arg(wait);
    // From a worker thread, as the sender tells them on the chat's thread (or, byHub, through
    // the hub's own call for a wait); the hub has them once the balloon or the withdrawal arrived.
    const auto told = [&](bool byHub) {
        m_main->balloons.clear();
        runOnWorker([&] {
            if (byHub) {
                UiDriverManager::ShowWaitingBubbleMessage(wait);
            } else {
                emit requests->signal_show_waiting_bubble(wait);
            }
        });
        return waitFor([&] { return !m_main->balloons.isEmpty(); })
            && m_main->balloons.last().other == UiDriverManager::BUBBLE_WAITING;
    };
    const auto ended = [&] {
        m_main->calls.clear();
        runOnWorker([&] { emit requests->signal_waiting_ended(wait); });
        return waitFor([&] { return m_main->calls.contains(QStringLiteral("withdraw:") + wait); });
    };
    const auto toToast = [&] {
        m_hub->ShowKindOfNotice(wait, UiDriverManager::NoticeKind::Waiting);
        return notice.calls.last();
    };

    for (const bool byHub : { false, true }) {
        SCOPED_TRACE(byHub ? "told through the hub" : "told by the sender");
        // The first job: its balloon on time stays, a second copy after its end fades.
        ASSERT_TRUE(told(byHub));
        EXPECT_EQ(toToast(), stays);
        ASSERT_TRUE(ended());
        EXPECT_EQ(notice.calls.last(), QStringLiteral("withdraw:") + wait);
        EXPECT_EQ(toToast(), fades);
        // The second job waits: its balloon stays, late or not, until it no longer waits.
        ASSERT_TRUE(told(byHub));
        EXPECT_EQ(toToast(), stays);
        EXPECT_EQ(toToast(), stays);
        ASSERT_TRUE(ended());
        EXPECT_EQ(toToast(), fades);
    }
    m_main->hide();
}

TEST_F(InitialisedHubTest, ServicePrinterInstallPassesTheColourFlag)
{
    FakePrinterCatalog catalog;
    RecordingProcessLauncher launcher;
    m_hub->threadTVPrinterInstall(QStringLiteral("HP"), 7, true);
    // The worker ends with its balloon; once it has arrived the fakes are no longer in use.
    ASSERT_TRUE(waitFor([&] { return !m_main->balloons.isEmpty(); }));
    ASSERT_EQ(launcher.calls().size(), 1);
    const QString commandLine = launcher.calls().first().arguments.value(0);
    EXPECT_TRUE(commandLine.startsWith(QStringLiteral("INSTALL#TV#driver7#2#HP(Tavrin打印7)")))
        << qPrintable(commandLine);
}

TEST(UiDriverManagerTestPrint, SendsTheSampleToTheVirtualPrinterOrSaysWhyNot)
{
    UiDriverManager* hub = UiTest::InitialisedHub();
    FakeActionNotice notice;
    hub->RegisterUi(&notice, UiDriverManager::UI_ACTION_NOTICE);
    RecordingSpooler spooler;
    platform::DEVMODEW stored;
    stored.dmSize = platform::DEVMODEW_SIZE;
    spooler.addPrinter(SplPrintHandler::NET_PRINTER_NAME, { platform::writeDevMode(stored), QByteArray() });
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString sample = dir.filePath(QStringLiteral("xp00003.SPL"));
    const QByteArray page = SpoolFileBuilder::emfPage(1);
    ASSERT_TRUE(SpoolFileBuilder::writeFile(sample,
        SpoolFileBuilder()
            .record(platform::EMRI_METAFILE_DATA, page)
            .withSettings(SpoolFileBuilder::settingsRecord(platform::DMPAPER_A4, 1, QStringLiteral("A4")))));
    struct Restore
    {
        UiDriverManager* hub;
        ~Restore() { hub->SetTestPrintForTests(nullptr, QString()); }
    } restore { hub };
    hub->SetTestPrintForTests(&spooler, sample);

    // The hub's two test slots and the bottom bar's run the same print.
    QWidget mainWindow;
    BottomBar bar(&mainWindow);
    const std::pair<const char*, std::function<void()>> runs[] = {
        { "Slot_ExexuteTest", [hub] { hub->Slot_ExexuteTest(); } },
        { "slot_test_in_test_version", [hub] { hub->slot_test_in_test_version(); } },
        { "slot_btn_test_clicked", [&bar] { bar.slot_btn_test_clicked(); } },
    };
    for (const auto& run : runs) {
        spooler.calls.clear();
        spooler.received.clear();
        spooler.documentName.clear();
        run.second();
        EXPECT_EQ(spooler.openedPrinters.last(), SplPrintHandler::NET_PRINTER_NAME) << run.first;
        EXPECT_EQ(spooler.documentName, SplPrintHandler::SAMPLE_DOCUMENT_NAME) << run.first;
        EXPECT_TRUE(spooler.calls.contains(QStringLiteral("endDoc"))) << run.first;
        EXPECT_TRUE(spooler.received.contains(page)) << run.first;
    }
    EXPECT_TRUE(notice.calls.isEmpty());

    // Without the sample nothing is printed, and the user reads why.
    hub->SetTestPrintForTests(&spooler, dir.filePath(QStringLiteral("missing.SPL")));
    spooler.calls.clear();
    hub->Slot_ExexuteTest();
    EXPECT_FALSE(spooler.calls.contains(QStringLiteral("startDoc")));
    ASSERT_EQ(notice.calls.size(), 2);
    EXPECT_EQ(notice.calls[0], QStringLiteral("icon::images/Rizovi/notice/ic_notice_error.png"));
    EXPECT_TRUE(notice.calls[1].startsWith(QStringLiteral("text:测试打印失败：")));
    EXPECT_TRUE(notice.calls[1].contains(QStringLiteral("missing.SPL")));
}

TEST(UiDriverManagerTestPrint, NetPrinterNameRecordHoldsTheNameInBothForms)
{
    const UiDriverManager::NetPrinterNameRecord record;
    EXPECT_EQ(record.local, QByteArray("Tavrin\xcd\xf8\xc2\xe7\xb4\xf2\xd3\xa1\xbb\xfa"));
    EXPECT_EQ(record.local.size(), 16);
    EXPECT_EQ(record.wide, u"Tavrin网络打印机");
}
