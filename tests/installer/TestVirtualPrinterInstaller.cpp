/*
 * Tests the line-driven installer and VirtualPrinterInstaller against FakePrinterAdmin, which
 * records ports, drivers, queues, notices and reports and can be told to fail one named operation
 * with a given code. An INSTALL line of the form INSTALL#TV#<driver>#<colour>#<name>:<folder> runs
 * port, driver copy and add, printer add, then enable, reporting "netprinter#1" on success or
 * "netprinter#2#<code>" with at most one notice on failure. UNINSTALL removes only queues of the
 * program's driver. installErrorText and CupsPrinterAdmin::codeForMessage turn scheduler refusals
 * into codes and user-facing text.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "CupsPrinterAdmin.h"
#include "FakePrinterAdmin.h"
#include "InstallCommand.h"
#include "VirtualPrinterInstaller.h"

using installer::VirtualPrinterInstaller;

namespace {

// An install folder with the two PPDs in driver/, each marked with its own first line.
class InstallerFixture : public ::testing::Test
{
protected:
    // Both PPDs carry the same NickName, so only their first line ("colour" or "mono") shows which
    // one the installer copied into the driver directory. A fatal assertion here stops SetUp, and
    // the test body then does not run.
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        ASSERT_TRUE(QDir(m_folder.path()).mkpath(QStringLiteral("driver")));
        writeFile(QStringLiteral("driver/DOZIRAZ.ppd"), "colour\n*NickName: \"netprinter\"\n");
        writeFile(QStringLiteral("driver/mono_DOZIRAZ.ppd"), "mono\n*NickName: \"netprinter\"\n");
    }

    // Names are relative to the temporary folder, and parent folders are not created, so driver/
    // has to be made before the PPDs are written.
    void writeFile(const QString& name, const QByteArray& content)
    {
        QFile file(m_folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // The trailing slash is kept because every INSTALL line below appends the folder right after
    // the colon.
    QString folder() const { return m_folder.path() + QLatin1Char('/'); }

    // Every call shares m_admin, so ports, reports and notices pile up across calls within one
    // test. Tests that need a clean record make their own FakePrinterAdmin.
    int run(const QString& line) { return installer::runInstaller(line, m_admin); }

    static QByteArray contentOf(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_folder;
    FakePrinterAdmin m_admin;
};

} // namespace

TEST_F(InstallerFixture, InstallsPortDriverAndEnabledPrinter)
{
    // Here "driver17" yields the driver "netprinter#TV#driver17" and the copied PPD
    // "DOZIRAZ#TV#driver17.ppd". Colour code 2 picks the colour PPD, "Office(Tavrin打印17)" is the
    // queue, and the folder follows the colon.
    EXPECT_EQ(run(QStringLiteral("INSTALL#TV#driver17#2#Office(Tavrin打印17):") + folder()), 0);

    EXPECT_EQ(m_admin.ports, QStringList { QStringLiteral("netprinter port") });
    ASSERT_TRUE(m_admin.drivers.contains(QStringLiteral("netprinter#TV#driver17")));
    const QString ppd = m_admin.drivers.value(QStringLiteral("netprinter#TV#driver17")).dataFile;
    EXPECT_EQ(ppd, m_admin.driverDirectory() + QStringLiteral("DOZIRAZ#TV#driver17.ppd"));
    EXPECT_TRUE(contentOf(ppd).startsWith("colour\n"));

    ASSERT_TRUE(m_admin.installed.contains(QStringLiteral("Office(Tavrin打印17)")));
    const FakePrinterAdmin::Printer printer = m_admin.installed.value(QStringLiteral("Office(Tavrin打印17)"));
    EXPECT_TRUE(printer.enabled);
    EXPECT_EQ(printer.record.portName, QStringLiteral("netprinter port"));
    EXPECT_EQ(printer.record.driverName, QStringLiteral("netprinter#TV#driver17"));
    EXPECT_EQ(printer.record.comment, QStringLiteral("Ostrafen网络打印机"));
    EXPECT_FALSE(printer.record.shared);
    EXPECT_TRUE(m_admin.notices.isEmpty());
    EXPECT_EQ(m_admin.reports, QStringList { QStringLiteral("netprinter#1") });
}

TEST_F(InstallerFixture, ColourCodeOneTakesTheMonochromePpd)
{
    // Colour code 1 copies mono_DOZIRAZ.ppd instead, which the "mono" first line of the copied
    // file shows.
    EXPECT_EQ(run(QStringLiteral("INSTALL#TV#driver#1#Tavrin网络打印机:") + folder()), 0);
    const QString ppd = m_admin.drivers.value(QStringLiteral("netprinter#TV#driver")).dataFile;
    EXPECT_TRUE(contentOf(ppd).startsWith("mono\n"));
}

TEST_F(InstallerFixture, AnInstalledPrinterIsLeftAloneAndReportedAsThere)
{
    m_admin.addInstalledPrinter(QStringLiteral("Office"), QStringLiteral("netprinter#TV#driver3"));
    // Because a queue of this name already exists, no port, driver or queue is added, yet the run
    // still reports success.
    EXPECT_EQ(run(QStringLiteral("INSTALL#TV#driver3#2#Office:") + folder()), 0);
    EXPECT_TRUE(m_admin.ports.isEmpty());
    EXPECT_EQ(m_admin.installed.size(), 1);
    EXPECT_TRUE(m_admin.notices.isEmpty());
    EXPECT_EQ(m_admin.reports, QStringList { QStringLiteral("netprinter#1") });

    // The check is by the name asked for, not a fixed one.
    EXPECT_EQ(run(QStringLiteral("INSTALL#TV#driver4#2#Second:") + folder()), 0);
    EXPECT_TRUE(m_admin.installed.contains(QStringLiteral("Second")));
}

TEST_F(InstallerFixture, EachFailedStepIsToldOnceAndReportedAsFailed)
{
    // printerCreated records whether the queue exists after the failing step. A failed port add
    // gives no notice and the queue is still made; a failed enable leaves the queue made but told
    // about; a failed copy, driver add or printer add leaves no queue.
    struct FailureCase
    {
        const char* operation;
        int code;
        const char* notice; // empty: no notice
        bool printerCreated;
    };
    const FailureCase cases[] = {
        { "addPort", 1722, "", true },
        { "copyFile", 5, "Notice: AddPrinterDriver failed,error:5,", false },
        { "addDriver", 2, "Notice: AddPrinterDriver failed,error:2,", false },
        { "addPrinter", 5, "Notice: AddPrinter failed,error:5,", false },
        { "enablePrinter", 1722, "Notice: EnablePrinter failed,error:1722,", true },
    };
    for (const FailureCase& entry : cases) {
        SCOPED_TRACE(entry.operation);
        FakePrinterAdmin admin;
        admin.failOperation(QString::fromUtf8(entry.operation), entry.code);
        EXPECT_EQ(installer::runInstaller(QStringLiteral("INSTALL#TV#driver3#2#Office:") + folder(), admin), 1);
        if (*entry.notice == '\0') {
            EXPECT_TRUE(admin.notices.isEmpty());
        } else {
            ASSERT_EQ(admin.notices.size(), 1);
            EXPECT_TRUE(admin.notices.first().startsWith(QString::fromUtf8(entry.notice)))
                << admin.notices.first().toStdString();
        }
        EXPECT_EQ(admin.installed.contains(QStringLiteral("Office")), entry.printerCreated);
        // The report carries the failing step's code; for example, addPort failing with 1722 gives
        // "netprinter#2#1722".
        EXPECT_EQ(admin.reports, QStringList { QStringLiteral("netprinter#2#%1").arg(entry.code) });
    }
}

TEST_F(InstallerFixture, AMissingDriverFileFailsTheDriverStep)
{
    // With colour code 2 the colour PPD is needed, so removing it fails the driver step with code
    // 2, just as a failed copy would.
    ASSERT_TRUE(QFile::remove(m_folder.filePath(QStringLiteral("driver/DOZIRAZ.ppd"))));
    EXPECT_EQ(run(QStringLiteral("INSTALL#TV#driver3#2#Office:") + folder()), 1);
    ASSERT_EQ(m_admin.notices.size(), 1);
    EXPECT_TRUE(m_admin.notices.first().startsWith(QStringLiteral("Notice: AddPrinterDriver failed,error:2,")));
    EXPECT_TRUE(m_admin.installed.isEmpty());
    EXPECT_EQ(m_admin.reports, QStringList { QStringLiteral("netprinter#2#2") });
}

TEST_F(InstallerFixture, BareInstallTakesTheCurrentFolderAndFailsOnTheEmptyName)
{
    const QString before = QDir::currentPath();
    // The working folder is restored before any ASSERT can return early, so a failure here cannot
    // leave later tests in the temporary folder.
    ASSERT_TRUE(QDir::setCurrent(m_folder.path()));
    EXPECT_EQ(run(QStringLiteral("INSTALL")), 1);
    QDir::setCurrent(before);

    // The driver came from the current folder's monochrome PPD; only the printer was refused.
    EXPECT_TRUE(contentOf(m_admin.drivers.value(QStringLiteral("netprinter")).dataFile).startsWith("mono\n"));
    ASSERT_EQ(m_admin.notices.size(), 1);
    EXPECT_TRUE(m_admin.notices.first().startsWith(QStringLiteral("Notice: AddPrinter failed,")));
    EXPECT_TRUE(m_admin.installed.isEmpty());
    EXPECT_EQ(m_admin.reports, QStringList { QStringLiteral("netprinter#2#1") });
}

TEST_F(InstallerFixture, RefusesShiftedOrOverlongFields)
{
    // Each line is refused with code 87 before any admin call. One has an extra field after the
    // name, one has a 260-character name, and one has a 250-character driver field.
    const QString lines[] = {
        QStringLiteral("INSTALL#TV#driver3#2#Office#1:") + folder(),
        QStringLiteral("INSTALL#TV#driver3#2#") + QString(260, QLatin1Char('n')) + QLatin1Char(':') + folder(),
        QStringLiteral("INSTALL#TV#") + QString(250, QLatin1Char('d')) + QStringLiteral("#2#Office:") + folder(),
    };
    for (const QString& line : lines) {
        FakePrinterAdmin admin;
        EXPECT_EQ(installer::runInstaller(line, admin), 1);
        EXPECT_TRUE(admin.ports.isEmpty());
        EXPECT_TRUE(admin.installed.isEmpty());
        ASSERT_EQ(admin.notices.size(), 1);
        EXPECT_TRUE(admin.notices.first().startsWith(QStringLiteral("Notice: Bad install command,error:87,")));
        EXPECT_EQ(admin.reports, QStringList { QStringLiteral("netprinter#2#87") });
    }
}

// Generic (driver "netprinter#TV#driver") and the installed Office go, along with their drivers
// and the port. Lookalike stays, because its driver "netprinterX" only begins like the program's.
// A successful UNINSTALL adds no report.
TEST_F(InstallerFixture, UninstallRemovesEveryVirtualPrinterAndNothingElse)
{
    ASSERT_EQ(run(QStringLiteral("INSTALL#TV#driver3#2#Office:") + folder()), 0);
    m_admin.addInstalledPrinter(QStringLiteral("Generic"), QStringLiteral("netprinter#TV#driver"));
    m_admin.addInstalledPrinter(QStringLiteral("Laser"), QStringLiteral("HP LaserJet"));
    m_admin.addInstalledPrinter(QStringLiteral("Lookalike"), QStringLiteral("netprinterX"));
    // The earlier INSTALL's success report is cleared so that only UNINSTALL's output is checked.
    m_admin.reports.clear();

    EXPECT_EQ(run(QStringLiteral("UNINSTALL")), 0);
    EXPECT_EQ(m_admin.installed.keys(), (QList<QString> { QStringLiteral("Laser"), QStringLiteral("Lookalike") }));
    EXPECT_EQ(
        m_admin.drivers.keys(), (QList<QString> { QStringLiteral("HP LaserJet"), QStringLiteral("netprinterX") }));
    EXPECT_TRUE(m_admin.ports.isEmpty());
    EXPECT_TRUE(m_admin.reports.isEmpty());
    EXPECT_TRUE(m_admin.notices.isEmpty());
}

// UNINSTALL says on the console which queues went, and which could not.
TEST_F(InstallerFixture, UninstallNamesTheQueuesItRemoved)
{
    m_admin.addInstalledPrinter(QStringLiteral("Generic"), QStringLiteral("netprinter#TV#driver"));
    m_admin.addInstalledPrinter(QStringLiteral("Office"), QStringLiteral("netprinter"));
    m_admin.addInstalledPrinter(QStringLiteral("Laser"), QStringLiteral("HP LaserJet"));
    VirtualPrinterInstaller installer(m_admin);
    QStringList failed;
    // Generic, with driver "netprinter#TV#driver", and Office, with the bare "netprinter", both
    // count as the program's queues; Laser does not. The queues that could not be deleted go into
    // failed.
    const QStringList removed = installer.uninstallPrinter(&failed);
    EXPECT_EQ(removed, (QStringList { QStringLiteral("Generic"), QStringLiteral("Office") }));
    EXPECT_TRUE(failed.isEmpty());
    EXPECT_EQ(VirtualPrinterInstaller::uninstallReport(removed, failed),
        QStringLiteral("Dalmiprinter: removed the queue Generic\nDalmiprinter: removed the queue Office\n"));
    // Nothing left to remove, and a removal the print system refuses.
    EXPECT_TRUE(installer.uninstallPrinter().isEmpty());
    EXPECT_EQ(VirtualPrinterInstaller::uninstallReport({}, {}),
        QStringLiteral("Dalmiprinter: no queue of the virtual printer to remove\n"));
    m_admin.addInstalledPrinter(QStringLiteral("Office"), QStringLiteral("netprinter"));
    m_admin.failOperation(QStringLiteral("deletePrinter"), 5);
    // With deletePrinter refused with code 5, nothing counts as removed, and failed gets one entry
    // that begins with the queue's name. The line-driven UNINSTALL then exits with 1.
    EXPECT_TRUE(installer.uninstallPrinter(&failed).isEmpty());
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed.first().startsWith(QStringLiteral("Office"))) << failed.first().toStdString();
    EXPECT_EQ(run(QStringLiteral("UNINSTALL")), 1);
}

// A scheduler that does not answer is not a machine without queues: nothing is removed, and
// UNINSTALL fails with the reason instead of reporting that there was nothing to remove.
TEST_F(InstallerFixture, UninstallFailsWhenThePrintSystemCannotListItsQueues)
{
    m_admin.addInstalledPrinter(QStringLiteral("Office"), QStringLiteral("netprinter"));
    // When listing fails, uninstallPrinter returns an empty list that must not be read as "nothing
    // to remove": listError carries the reason, Office stays, and UNINSTALL exits with 1.
    m_admin.failOperation(QStringLiteral("listPrinters"), platform::AdminResult::ServiceUnavailable);
    VirtualPrinterInstaller installer(m_admin);
    QStringList failed;
    QString listError;
    EXPECT_TRUE(installer.uninstallPrinter(&failed, &listError).isEmpty());
    EXPECT_TRUE(listError.contains(QStringLiteral("listPrinters failed"))) << listError.toStdString();
    EXPECT_EQ(m_admin.installed.keys(), QList<QString> { QStringLiteral("Office") });
    EXPECT_EQ(run(QStringLiteral("UNINSTALL")), 1);
    EXPECT_EQ(m_admin.installed.keys(), QList<QString> { QStringLiteral("Office") });
}

// A user's first run before root installed the backend: the scheduler refuses the queue's device
// URI, and the user is told what to do, not pointed at a log only root reads.
TEST(InstallErrorText, AMissingBackendSaysToRunTheInstallScriptAsRoot)
{
    const QString refusal = QStringLiteral("lpadmin: Bad device-uri scheme \"netprinter\".");
    // codeForMessage maps lpadmin's message text to AdminResult codes: the bad device-uri scheme
    // message becomes BackendMissing, and "Forbidden" becomes AccessDenied.
    ASSERT_EQ(platform::CupsPrinterAdmin::codeForMessage(refusal), platform::AdminResult::BackendMissing);
    EXPECT_EQ(platform::CupsPrinterAdmin::codeForMessage(QStringLiteral("lpadmin: Forbidden")),
        platform::AdminResult::AccessDenied);
    // For code 1796 with this refusal, the text points the user to the install script and leaves
    // out the step name, the raw message and the log name.
    const QString text
        = VirtualPrinterInstaller::installErrorText(QStringLiteral("AddPrinter failed"), 1796, refusal);
    EXPECT_TRUE(text.contains(QStringLiteral("以root身份"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("./scripts/install-printer"))) << text.toStdString();
    for (const char* hidden : { "error_log", "Bad device-uri", "AddPrinter failed" }) {
        EXPECT_FALSE(text.contains(QLatin1String(hidden))) << text.toStdString();
    }
}

TEST(InstallErrorText, NamesTheStepTheCodeAndAHint)
{
    const QString text = VirtualPrinterInstaller::installErrorText(
        QStringLiteral("AddPrinter failed"), 5, QStringLiteral("lpadmin: Forbidden"));
    // Otherwise the text is laid out as "<step>,error:<code>,<hint>;" on its first line, with the
    // print system's message as its last line.
    EXPECT_TRUE(text.startsWith(QStringLiteral("AddPrinter failed,error:5,拒绝访问;\n"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("\nlpadmin: Forbidden")));
    // Each of these codes must give text that differs from code 5's, so each code carries its own
    // hint.
    for (const int code : { 2, 1722, 87, 13 }) {
        EXPECT_NE(VirtualPrinterInstaller::installErrorText(QStringLiteral("x"), code, QString()),
            VirtualPrinterInstaller::installErrorText(QStringLiteral("x"), 5, QString()));
    }
}
