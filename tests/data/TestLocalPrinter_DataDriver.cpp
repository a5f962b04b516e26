/*
 * Tests LocalPrinter_DataDriver against a FakePrinterCatalog or against a private CUPS scheduler.
 * The tests cover listing printers into JSON, caching the printers users may share, starting the
 * installer, reading the installer's report and building set-up advice. The base fixture points
 * the global app and data folders and XDG_RUNTIME_DIR at temporary folders, and TearDown restores
 * all of them. It records every balloon together with the thread that emitted it. The driver is
 * one process-wide instance, so each test sets the catalog, launcher and report timeout it needs.
 * Tests that expect a report raise the timeout to 5000 ms, and ReportingLauncher then sends that
 * report when the driver starts the installer.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include <json/json.h>

#include <QFile>
#include <QObject>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "FakePrintSetupProbe.h"
#include "FakePrinterCatalog.h"
#include "InstallerReport.h"
#include "LocalPrinter_DataDriver.h"
#include "LogData.h"
#include "ProcessGlobals.h"
#include "PrivateCupsd.h"
#include "QtWarningCapture.h"
#include "RecordingProcessLauncher.h"
#include "WindowsNames.h"

namespace {

// GetUsefulLocalPrinter stores its JSON array under this group and key, and the tests read it back
// through GetJsonCache.
const QString GROUP = QStringLiteral("LocalPrinter_DataDriver");
const QString USEFUL_KEY = QStringLiteral("GetUsefulLocalPrinter");

// The driver's surroundings: install and data folders, a recording process launcher and the
// balloons it shows. The printer catalog is up to the fixtures below.
class LocalPrinterDriverBase : public ::testing::Test
{
protected:
    // SetUp installs what every test shares: temporary folders, the recording launcher, a zero
    // report timeout and the balloon recorder.
    void SetUp() override
    {
        // QTemporaryDir creates its folder when the fixture is constructed, so an invalid folder
        // is caught here before any global points at it.
        ASSERT_TRUE(m_appFolder.isValid());
        ASSERT_TRUE(m_dataFolder.isValid());
        // The driver is one instance for the whole process and reads g_appDir for the installer's
        // path, so TearDown restores both saved globals for later tests.
        m_savedAppDir = g_appDir;
        m_savedDataDir = g_dataDir;
        // The trailing slash matters because the tests build paths by plain concatenation, as in
        // g_appDir + "Dalmiprinter.exe" in launchedArguments.
        g_appDir = m_appFolder.path() + QLatin1Char('/');
        g_dataDir = m_dataFolder.path() + QLatin1Char('/'); // for the log; the store is not used
        // Several tests later reset this pointer, and their comments say the real launcher then
        // starts programs.
        m_launcher = std::make_unique<RecordingProcessLauncher>();
        // The installer's report socket lies in a runtime folder of the test's own; the recording
        // launcher starts no installer, so installs do not wait for a report.
        ASSERT_TRUE(m_runtimeFolder.isValid());
        // The previous value is kept so TearDown can put it back, even when the variable was unset
        // and the saved value is empty.
        m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtimeFolder.path()));
        // TearDown raises the timeout to 60000 again; the tests that expect a report set 5000
        // themselves.
        LocalPrinter_DataDriver::SetInstallerReportTimeout(0);
        // Direct, so balloons from worker threads are recorded where they are emitted.
        QObject::connect(
            driver(),
            &LocalPrinter_DataDriver::signal_show_tray_bubble,
            &m_context,
            [this](const QString& text) {
                // Balloons from InstallPrinterAsync arrive on a worker thread while the test
                // thread reads them, so every access goes through this mutex.
                std::lock_guard<std::mutex> lock(m_balloonLock);
                m_balloons.append(text);
                // The emitting thread is stored so the async test can check that the balloon did
                // not come from the test thread.
                m_balloonThreads.append(QThread::currentThread());
            },
            Qt::DirectConnection);
    }

    // TearDown undoes SetUp's global changes; the balloon connection ends when m_context is
    // destroyed with the fixture.
    void TearDown() override
    {
        g_appDir = m_savedAppDir;
        g_dataDir = m_savedDataDir;
        LocalPrinter_DataDriver::SetInstallerReportTimeout(60000);
        qputenv("XDG_RUNTIME_DIR", m_savedRuntime);
    }

    // Every test uses the same instance, so state such as the JSON cache carries over between
    // tests unless a test overwrites it.
    static LocalPrinter_DataDriver* driver() { return LocalPrinter_DataDriver::instance(); }

    // Both accessors return a copy taken under the lock, so the caller can iterate while worker
    // threads keep appending.
    QStringList balloons() const
    {
        std::lock_guard<std::mutex> lock(m_balloonLock);
        return m_balloons;
    }

    QList<QThread*> balloonThreads() const
    {
        std::lock_guard<std::mutex> lock(m_balloonLock);
        return m_balloonThreads;
    }

    // QTest::qWaitFor processes events while it polls, for at most 10 s; on a timeout it returns
    // false, and the ASSERT_TRUE around it stops the test.
    bool waitForBalloons(int count) const
    {
        return QTest::qWaitFor([&]() { return balloons().size() >= count; }, 10000);
    }

    // Each recorded launch becomes one string per call, so a test compares all its installs at
    // once. Joining with '|' keeps any extra arguments visible in a failure message.
    QStringList launchedArguments() const
    {
        QStringList arguments;
        for (const RecordingProcessLauncher::Call& call : m_launcher->calls()) {
            // The driver asks for the Windows-style name. The install test checks that
            // platform::programFileName turns it into the name without the .exe suffix.
            EXPECT_EQ(call.program, g_appDir + QStringLiteral("Dalmiprinter.exe"));
            EXPECT_EQ(call.arguments.size(), 1);
            // Joining with '|' keeps the arguments of one call together in a single string.
            arguments.append(call.arguments.join(QLatin1Char('|')));
        }
        return arguments;
    }

    // Builds one printer entry in the shape LoadLocalPrinters produces; in the CUPS test the
    // monochrome queue "Laser" gets color 1 and the colour queue "Office" gets 2.
    static Json::Value entry(const char* name, int color, const char* driverName)
    {
        Json::Value value(Json::objectValue);
        value["printer_name"] = name;
        value["color"] = color;
        value["driver_name"] = driverName;
        return value;
    }

    QTemporaryDir m_appFolder;
    QTemporaryDir m_dataFolder;
    QTemporaryDir m_runtimeFolder;
    QByteArray m_savedRuntime;
    QString m_savedAppDir;
    QString m_savedDataDir;
    std::unique_ptr<RecordingProcessLauncher> m_launcher;
    // The mutex is mutable so that the const accessors balloons() and balloonThreads() can lock
    // it.
    mutable std::mutex m_balloonLock;
    QStringList m_balloons;
    QList<QThread*> m_balloonThreads;
    QObject m_context; // last, so the balloon connection goes before what it writes to
};

// Each test sets the printers this catalog holds. The expectations show that the driver's
// enumerations read from it and count against enumerations().
class LocalPrinterDriverTest : public LocalPrinterDriverBase
{
protected:
    FakePrinterCatalog m_catalog;
};

// The real CUPS catalog against a scheduler of the test's own, with two ordinary queues and
// two of the product's virtual printers.
class LocalPrinterDriverWithCupsTest : public LocalPrinterDriverBase
{
protected:
    // Starts the private scheduler and adds four PDF queues. Two of them use the virtual printers'
    // make-and-model, so the driver sees them as already installed.
    void SetUp() override
    {
        LocalPrinterDriverBase::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so this check keeps
        // the scheduler from starting on a broken fixture.
        if (HasFatalFailure()) {
            return;
        }
        // When startOrSkip returns false there is no scheduler to add queues to, so SetUp ends
        // here.
        if (!m_cupsd.startOrSkip()) {
            return;
        }
        QString error;
        // Office keeps the default options and comes out as colour (2); Laser is monochrome (1).
        // The other two carry make-and-model strings containing '#', which marks them as the
        // product's drivers.
        PrivateCupsd::QueueOptions mono;
        mono.monochrome = true;
        PrivateCupsd::QueueOptions generic;
        generic.makeAndModel = QStringLiteral("netprinter#TV#driver");
        PrivateCupsd::QueueOptions service;
        service.makeAndModel = QStringLiteral("netprinter#TV#driver17");
        ASSERT_TRUE(m_cupsd.addPdfQueue(QStringLiteral("Office"), PrivateCupsd::QueueOptions(), &error))
            << error.toStdString();
        ASSERT_TRUE(m_cupsd.addPdfQueue(QStringLiteral("Laser"), mono, &error)) << error.toStdString();
        ASSERT_TRUE(m_cupsd.addPdfQueue(QStringLiteral("Tavrin网络打印机"), generic, &error)) << error.toStdString();
        ASSERT_TRUE(m_cupsd.addPdfQueue(QStringLiteral("Office(Tavrin打印17)"), service, &error))
            << error.toStdString();
    }

    // The entries of this scheduler's queues: CUPS may add printers it finds on the network.
    static Json::Value ours(const Json::Value& list)
    {
        const QStringList names { QStringLiteral("Office"),
            QStringLiteral("Laser"),
            QStringLiteral("Tavrin网络打印机"),
            QStringLiteral("Office(Tavrin打印17)") };
        Json::Value result(Json::arrayValue);
        for (const Json::Value& entry : list) {
            // Entries are kept in the order of the input list, so the expected arrays follow the
            // scheduler's order.
            if (names.contains(QString::fromStdString(entry["printer_name"].asString()))) {
                result.append(entry);
            }
        }
        return result;
    }

    PrivateCupsd m_cupsd;
};

} // namespace

// LoadLocalPrinters replaces the given list rather than appending, so "stale" disappears. It turns
// blanks in driver names into underscores and leaves out the printer without default settings. The
// useful cache then drops every printer whose driver name contains '#'.
TEST_F(LocalPrinterDriverTest, ListsPrintersAndCachesOnlyThoseUsersMayShare)
{
    platform::PrinterInfo broken = FakePrinterCatalog::printer(QStringLiteral("Broken"), QStringLiteral("Odd Model"));
    // The test expects a printer without default settings to be absent from both the full list and
    // the cache.
    broken.hasDefaultSettings = false;
    m_catalog.setPrinters({
        FakePrinterCatalog::printer(QStringLiteral("HP"), QStringLiteral("HP Universal Printing PCL 6"), true),
        FakePrinterCatalog::printer(QStringLiteral("Tavrin网络打印机"), QStringLiteral("netprinter#TV#driver")),
        broken,
        FakePrinterCatalog::printer(QStringLiteral("Office(Tavrin打印17)"), QStringLiteral("netprinter#TV#driver17")),
        // Without "#" the name is not one of the product's drivers.
        FakePrinterCatalog::printer(QStringLiteral("Other"), QStringLiteral("netprinter generic")),
    });

    Json::Value list(Json::arrayValue);
    list.append(entry("stale", 1, "stale"));
    driver()->LoadLocalPrinters(list);
    Json::Value all(Json::arrayValue);
    // The third argument to FakePrinterCatalog::printer is true for HP, which comes out as color
    // 2; the others default to 1.
    all.append(entry("HP", 2, "HP_Universal_Printing_PCL_6"));
    all.append(entry("Tavrin网络打印机", 1, "netprinter#TV#driver"));
    all.append(entry("Office(Tavrin打印17)", 1, "netprinter#TV#driver17"));
    all.append(entry("Other", 1, "netprinter_generic"));
    EXPECT_EQ(list, all);

    // Only HP and Other remain, because the two drivers containing '#' are the product's own
    // virtual printers and are not offered for sharing.
    driver()->GetUsefulLocalPrinter();
    Json::Value useful(Json::arrayValue);
    useful.append(entry("HP", 2, "HP_Universal_Printing_PCL_6"));
    useful.append(entry("Other", 1, "netprinter_generic"));
    EXPECT_EQ(driver()->GetJsonCache(GROUP, USEFUL_KEY), useful);

    // No printers (or no print system): an empty array replaces the old list.
    m_catalog.setPrinters({});
    // The empty catalog must overwrite the previous cache with [], not leave the old two entries
    // in place.
    driver()->GetUsefulLocalPrinter();
    EXPECT_EQ(driver()->GetJsonCache(GROUP, USEFUL_KEY), Json::Value(Json::arrayValue));
}

// Driver names are cut to at most 1024 UTF-8 bytes without splitting a character. For example,
// 1023 'a' followed by "打" (3 bytes) would need 1026 bytes, so only the 1023 'a' remain. With "
// x", the blank at byte 1024 fits and becomes '_'.
TEST_F(LocalPrinterDriverTest, DriverNamesAreCutAtWholeCharactersAndBlanksBecomeUnderscores)
{
    const QString a1023(1023, QLatin1Char('a'));
    const struct
    {
        QString driverName;
        QByteArray expected;
    } table[] = {
        { QStringLiteral("激光 打印机 2"), QByteArray("激光_打印机_2") },
        { QString(1030, QLatin1Char('b')), QByteArray(1024, 'b') },
        { a1023 + QStringLiteral("打印"), QByteArray(1023, 'a') }, // "打" would end past byte 1024
        { a1023 + QStringLiteral(" x"), QByteArray(1023, 'a') + '_' },
    };
    for (const auto& row : table) {
        m_catalog.setPrinters({ FakePrinterCatalog::printer(QStringLiteral("P"), row.driverName) });
        // The list starts as a null Json::Value, and LoadLocalPrinters must still produce an array
        // of one entry.
        Json::Value list;
        driver()->LoadLocalPrinters(list);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0]["driver_name"].asString(), row.expected.toStdString());
    }
    // Listing printers is nothing wrong: no driver name reaches the console as a warning.
    QFile log(LogFilePath("/test_log.kz"));
    // The log exists only once something has been written to it, so the check runs only when the
    // file opens.
    if (log.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(log.readAll().contains("[Warn]激光_打印机_2"));
    }
}

TEST_F(LocalPrinterDriverTest, InstallPrinterStartsTheInstallerOnceUntilThePrinterAppears)
{
    const QString formed = QStringLiteral("Office(Tavrin打印17)");
    EXPECT_TRUE(driver()->InstallPrinter(QStringLiteral("Office"), 17, true));
    EXPECT_EQ(launchedArguments(),
        QStringList({ QStringLiteral("INSTALL#TV#driver17#2#") + formed + QLatin1Char(':') + g_appDir }));
    EXPECT_EQ(
        platform::programFileName(m_launcher->calls().value(0).program), g_appDir + QStringLiteral("Dalmiprinter"));
    EXPECT_EQ(balloons(),
        QStringList({ QStringLiteral(
            "正在安装(%1)，如果稍后在Windows打印机面板中未能成功安装，请以管理员权限重新运行Tavrin再试试")
                          .arg(formed) }));

    // The installer's outcome shows only in the next enumeration.
    m_catalog.addPrinter(FakePrinterCatalog::printer(formed, QStringLiteral("netprinter#TV#driver17")));
    EXPECT_FALSE(driver()->InstallPrinter(QStringLiteral("Office"), 17, true));
    EXPECT_EQ(m_launcher->calls().size(), 1);
    EXPECT_EQ(balloons().value(1), formed + QStringLiteral("打印机已安装，无需重复安装"));
}

// Stands in for an installer that reports its result on the socket as soon as it is started.
class ReportingLauncher final : public platform::ProcessLauncher
{
public:
    explicit ReportingLauncher(const QByteArray& report)
        : m_report(report)
    {
        platform::setProcessLauncher(this);
    }
    ~ReportingLauncher() override { platform::setProcessLauncher(nullptr); }
    Q_DISABLE_COPY_MOVE(ReportingLauncher)

    bool startDetached(const QString&, const QStringList&, const QString&) override
    {
        // startDetached sends the report synchronously, within 5000 ms, over the socket the driver
        // is waiting on. sent lets the tests tell a report that was never delivered from one the
        // driver ignored.
        sent = platform::sendInstallerReport(m_report, 5000);
        return true;
    }

    bool sent = false;

private:
    QByteArray m_report;
};

TEST_F(LocalPrinterDriverTest, InstallsReadTheInstallersReport)
{
    // The driver needs a non-zero timeout to wait for the report, which the launcher sends during
    // startDetached.
    LocalPrinter_DataDriver::SetInstallerReportTimeout(5000);
    const QString formed = QStringLiteral("Office(Tavrin打印17)");
    {
        ReportingLauncher installer("netprinter#2");
        // The report "netprinter#2" counts as a failure: InstallPrinter returns false and shows
        // the failure balloon after the installing balloon.
        EXPECT_FALSE(driver()->InstallPrinter(QStringLiteral("Office"), 17, true));
        EXPECT_TRUE(installer.sent);
        EXPECT_EQ(balloons().value(1),
            QStringLiteral("(%1)未能安装，请确认已安装Tavrin的打印后端并有管理打印机的权限，然后再试试").arg(formed));
    }
    {
        ReportingLauncher installer("netprinter#1");
        EXPECT_TRUE(driver()->InstallPrinter(QStringLiteral("Office"), 17, true));
        EXPECT_TRUE(installer.sent);
        // Three balloons in all: the installing and failure balloons from the first block, and the
        // installing balloon from this one.
        EXPECT_EQ(balloons().size(), 3); // "installing" only
    }
    {
        // The start-up install tells nobody, but logs a failure.
        ReportingLauncher installer("netprinter#2");
        // AutoInstallPrinter returns true because the installer was launched, even though the
        // report says it failed. It shows no balloon.
        EXPECT_TRUE(driver()->AutoInstallPrinter(false));
        EXPECT_TRUE(installer.sent);
        EXPECT_EQ(balloons().size(), 3);
    }
}

// The optional out parameter receives the code from the report's third '#' field. A missing or
// non-numeric field gives 1, a success gives 0, and a printer that is already present gives 0
// without any launch.
TEST_F(LocalPrinterDriverTest, TheStartUpInstallHandsOnTheCodeOfTheInstallersFailure)
{
    LocalPrinter_DataDriver::SetInstallerReportTimeout(5000);
    const struct
    {
        QByteArray report;
        int code;
    } cases[] = {
        { "netprinter#2#1722", 1722 }, // the scheduler does not run
        { "netprinter#2#1796", 1796 }, // the backend is missing
        { "netprinter#2", 1 }, // an installer that names no code
        { "netprinter#2#x", 1 },
        { "netprinter#1", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report.toStdString());
        ReportingLauncher installer(c.report);
        // The -2 start value makes a code that was never written fail the comparison.
        int code = -2;
        EXPECT_TRUE(driver()->AutoInstallPrinter(false, &code));
        EXPECT_TRUE(installer.sent);
        EXPECT_EQ(code, c.code);
    }
    // ReportFailureCode returns REPORT_UNKNOWN for an empty report or one that does not follow the
    // '#' format.
    EXPECT_EQ(LocalPrinter_DataDriver::ReportFailureCode(QByteArray()), LocalPrinter_DataDriver::REPORT_UNKNOWN);
    EXPECT_EQ(LocalPrinter_DataDriver::ReportFailureCode("other"), LocalPrinter_DataDriver::REPORT_UNKNOWN);
    // The printer there already is no failure.
    m_catalog.setPrinters(
        { FakePrinterCatalog::printer(QStringLiteral("Tavrin网络打印机"), QStringLiteral("netprinter#TV#driver")) });
    int code = -2;
    EXPECT_FALSE(driver()->AutoInstallPrinter(false, &code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(balloons().isEmpty());
}

// For codes 1722 and 1796, SetupAdvice names a command, addressed to an administrator unless the
// user is root. Code 5 advises on the group only for a non-root user. Codes 1 and 2 give no
// advice.
TEST(LocalPrinterSetupAdvice, TellsAUserWhatToAskAndRootWhatToRun)
{
    const struct
    {
        int code;
        bool root;
        const char* says; // empty: no advice
    } cases[] = {
        { 1722, false, "请管理员以root身份运行: service cups start" },
        { 1722, true, "请运行: service cups start" },
        { 1796, false, "请管理员以root身份在Tavrin目录中运行: ./scripts/install-printer" },
        { 1796, true, "请在Tavrin目录中运行: ./scripts/install-printer" },
        // Told only once the user is in the group and has it: the scheduler's own rule is left.
        { 5, false, "SystemGroup" },
        { 5, true, "" },
        { 1, false, "" },
        { 2, false, "" },
    };
    for (const auto& c : cases) {
        const QString advice = LocalPrinter_DataDriver::SetupAdvice(c.code, c.root);
        // An empty expected text means the advice itself must be empty.
        if (*c.says == '\0') {
            EXPECT_TRUE(advice.isEmpty()) << c.code << advice.toStdString();
        } else {
            EXPECT_TRUE(advice.contains(QString::fromUtf8(c.says))) << c.code << advice.toStdString();
            // Root is never sent to an administrator; each says how to check it is done; none
            // of these is a matter of a group, so none asks for a sign-in again.
            EXPECT_EQ(advice.contains(QStringLiteral("管理员")), !c.root) << c.code;
            EXPECT_TRUE(advice.contains(QStringLiteral("（检查："))) << c.code << advice.toStdString();
            EXPECT_FALSE(advice.contains(QStringLiteral("重新登录"))) << c.code << advice.toStdString();
        }
    }
}

// What is missing of the set-up is named all at once, one step a line in the order it is done,
// each with how to check it. The scheduler asks the group database about the user who asks, so
// a group this session lacks asks for no sign-in: the user only has to be listed in it.
TEST(LocalPrinterSetupAdvice, NamesEveryMissingStepInOrder)
{
    // Each expected fragment ends in a check clause, so the test also confirms that every step
    // says how to verify it.
    const QString scheduler = QStringLiteral("启动打印服务(CUPS): service cups start（检查：lpstat -r");
    const QString backend = QStringLiteral("./scripts/install-printer（检查：ls ");
    const QString group = QStringLiteral("usermod -aG lpadmin alice（检查：id -nG alice 列出lpadmin");
    // The four flags go to FakePrintSetupProbe::missing. In these cases a missing group membership
    // (member) calls for the group step, while a session without the group (session) alone calls
    // for nothing.
    const struct
    {
        const char* name;
        bool scheduler, backend, member, session, root;
        QStringList says; // in this order; empty: no advice
    } cases[] = {
        { "nothing set up",
            true,
            true,
            true,
            true,
            false,
            { QStringLiteral("管理员以root身份依次完成：\n1. ") + scheduler,
                QStringLiteral("\n2. 在Tavrin目录"),
                backend,
                QStringLiteral("\n3. 把您加入lpadmin组"),
                group,
                QStringLiteral("\n完成后程序会自动安装") } },
        { "scheduler up", false, true, true, true, false, { QStringLiteral("\n1. 在Tavrin目录"), backend, group } },
        { "only the group", false, false, true, true, false, { QStringLiteral("\n1. 把您加入lpadmin组"), group } },
        { "listed, not signed in again", false, false, false, true, false, {} },
        { "listed nowhere, the session has it",
            true,
            false,
            true,
            false,
            false,
            { QStringLiteral("\n1. ") + scheduler, QStringLiteral("\n2. 把您加入lpadmin组"), group } },
        { "all in place", false, false, false, false, false, {} },
        { "root, nothing set up",
            true,
            true,
            true,
            true,
            true,
            { QStringLiteral("请依次运行：\n1. ") + scheduler,
                QStringLiteral("\n2. "),
                backend,
                QStringLiteral("\n完成后程序会自动安装") } },
        { "root needs no group", false, false, true, true, true, {} },
    };
    for (const auto& c : cases) {
        const QString advice = LocalPrinter_DataDriver::SetupAdvice(
            FakePrintSetupProbe::missing(c.scheduler, c.backend, c.member, c.session), c.root);
        if (c.says.isEmpty()) {
            EXPECT_TRUE(advice.isEmpty()) << c.name << " " << advice.toStdString();
            continue;
        }
        // at moves past each fragment that is found, so the fragments must appear in order; after
        // a miss it stays where it was, so later fragments are still checked.
        int at = 0;
        for (const QString& part : c.says) {
            const int found = advice.indexOf(part, at);
            EXPECT_GE(found, 0) << c.name << ": \"" << part.toStdString() << "\" in order in " << advice.toStdString();
            at = found < 0 ? at : found + part.size();
        }
        // One line a step, each with its check, and never a sign-in again.
        const QStringList steps
            = advice.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^[0-9]+\\. ")));
        EXPECT_EQ(steps.size(), int(c.scheduler) + int(c.backend) + int(c.member && !c.root)) << c.name;
        for (const QString& step : steps) {
            EXPECT_TRUE(step.contains(QStringLiteral("（检查："))) << c.name << ": " << step.toStdString();
        }
        EXPECT_FALSE(advice.contains(QStringLiteral("注销"))) << c.name;
        // Only what is missing is asked for, and root is never sent to an administrator.
        EXPECT_EQ(advice.contains(QStringLiteral("service cups start")), c.scheduler) << c.name;
        EXPECT_EQ(advice.contains(QStringLiteral("./scripts/install-printer")), c.backend) << c.name;
        EXPECT_EQ(advice.contains(QStringLiteral("usermod")), c.member && !c.root) << c.name;
        // An administrator is mentioned only for a non-root user who has at least one step
        // missing.
        EXPECT_EQ(advice.contains(QStringLiteral("管理员")), !c.root && (c.scheduler || c.backend || c.member))
            << c.name;
    }
}

// The real launcher runs a shell script in the installer's place. The script writes to stderr and
// stdout, and both must end up in installer_output.kz in the log folder. Neither that text nor any
// "[Warn]" line may reach the captured console.
TEST_F(LocalPrinterDriverTest, WhatTheInstallerPrintsGoesToTheLogFolderNotTheConsole)
{
    // The real launcher, with an installer that prints as lpadmin does when no scheduler runs.
    m_launcher.reset();
    // The script takes the name without .exe, which is the name platform::programFileName resolves
    // to.
    QFile script(g_appDir + QStringLiteral("Dalmiprinter"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho 'lpadmin: Unable to connect to server: Bad file descriptor' >&2\necho out\n");
    script.close();
    ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // With no wait for a report, AutoInstallPrinter returns at once; the output arrives later,
    // hence the polling below.
    LocalPrinter_DataDriver::SetInstallerReportTimeout(0);

    testing::internal::CaptureStderr();
    EXPECT_TRUE(driver()->AutoInstallPrinter(false));
    QFile output(LogFilePath("/installer_output.kz"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&output] {
            // The file is reopened on every poll because it may not exist yet or may still be
            // partly written.
            if (!output.open(QIODevice::ReadOnly)) {
                return false;
            }
            const QByteArray text = output.readAll();
            output.close();
            return text.contains("Unable to connect to server") && text.contains("out\n");
        },
        10000));
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(console.find("Unable to connect"), std::string::npos) << console;
    EXPECT_EQ(console.find("[Warn]"), std::string::npos) << console;
}

// "HP Laser" forms the queue name with the blank as '_', so the catalog entry "HP_Laser(…4)"
// counts as installed, and nothing is launched.
TEST_F(LocalPrinterDriverTest, APrinterKeptUnderItsQueueNameCountsAsInstalled)
{
    m_catalog.addPrinter(
        FakePrinterCatalog::printer(QStringLiteral("HP_Laser(Tavrin打印4)"), QStringLiteral("netprinter#TV#driver4")));
    EXPECT_FALSE(driver()->InstallPrinter(QStringLiteral("HP Laser"), 4, false));
    EXPECT_TRUE(m_launcher->calls().isEmpty());
}

// The installer argument uses '#' and ':' as separators, so names containing either are refused
// before any enumeration (enumerations() stays 0). The balloon names the offending character.
TEST_F(LocalPrinterDriverTest, NamesThatWouldBreakTheCommandLineAreRefused)
{
    const struct
    {
        QString name;
        QString balloon;
    } table[] = {
        { QStringLiteral("Office#2"),
            QStringLiteral("Office#2，打印机名字不能包含#号，所以无法安装Tavrin打印特制驱动。") },
        { QStringLiteral("x:/tmp/evil/"),
            QStringLiteral("x:/tmp/evil/，打印机名字不能包含:号，所以无法安装Tavrin打印特制驱动。") },
    };
    for (const auto& row : table) {
        EXPECT_FALSE(driver()->InstallPrinter(row.name, 3, false));
        EXPECT_EQ(balloons().last(), row.balloon);
    }
    EXPECT_TRUE(m_launcher->calls().isEmpty());
    EXPECT_EQ(m_catalog.enumerations(), 0);
}

TEST_F(LocalPrinterDriverTest, PlaceholdersInsideTheNameAreTakenLiterally)
{
    // '%' sequences in the name must come through unchanged in the installer argument; colour
    // false gives the field value 1.
    EXPECT_TRUE(driver()->InstallPrinter(QStringLiteral("50%3off%1"), 5, false));
    EXPECT_EQ(launchedArguments(),
        QStringList({ QStringLiteral("INSTALL#TV#driver5#1#50%3off%1(Tavrin打印5):") + g_appDir }));
}

// AutoInstallPrinter(false) targets the virtual printer without the colour suffix and passes 1.
// AutoInstallPrinter(true) targets the one with the "(彩色)" suffix and passes 2. When the target is
// already in the catalog, it returns false and launches nothing. It never shows a balloon.
TEST_F(LocalPrinterDriverTest, AutoInstallTriesMonochromeThenColourWithoutBalloons)
{
    m_catalog.setPrinters(
        { FakePrinterCatalog::printer(QStringLiteral("Tavrin网络打印机"), QStringLiteral("netprinter#TV#driver")) });
    // The start-up job's order: monochrome first, colour when that printer is already there.
    EXPECT_FALSE(driver()->AutoInstallPrinter(false));
    EXPECT_TRUE(m_launcher->calls().isEmpty());
    EXPECT_TRUE(driver()->AutoInstallPrinter(true));
    m_catalog.setPrinters({});
    EXPECT_TRUE(driver()->AutoInstallPrinter(false));

    EXPECT_EQ(launchedArguments(),
        QStringList({ QStringLiteral("INSTALL#TV#driver#2#Tavrin网络打印机(彩色):") + g_appDir,
            QStringLiteral("INSTALL#TV#driver#1#Tavrin网络打印机:") + g_appDir }));
    EXPECT_TRUE(balloons().isEmpty());
}

TEST_F(LocalPrinterDriverTest, InstallerThatCannotStartIsReportedAsAFailure)
{
    // With setResult(false) the recording launcher reports that the installer failed to start.
    m_launcher->setResult(false);
    EXPECT_FALSE(driver()->InstallPrinter(QStringLiteral("Office"), 17, false));
    EXPECT_EQ(balloons(),
        QStringList(
            { QStringLiteral("无法启动打印机安装程序，(Office(Tavrin打印17))未能安装，请重新安装Tavrin再试试") }));
    EXPECT_FALSE(driver()->AutoInstallPrinter(false));

    // The real launcher, with no installer in the install folder.
    m_launcher.reset();
    // With the real launcher and no installer file, the start fails and the failure is written to
    // the log.
    EXPECT_FALSE(driver()->AutoInstallPrinter(true));
    QFile log(LogFilePath("/test_log.kz"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("@LocalPrinter_DataDriver::AutoInstallPrinter error:the installer ")
        + g_appDir + QStringLiteral("Dalmiprinter could not be started")));
    // Only the InstallPrinter failure shows a balloon; neither AutoInstallPrinter failure does.
    EXPECT_EQ(balloons().size(), 1);
}

// InstallPrinterAsync runs the install on a worker thread, and the balloon comes from that thread.
// A second call sees the newly added printer and launches nothing more. The run must produce no
// QSocketNotifier warnings.
TEST_F(LocalPrinterDriverTest, AsyncInstallRunsOnAWorkerAndSeesTheNewPrinterNextTime)
{
    // The worker serves the installer's report socket with Qt's local server, which warns on a
    // thread Qt did not start.
    QtWarningCapture warnings;
    driver()->InstallPrinterAsync(QStringLiteral("Office"), 17, true);
    // The install finishes on another thread, so the test waits for the balloon; ASSERT_TRUE stops
    // it if the balloon never arrives.
    ASSERT_TRUE(waitForBalloons(1));
    EXPECT_EQ(
        launchedArguments(), QStringList({ QStringLiteral("INSTALL#TV#driver17#2#Office(Tavrin打印17):") + g_appDir }));
    EXPECT_NE(balloonThreads().value(0), QThread::currentThread());

    m_catalog.addPrinter(
        FakePrinterCatalog::printer(QStringLiteral("Office(Tavrin打印17)"), QStringLiteral("netprinter#TV#driver17")));
    driver()->InstallPrinterAsync(QStringLiteral("Office"), 17, true);
    ASSERT_TRUE(waitForBalloons(2));
    EXPECT_EQ(balloons().value(1), QStringLiteral("Office(Tavrin打印17)打印机已安装，无需重复安装"));
    EXPECT_EQ(m_launcher->calls().size(), 1);

    driver()->GetUsefulLocalPrinter();
    // The cache is empty because the catalog's only printer uses a driver containing '#', which is
    // never offered for sharing.
    EXPECT_EQ(driver()->GetJsonCache(GROUP, USEFUL_KEY), Json::Value(Json::arrayValue));
    EXPECT_EQ(warnings.warnings().filter(QStringLiteral("QSocketNotifier")), QStringList());
}

// signal_install_ended fires once per async call, with the printer id. installed is true after a
// launch with no failing report or when the printer is already there. It is false after a failure
// report or when the installer does not start.
TEST_F(LocalPrinterDriverTest, AsyncInstallTellsWhetherThePrinterIsInPlaceWhenItEnds)
{
    std::mutex lock;
    QList<QPair<int, bool>> ended;
    QObject context;
    QObject::connect(
        driver(),
        &LocalPrinter_DataDriver::signal_install_ended,
        &context,
        [&](int printerId, bool installed) {
            std::unique_lock<std::mutex> locker(lock);
            ended.append({ printerId, installed });
        },
        Qt::DirectConnection);
    const auto endedCount = [&] {
        std::unique_lock<std::mutex> locker(lock);
        return ended.size();
    };

    const struct
    {
        const char* name;
        bool starts;
        bool present;
        QByteArray report; // empty: the recording launcher, which reports nothing
        bool installed;
    } cases[] = {
        { "installed", true, false, QByteArray(), true },
        { "installer reports a failure", true, false, "netprinter#2", false },
        { "installer does not start", false, false, QByteArray(), false },
        { "already there", true, true, QByteArray(), true },
    };
    const QString formed = QStringLiteral("Office(Tavrin打印17)");
    for (const auto& c : cases) {
        // setResult applies to the recording launcher; in the report cases the ReportingLauncher
        // created below replaces it as the process launcher.
        m_launcher->setResult(c.starts);
        m_catalog.setPrinters({});
        if (c.present) {
            m_catalog.addPrinter(FakePrinterCatalog::printer(formed, QStringLiteral("netprinter#TV#driver17")));
        }
        std::unique_ptr<ReportingLauncher> reporting;
        if (!c.report.isEmpty()) {
            LocalPrinter_DataDriver::SetInstallerReportTimeout(5000);
            reporting = std::make_unique<ReportingLauncher>(c.report);
        }
        // Counting before the call lets each case wait for exactly one new signal.
        const int before = endedCount();
        driver()->InstallPrinterAsync(QStringLiteral("Office"), 17, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return endedCount() == before + 1; }, 10000)) << c.name;
        // The direct connection appends from the worker under the same mutex, so the lock is held
        // while the last entry is read.
        std::unique_lock<std::mutex> locker(lock);
        EXPECT_EQ(ended.last(), qMakePair(17, c.installed)) << c.name;
        locker.unlock();
        if (reporting) {
            // The ReportingLauncher's destructor sets the process launcher to nullptr. The
            // recording launcher is therefore registered again, and the timeout goes back to 0 for
            // the next case.
            reporting.reset();
            platform::setProcessLauncher(m_launcher.get());
            LocalPrinter_DataDriver::SetInstallerReportTimeout(0);
        }
    }
}

// The real catalog lists queues sorted by name and turns the PDF model's blanks into underscores.
// The monochrome queue is color 1 and the colour queues are 2. The cache keeps only the two
// ordinary queues.
TEST_F(LocalPrinterDriverWithCupsTest, ListsTheSchedulersQueuesAndKnowsWhichVirtualPrintersExist)
{
    const std::string model = "Generic_CUPS-PDF_Printer_(w/_options)";
    Json::Value list;
    driver()->LoadLocalPrinters(list);
    Json::Value all(Json::arrayValue); // in the scheduler's order, by name
    all.append(entry("Laser", 1, model.c_str()));
    all.append(entry("Office", 2, model.c_str()));
    all.append(entry("Office(Tavrin打印17)", 2, "netprinter#TV#driver17"));
    all.append(entry("Tavrin网络打印机", 2, "netprinter#TV#driver"));
    EXPECT_EQ(ours(list), all);

    driver()->GetUsefulLocalPrinter();
    Json::Value useful(Json::arrayValue);
    useful.append(entry("Laser", 1, model.c_str()));
    useful.append(entry("Office", 2, model.c_str()));
    EXPECT_EQ(ours(driver()->GetJsonCache(GROUP, USEFUL_KEY)), useful);

    // The installer starts only for the virtual printer the scheduler does not have.
    EXPECT_FALSE(driver()->InstallPrinter(QStringLiteral("Office"), 17, true));
    EXPECT_EQ(balloons(), QStringList({ QStringLiteral("Office(Tavrin打印17)打印机已安装，无需重复安装") }));
    // The monochrome virtual printer already exists as a queue, so AutoInstallPrinter(false)
    // launches nothing; only the colour one is launched.
    EXPECT_FALSE(driver()->AutoInstallPrinter(false));
    EXPECT_TRUE(m_launcher->calls().isEmpty());
    EXPECT_TRUE(driver()->AutoInstallPrinter(true));
    EXPECT_EQ(
        launchedArguments(), QStringList({ QStringLiteral("INSTALL#TV#driver#2#Tavrin网络打印机(彩色):") + g_appDir }));
}
