// Notices on a desktop without a tray: the desktop's notification service over D-Bus (tested
// against a private session bus with a recording notification server of the test's own), and
// the main window's notice toast where there is no service either.
#include <gtest/gtest.h>

#include <memory>

#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QVariant>
#include <QVariantMap>

#include "DBusDesktopNotifier.h"
#include "FakeScreenArea.h"
#include "PrivateSessionBus.h"
#include "RecordingDesktopNotifier.h"
#include "RecordingTrayHost.h"

#include "WidgetResources.h"

#include "Login_DataDriver.h"

#include "PrintRequestActionDataDriver.h"

#include "MainWindow.h"
#include "UI_ActionMsgNotice.h"
#include "UiDriverManager.h"
#include "UiDriverManagerFakes.h"

namespace {

const QString SERVICE = QStringLiteral("org.freedesktop.Notifications");
const QString PATH = QStringLiteral("/org/freedesktop/Notifications");
constexpr int WAIT_MS = 5000;

// An activatable notification service in folder, started by running exec.
void writeServiceFile(const QString& folder, const QString& exec)
{
    QFile file(folder + QStringLiteral("/org.freedesktop.Notifications.service"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QByteArray text
        = "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=" + QFile::encodeName(exec) + "\n";
    ASSERT_EQ(file.write(text), text.size());
}

// The part of org.freedesktop.Notifications the program calls, recording each call.
class RecordingNotificationServer final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call
    {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QVariant urgency;
        QString category;
        int expireTimeout = 0;
    };

    QList<Call> calls;

public slots:
    // As a service does: a notice that replaces another keeps its id, any other gets a new one.
    uint Notify(const QString& appName,
        uint replacesId,
        const QString& appIcon,
        const QString& summary,
        const QString& body,
        const QStringList& actions,
        const QVariantMap& hints,
        int expireTimeout)
    {
        Q_UNUSED(actions)
        calls.append(Call { appName,
            replacesId,
            appIcon,
            summary,
            body,
            hints.value(QStringLiteral("urgency")),
            hints.value(QStringLiteral("category")).toString(),
            expireTimeout });
        return replacesId != 0 ? replacesId : ++m_lastId;
    }

    void CloseNotification(uint id) { closed.append(id); }

public:
    QList<uint> closed;

private:
    uint m_lastId = 0;
};

// Counts the notices on their way to the real notifier.
class CountingNotifier final : public platform::DesktopNotifier
{
public:
    explicit CountingNotifier(platform::DesktopNotifier& inner)
        : m_inner(inner)
    {
    }

    void notify(const Notice& notice, Done done) override
    {
        ++calls;
        m_inner.notify(notice, std::move(done));
    }

    void withdraw(const QString& title, const QString& message) override { m_inner.withdraw(title, message); }

    int calls = 0;

private:
    platform::DesktopNotifier& m_inner;
};

// A private bus per test; the server joins it only when a test asks for it.
class DesktopNoticeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        if (!m_bus.start(&error)) {
            if (PrivateSessionBus::toolMissing()) {
                GTEST_SKIP() << error.toStdString();
            }
            FAIL() << error.toStdString();
        }
    }

    void TearDown() override
    {
        if (m_serverUp) {
            QDBusConnection::disconnectFromBus(SERVER_CONNECTION);
        }
        m_bus.stop();
    }

    void StartServer()
    {
        QDBusConnection connection = QDBusConnection::connectToBus(m_bus.address(), SERVER_CONNECTION);
        m_serverUp = true;
        ASSERT_TRUE(connection.isConnected());
        ASSERT_TRUE(connection.registerObject(PATH, &m_server, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(connection.registerService(SERVICE));
    }

    struct Result
    {
        int calls = 0;
        bool shown = false;
        QString reason;
    };

    // Sends one notice and waits for its answer.
    static Result Notify(platform::DesktopNotifier& notifier,
        const QString& title,
        const QString& message,
        int msecs,
        platform::DesktopNotifier::Kind kind = platform::DesktopNotifier::Kind::Done)
    {
        Result result;
        platform::DesktopNotifier::Notice notice;
        notice.title = title;
        notice.message = message;
        notice.msecs = msecs;
        notice.kind = kind;
        notifier.notify(notice, [&result](bool shown, const QString& reason) {
            ++result.calls;
            result.shown = shown;
            result.reason = reason;
        });
        EXPECT_TRUE(QTest::qWaitFor([&result] { return result.calls > 0; }, WAIT_MS));
        return result;
    }

    static const QString SERVER_CONNECTION;
    PrivateSessionBus m_bus;
    RecordingNotificationServer m_server;
    bool m_serverUp = false;
};

const QString DesktopNoticeTest::SERVER_CONNECTION = QStringLiteral("test-notification-server");

} // namespace

TEST_F(DesktopNoticeTest, TheServiceGetsTheNoticeAsPlainText)
{
    StartServer();
    platform::DBusDesktopNotifier notifier(m_bus.address());
    const Result result = Notify(notifier, QStringLiteral("Tavrin打印-"), QStringLiteral("a <b>&c</b> \"d\""), 5000);
    EXPECT_EQ(result.calls, 1);
    EXPECT_TRUE(result.shown) << result.reason.toStdString();
    ASSERT_EQ(m_server.calls.size(), 1);
    EXPECT_EQ(m_server.calls[0].appName, QStringLiteral("Tavrin"));
    EXPECT_EQ(m_server.calls[0].summary, QStringLiteral("Tavrin打印-"));
    EXPECT_EQ(m_server.calls[0].body, QStringLiteral("a &lt;b&gt;&amp;c&lt;/b&gt; \"d\""));
    EXPECT_EQ(m_server.calls[0].expireTimeout, -1); // as the service keeps notices
}

// A notice that no longer holds is closed on the desktop: the one shown last under its title
// with its words, also while its id is still on its way; never another.
TEST_F(DesktopNoticeTest, ANoticeTakenBackIsClosedOnlyWhileItIsTheOneShown)
{
    StartServer();
    platform::DBusDesktopNotifier notifier(m_bus.address());
    const QString title = QStringLiteral("Tavrin打印-");
    const QString taken = QStringLiteral("本机端口 9383 已被其他程序占用");
    using Kind = platform::DesktopNotifier::Kind;
    ASSERT_TRUE(Notify(notifier, title, taken, 5000, Kind::Failure).shown); // id 1
    notifier.withdraw(title, QStringLiteral("other words"));
    notifier.withdraw(QStringLiteral("other title"), taken);
    notifier.withdraw(title, taken);
    notifier.withdraw(title, taken); // once
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_server.closed.isEmpty(); }, WAIT_MS));

    // Taken back before the service answered: closed once its id comes.
    const QString wait = QStringLiteral("打印任务在主机端等待打印：主机端打印机已暂停");
    bool answered = false;
    platform::DesktopNotifier::Notice notice;
    notice.title = title;
    notice.message = wait;
    notice.kind = Kind::Waiting;
    notifier.notify(notice, [&answered](bool, const QString&) { answered = true; }); // id 2
    notifier.withdraw(title, wait);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered && m_server.closed.size() == 2; }, WAIT_MS));
    // A later notice under the title no longer replaces what was closed.
    ASSERT_TRUE(Notify(notifier, title, QStringLiteral("打印完成"), 5000).shown);
    EXPECT_EQ(m_server.calls.last().replacesId, 0U);
    QTest::qWait(100);
    EXPECT_EQ(m_server.closed, (QList<uint> { 1, 2 }));
}

// Each kind looks like itself: a failure (error icon, critical urgency) stays until the user
// closes it (no expiry), a wait has an icon and a category of its own; the steps of a job take
// the place of each other's notification, but never of a failure's.
TEST_F(DesktopNoticeTest, EachKindHasItsLookAndLaterNoticesReplaceTheEarlierOne)
{
    using Kind = platform::DesktopNotifier::Kind;
    StartServer();
    platform::DBusDesktopNotifier notifier(m_bus.address());
    const QString job = QStringLiteral("Tavrin打印-");
    struct Step
    {
        QString title;
        Kind kind;
        uint replacesId; // as the service should be asked
        const char* icon;
        uchar urgency;
        const char* category;
    };
    const Step steps[] = {
        { job, Kind::Waiting, 0, "appointment-soon", 1, "transfer" }, // the first notice: id 1
        { job, Kind::Done, 1, "dialog-information", 1, "transfer.complete" }, // the next step replaces it
        { job, Kind::Failure, 1, "dialog-error", 2, "transfer.error" }, // so does its failure
        { job, Kind::Done, 0, "dialog-information", 1, "transfer.complete" }, // which is not replaced: id 2
        { job, Kind::Waiting, 2, "appointment-soon", 1, "transfer" },
        { QStringLiteral("other"), Kind::Done, 0, "dialog-information", 1, "transfer.complete" }, // its own
        { job, Kind::Done, 2, "dialog-information", 1, "transfer.complete" },
    };
    int sent = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(sent);
        const Result result = Notify(notifier, step.title, QStringLiteral("step %1").arg(sent), 5000, step.kind);
        ++sent;
        EXPECT_TRUE(result.shown) << result.reason.toStdString();
        ASSERT_EQ(m_server.calls.size(), sent);
        const RecordingNotificationServer::Call& call = m_server.calls.last();
        EXPECT_EQ(call.replacesId, step.replacesId);
        EXPECT_EQ(call.appIcon, QString::fromLatin1(step.icon));
        // The urgency hint is a D-Bus byte.
        EXPECT_EQ(call.urgency.userType(), qMetaTypeId<uchar>());
        EXPECT_EQ(call.urgency.value<uchar>(), step.urgency);
        EXPECT_EQ(call.category, QString::fromLatin1(step.category));
        // Only what is done expires; a failure and a wait stay.
        EXPECT_EQ(call.expireTimeout, step.kind == Kind::Done ? -1 : 0);
    }
}

TEST_F(DesktopNoticeTest, NoServiceOrNoBusIsReportedAsNotShown)
{
    // A bus without a notification service answers with an error.
    platform::DBusDesktopNotifier onBus(m_bus.address());
    const Result noService = Notify(onBus, QStringLiteral("t"), QStringLiteral("m"), 2000);
    EXPECT_EQ(noService.calls, 1);
    EXPECT_FALSE(noService.shown);
    EXPECT_TRUE(noService.reason.contains(QStringLiteral("ServiceUnknown"))) << noService.reason.toStdString();

    // A bus that is not there: answered at once.
    platform::DBusDesktopNotifier noBus(
        QStringLiteral("unix:path=") + m_bus.address().mid(10) + QStringLiteral("-gone"));
    const Result missing = Notify(noBus, QStringLiteral("t"), QStringLiteral("m"), 2000);
    EXPECT_EQ(missing.calls, 1);
    EXPECT_FALSE(missing.shown);
    EXPECT_FALSE(missing.reason.isEmpty());
}

// A notification service that can be started on demand but does not come up is a service that
// did not show the notice, told within the call's time-out.
TEST_F(DesktopNoticeTest, AServiceThatCannotStartIsReportedAsNotShown)
{
    writeServiceFile(m_bus.servicesFolder(), QStringLiteral("/bin/false"));
    platform::DBusDesktopNotifier notifier(m_bus.address());
    QElapsedTimer waited;
    waited.start();
    const Result result = Notify(notifier, QStringLiteral("t"), QStringLiteral("m"), 2000);
    EXPECT_EQ(result.calls, 1);
    EXPECT_FALSE(result.shown);
    EXPECT_TRUE(result.reason.contains(QStringLiteral("Spawn"))) << result.reason.toStdString();
    EXPECT_LT(waited.elapsed(), platform::DBusDesktopNotifier::CALL_TIMEOUT_MS + 1000);
}

// The tests' bus starts nothing the machine has installed: a desktop's notification service
// (here one that cannot start, found where the session's service folders are) stays unknown.
TEST(DesktopNoticeBus, TheMachinesServicesAreNotActivatedOnTheTestsBus)
{
    if (PrivateSessionBus::toolMissing()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    QTemporaryDir desktop;
    ASSERT_TRUE(desktop.isValid());
    const QString dataHome = desktop.path() + QStringLiteral("/home-data");
    const QString dataDir = desktop.path() + QStringLiteral("/system-data");
    for (const QString& folder : { dataHome, dataDir }) {
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/dbus-1/services")));
        writeServiceFile(folder + QStringLiteral("/dbus-1/services"), QStringLiteral("/bin/false"));
    }
    const QByteArray savedHome = qgetenv("XDG_DATA_HOME");
    const QByteArray savedDirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(dataDir));
    PrivateSessionBus bus;
    QString error;
    const bool started = bus.start(&error);
    qputenv("XDG_DATA_HOME", savedHome);
    if (savedDirs.isNull()) {
        qunsetenv("XDG_DATA_DIRS");
    } else {
        qputenv("XDG_DATA_DIRS", savedDirs);
    }
    ASSERT_TRUE(started) << error.toStdString();

    platform::DBusDesktopNotifier notifier(bus.address());
    bool answered = false;
    QString reason;
    notifier.notify(platform::DesktopNotifier::Notice { QStringLiteral("t"), QStringLiteral("m"), 2000, {} },
        [&](bool, const QString& why) {
            answered = true;
            reason = why;
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, WAIT_MS));
    EXPECT_TRUE(reason.contains(QStringLiteral("ServiceUnknown"))) << reason.toStdString();
}

// The main window's road for the hub's balloons: tray, else notification service, else toast.
TEST_F(DesktopNoticeTest, WithoutATrayTheMainWindowUsesTheServiceThenTheToast)
{
    InitWidgetResources();
    FakeScreenArea screen { QRect(0, 0, 1600, 900) };
    RecordingTrayHost tray;
    UiDriverManager* hub = UiTest::InitialisedHub();
    Login_DataDriver::instance()->SetLoggedIn(false);
    auto window = std::make_unique<MainWindow>();
    window->Init();
    window->show();
    QWidget* toast = hub->RegisteredUi(UiDriverManager::UI_ACTION_NOTICE);
    ASSERT_NE(toast, nullptr);
    auto* toastText = toast->findChild<QLabel*>(QStringLiteral("noticeTextLabel"));
    ASSERT_NE(toastText, nullptr);
    auto* toastIcon = toast->findChild<QWidget*>(QStringLiteral("noticeIconWidget"));
    ASSERT_NE(toastIcon, nullptr);
    const auto iconShown
        = [toastIcon] { return toastIcon->palette().brush(toastIcon->backgroundRole()).texture().toImage(); };
    const QImage okIcon = QPixmap(QStringLiteral(":images/Rizovi/notice/ic_notice.png")).toImage();
    const QImage errorIcon = QPixmap(QStringLiteral(":images/Rizovi/notice/ic_notice_error.png")).toImage();
    const QImage waitIcon = QPixmap(QStringLiteral(":images/Rizovi/notice/ic_notice_wait.png")).toImage();
    ASSERT_FALSE(errorIcon.isNull());
    ASSERT_FALSE(waitIcon.isNull());
    ASSERT_NE(okIcon, errorIcon);
    ASSERT_NE(okIcon, waitIcon);

    struct Case
    {
        const char* name;
        int type;
        bool trayAvailable;
        bool serviceUp;
        int notices; // handed to the notifier
        int serviceCalls;
        bool toast;
        bool ok = true;
        bool waiting = false; // a job that waits: neither a success nor a failure
    };
    const Case cases[] = {
        { "tray", 1, true, true, 0, 0, false },
        { "tray, failure", 1, true, true, 0, 0, false, false },
        { "tray, waiting", 1, true, true, 0, 0, true, true, true }, // the balloon goes, the toast stays
        { "no tray, service", 1, false, true, 1, 1, false },
        { "no tray, service, failure", 1, false, true, 1, 1, false, false },
        { "no tray, service, waiting", 1, false, true, 1, 1, false, true, true },
        { "no tray, service, short balloon", 2, false, true, 1, 1, false },
        { "neither, failure", 1, false, false, 1, 0, true, false },
        { "neither", 1, false, false, 1, 0, true },
        { "neither, waiting", 1, false, false, 1, 0, true, true, true },
    };
    for (const Case& c : cases) {
        tray.setAvailable(c.trayAvailable);
        if (c.serviceUp && !m_serverUp) {
            StartServer();
        } else if (!c.serviceUp && m_serverUp) {
            QDBusConnection::disconnectFromBus(SERVER_CONNECTION);
            m_serverUp = false;
        }
        platform::DBusDesktopNotifier dbus(m_bus.address());
        CountingNotifier notifier(dbus);
        platform::setDesktopNotifier(&notifier);
        toast->hide();
        m_server.calls.clear();
        const int balloonsBefore = tray.balloons().size();
        // What a peer or a document said may ring or steer: each road shows it as plain text.
        const QString message
            = QStringLiteral("打印请求超时-") + QString::fromLatin1(c.name) + QStringLiteral("\x07\x1b[0m");
        const QString shown = QStringLiteral("打印请求超时-") + QString::fromLatin1(c.name) + QStringLiteral("[0m");

        if (c.waiting) {
            // As the sender tells it.
            emit PrintRequestActionDataDriver::instance()->signal_show_waiting_bubble(message);
        } else if (c.type == 1) {
            UiDriverManager::ShowTrayBubbleMessage(message, false, c.ok);
        } else {
            emit hub->signal_ShowMessageToTrayIconBubble(c.type, QStringLiteral("Tavrin打印-"), message, QString());
        }
        // The tray host records every balloon it is asked for, also those it cannot show.
        ASSERT_TRUE(QTest::qWaitFor([&] { return tray.balloons().size() == balloonsBefore + 1; }, WAIT_MS)) << c.name;
        EXPECT_EQ(tray.balloons().last().kind, c.ok ? QSystemTrayIcon::Information : QSystemTrayIcon::Critical)
            << c.name;
        EXPECT_EQ(notifier.calls, c.notices) << c.name;
        if (c.serviceCalls > 0) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !m_server.calls.isEmpty(); }, WAIT_MS)) << c.name;
            EXPECT_EQ(m_server.calls[0].body, shown) << c.name;
            // A failure and a wait stay; a wait until its job's end takes its place.
            EXPECT_EQ(m_server.calls[0].expireTimeout, c.ok && !c.waiting ? -1 : 0) << c.name;
            // A failure and a wait reach the service as such.
            EXPECT_EQ(m_server.calls[0].appIcon,
                QLatin1String(c.waiting ? "appointment-soon" : c.ok ? "dialog-information" : "dialog-error"))
                << c.name;
            EXPECT_EQ(m_server.calls[0].urgency.value<uchar>(), c.ok ? 1 : 2) << c.name;
        }
        if (c.toast) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return toast->isVisible(); }, WAIT_MS)) << c.name;
            EXPECT_EQ(toastText->text(), shown) << c.name;
            EXPECT_EQ(iconShown(), c.waiting ? waitIcon : c.ok ? okIcon : errorIcon) << c.name;
            // A failure stays until the user closes it, a wait until its job no longer waits;
            // other notices fade.
            EXPECT_EQ(static_cast<UI_ActionMsgNotice*>(toast)->IsLasting(), !c.ok || c.waiting) << c.name;
        }
        EXPECT_EQ(m_server.calls.size(), c.serviceCalls) << c.name;
        EXPECT_EQ(toast->isVisible(), c.toast) << c.name;
        if (c.toast && c.waiting) {
            // The job no longer waits: its notice is taken back.
            // (A failure of an earlier case, not closed yet, comes back in its place.)
            emit PrintRequestActionDataDriver::instance()->signal_waiting_ended(message);
            EXPECT_TRUE(!toast->isVisible() || toastText->text() != shown) << c.name;
            EXPECT_FALSE(static_cast<UI_ActionMsgNotice*>(toast)->KeptFailures().contains(message)) << c.name;
        }
        platform::setDesktopNotifier(nullptr);
    }
    window.reset();
}

#include "TestDesktopNotices.moc"
