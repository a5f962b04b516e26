/*
 * Runs the installer's command line against the print system behind a platform::PrinterAdmin.
 * runInstaller dispatches on the parsed verb. Install validates the fields, returns at once when
 * the printer exists, then adds the port, copies the PPD file and adds the driver, and adds and
 * enables the queue. finish reports "netprinter#1", or "netprinter#2#" plus a code, through
 * reportResult. m_failureCode holds the first failing step's code: noteFailure records it and
 * finish reads it, so every failure must be noted before finish runs. Uninstall deletes every
 * queue whose driver carries the driver prefix, deletes the port, prints what went and then clears
 * the lpoptions and spool leftovers.
 */
#include "VirtualPrinterInstaller.h"

#include <QDir>
#include <QTextStream>

#include "PrinterAdmin.h"

namespace installer {

namespace {
    // runInstaller answers 0 for an install exactly when the report equals this text.
    const QString REPORT_INSTALLED = QStringLiteral("netprinter#1");
    const QString REPORT_FAILED = QStringLiteral("netprinter#2");

    const QString BAD_COMMAND_STEP = QStringLiteral("Bad install command");
    const QString DRIVER_STEP = QStringLiteral("AddPrinterDriver failed");
    const QString PRINTER_STEP = QStringLiteral("AddPrinter failed");
    const QString ENABLE_STEP = QStringLiteral("EnablePrinter failed");
    // A command line whose fields were shifted or are too long (the code the system uses for a
    // bad parameter).
    constexpr int BAD_PARAMETER_CODE = 87;

    // Codes not listed here, OtherError among them, get the general hint.
    QString hintFor(int code)
    {
        switch (code) {
        case platform::AdminResult::FileNotFound:
            return QStringLiteral("系统找不到指定的文件;\n解决方法:请重新安装Tavrin，"
                                  "确认安装目录下的driver文件夹及其中的PPD文件完整，然后再尝试安装。");
        case platform::AdminResult::AccessDenied:
            return QStringLiteral("拒绝访问;\n解决方法:请管理员把当前用户加入lpadmin组(管理打印机的权限)，"
                                  "然后重新运行Tavrin。");
        case platform::AdminResult::ServiceUnavailable:
            return QStringLiteral("打印服务不可用;\n解决方法:请启动CUPS打印服务，"
                                  "并确认它随系统启动，然后再尝试安装。");
        case platform::AdminResult::BackendMissing:
            return QStringLiteral("Tavrin的虚拟打印机还不能使用：它的打印后端尚未安装。\n解决方法:请以root身份"
                                  "(或用sudo)在Tavrin的目录中运行一次 ./scripts/install-printer，然后重新启动Tavrin。");
        case BAD_PARAMETER_CODE:
            return QStringLiteral("参数错误;打印机名字或驱动名字过长，或含有#号。");
        default:
            return QStringLiteral("其他错误;请管理员查看CUPS的错误日志(/var/log/cups/error_log)，"
                                  "确认Tavrin的打印后端已经安装(./scripts/install-printer)。");
        }
    }

    // Appended after the hint of every install error except a missing backend.
    const QString CONTACT_LINE = QStringLiteral("如果仍然无法解决，欢迎加入Tavrin用户交流群留言，我们会尽快帮您处理。");
} // namespace

// One port serves every printer the installer adds; each uninstall deletes it after its queues.
const QString VirtualPrinterInstaller::PORT_NAME = QStringLiteral("netprinter port");
const QString VirtualPrinterInstaller::DRIVER_PREFIX = QStringLiteral("netprinter");
const QString VirtualPrinterInstaller::DRIVER_FOLDER = QStringLiteral("driver");
const QString VirtualPrinterInstaller::COLOR_PPD = QStringLiteral("DOZIRAZ.ppd");
const QString VirtualPrinterInstaller::MONO_PPD = QStringLiteral("mono_DOZIRAZ.ppd");
const QString VirtualPrinterInstaller::PRINTER_COMMENT = QStringLiteral("Ostrafen网络打印机");
const QString VirtualPrinterInstaller::NOTICE_TITLE = QStringLiteral("Notice");

// Only a reference is kept, so admin must outlive the installer.
VirtualPrinterInstaller::VirtualPrinterInstaller(platform::PrinterAdmin& admin)
    : m_admin(admin)
{
}

QString VirtualPrinterInstaller::installPrinter(const InstallParameters& parameters)
{
    const QString driverName = DRIVER_PREFIX + parameters.driverSuffix;
    // A shifted field or any field over MAX_FIELD_CHARS refuses the install before anything is
    // touched, and the report ends in "#87".
    if (parameters.extraFields || parameters.driverSuffix.size() > MAX_FIELD_CHARS
        || parameters.printerName.size() > MAX_FIELD_CHARS || parameters.sourceFolder.size() > MAX_FIELD_CHARS
        || driverName.size() > MAX_DRIVER_NAME_CHARS) {
        showInstallError(BAD_COMMAND_STEP, BAD_PARAMETER_CODE, QString());
        return finish(false);
    }

    // A printer of that name is there already: nothing to do, and the caller learns it is there.
    if (m_admin.printerExists(parameters.printerName)) {
        // Neither the port nor the driver is checked here; an existing name alone reports success.
        return finish(true);
    }

    const platform::AdminResult portResult = m_admin.addPort(PORT_NAME);
    const bool port = portResult.ok();
    if (!port) {
        // A port failure shows no notice and does not stop the driver and printer steps, but its
        // code is noted first, so the report carries it even when a later step also fails.
        noteFailure(portResult.code);
    }
    const bool driver = installDriver(parameters, driverName);
    // A queue is added only when its driver went in.
    const bool printer = driver && addPrinter(parameters, driverName);
    return finish(port && driver && printer);
}

bool VirtualPrinterInstaller::installDriver(const InstallParameters& parameters, const QString& driverName)
{
    // The driver files lie in the install folder the command line names; a folder too short to
    // be one means the current folder.
    QString sourceRoot = parameters.sourceFolder.size() < 4 ? QDir::currentPath() : parameters.sourceFolder;
    // Sources shorter than 4 characters ("", "/") were already replaced, so a trailing "/" is
    // dropped from a real folder: "/opt/app/" gives "/opt/app/driver/" followed by the colour or
    // mono PPD name.
    if (sourceRoot.endsWith(QLatin1Char('/')) && sourceRoot.size() > 1) {
        sourceRoot.chop(1);
    }
    const QString source
        = sourceRoot + QLatin1Char('/') + DRIVER_FOLDER + QLatin1Char('/') + (parameters.color ? COLOR_PPD : MONO_PPD);

    const QString directory = m_admin.driverDirectory();
    if (directory.isEmpty()) {
        // A missing driver folder is reported with the access-denied code and its hint.
        showInstallError(DRIVER_STEP, platform::AdminResult::AccessDenied, QStringLiteral("no driver folder"));
        return false;
    }
    // The directory is joined with no separator added, and the cleaned suffix keeps its "#":
    // "#TV#driver7" gives DOZIRAZ#TV#driver7.ppd.
    const QString target
        = directory + QStringLiteral("DOZIRAZ") + cleanDriverSuffix(parameters.driverSuffix) + QStringLiteral(".ppd");
    platform::AdminResult result = m_admin.copyFile(source, target);
    if (result.ok()) {
        // The driver is added only when the copy worked; either failure gives the notice and notes
        // its code.
        result = m_admin.addDriver(platform::PrinterDriverRecord { driverName, target });
    }
    if (!result.ok()) {
        showInstallError(DRIVER_STEP, result.code, result.detail);
        return false;
    }
    return true;
}

bool VirtualPrinterInstaller::addPrinter(const InstallParameters& parameters, const QString& driverName)
{
    platform::PrinterRecord record;
    record.name = parameters.printerName;
    record.portName = PORT_NAME;
    record.driverName = driverName;
    record.comment = PRINTER_COMMENT;
    record.shared = false;
    platform::AdminResult result = m_admin.addPrinter(record);
    if (!result.ok()) {
        showInstallError(PRINTER_STEP, result.code, result.detail);
        return false;
    }
    // A new queue takes no jobs until it is enabled and accepting.
    result = m_admin.enablePrinter(parameters.printerName);
    if (!result.ok()) {
        showInstallError(ENABLE_STEP, result.code, result.detail);
        return false;
    }
    return true;
}

QStringList VirtualPrinterInstaller::uninstallPrinter(QStringList* failed, QString* listError, QStringList* remaining)
{
    QStringList removed;
    QList<platform::AdminPrinter> printers;
    const platform::AdminResult listed = m_admin.listPrinters(&printers);
    if (!listed.ok()) {
        if (listError != nullptr) {
            *listError = listed.detail;
        }
        // On a failed listing nothing is deleted, not even the port.
        return removed;
    }
    for (const platform::AdminPrinter& printer : printers) {
        // The driver is either exactly the prefix or the prefix followed by "#", so a driver named
        // "netprinterX" is not taken.
        const bool ours
            = printer.driverName == DRIVER_PREFIX || printer.driverName.startsWith(DRIVER_PREFIX + QLatin1Char('#'));
        // A queue of the program's whose deletion failed also goes into remaining, so the leftover
        // clean-up treats it as still existing and keeps its lines.
        if (ours && deletePrinter(printer, failed)) {
            removed << printer.name;
        } else if (remaining != nullptr) {
            *remaining << printer.name;
        }
    }
    // The port is deleted whatever happened to the queues, and its result is not checked.
    m_admin.deletePort(PORT_NAME);
    return removed;
}

bool VirtualPrinterInstaller::deletePrinter(const platform::AdminPrinter& printer, QStringList* failed)
{
    const platform::AdminResult result = m_admin.deletePrinter(printer.name);
    if (!result.ok() && failed != nullptr) {
        *failed << QStringLiteral("%1 (%2)").arg(printer.name, result.detail);
    }
    // The driver is deleted even when the queue could not be, and that result is ignored.
    m_admin.deleteDriver(printer.driverName);
    return result.ok();
}

QString VirtualPrinterInstaller::finish(bool installed)
{
    // A failure names the code of its first failed step, so the program can tell the user what
    // to do about it.
    const int code = m_failureCode != platform::AdminResult::Ok ? m_failureCode : platform::AdminResult::OtherError;
    const QString report = installed ? REPORT_INSTALLED : REPORT_FAILED + QLatin1Char('#') + QString::number(code);
    m_admin.reportResult(report);
    return report;
}

void VirtualPrinterInstaller::noteFailure(int code)
{
    // The first noted code wins: a later failure never overwrites it.
    if (m_failureCode == platform::AdminResult::Ok) {
        m_failureCode = code;
    }
}

void VirtualPrinterInstaller::showInstallError(const QString& step, int code, const QString& detail)
{
    noteFailure(code);
    // Each failed step shows its own notice, while the report keeps only the first code.
    m_admin.notify(NOTICE_TITLE, installErrorText(step, code, detail));
}

QString VirtualPrinterInstaller::uninstallReport(const QStringList& removed, const QStringList& failed)
{
    QString text;
    // The "nothing to remove" line appears only when no queue was removed and none failed. Each
    // failed entry already holds "name (detail)".
    if (removed.isEmpty() && failed.isEmpty()) {
        text = QStringLiteral("Dalmiprinter: no queue of the virtual printer to remove\n");
    }
    for (const QString& name : removed) {
        text += QStringLiteral("Dalmiprinter: removed the queue %1\n").arg(name);
    }
    for (const QString& name : failed) {
        text += QStringLiteral("Dalmiprinter: could not remove the queue %1\n").arg(name);
    }
    return text;
}

QString VirtualPrinterInstaller::installErrorText(const QString& step, int code, const QString& detail)
{
    // The step, the code and the print system's words mean nothing to the user where the hint
    // says all there is to do.
    if (code == platform::AdminResult::BackendMissing) {
        return hintFor(code);
    }
    // Each arg fills the lowest placeholder left: the step fills %1, the code %2, the hint %3 and
    // the contact line %4.
    QString text = QStringLiteral("%1,error:%2,%3\n%4").arg(step).arg(code).arg(hintFor(code), CONTACT_LINE);
    if (!detail.isEmpty()) {
        text += QLatin1Char('\n') + detail;
    }
    return text;
}

int runInstaller(const QString& commandLine,
    platform::PrinterAdmin& admin,
    const SpoolExportEnvironment* exportEnvironment,
    const UninstallLeftovers* leftovers)
{
    InstallParameters parameters;
    VirtualPrinterInstaller installer(admin);
    switch (parseCommandLine(commandLine, &parameters)) {
    case InstallVerb:
        return installer.installPrinter(parameters) == REPORT_INSTALLED ? 0 : 1;
    case UninstallVerb: {
        // Said on the console: the user who typed UNINSTALL sees what went.
        QStringList failed;
        QString listError;
        ForgottenQueues queues;
        // Every queue that stays, whether not the program's or not deletable, becomes existing, so
        // the leftovers only lose lines of queues that are really gone.
        const QStringList removed = installer.uninstallPrinter(&failed, &listError, &queues.existing);
        queues.removed = removed;
        if (!listError.isEmpty()) {
            // Not "nothing to remove": nobody could tell whether there was.
            QTextStream(stderr)
                << QStringLiteral("Dalmiprinter: error: cannot list the print queues: %1\n").arg(listError);
            // With the queues unknown, no leftovers are touched and nothing goes to stdout.
            return 1;
        }
        QTextStream out(stdout);
        out << VirtualPrinterInstaller::uninstallReport(removed, failed);
        QStringList leftOver;
        if (leftovers != nullptr) {
            // Leftovers are cleared only after the queues, so existing describes the scheduler
            // after the removal.
            removeLeftovers(*leftovers, queues, &leftOver);
        }
        for (const QString& line : qAsConst(leftOver)) {
            out << QStringLiteral("Dalmiprinter: %1\n").arg(line);
        }
        // Any queue that could not be deleted, or any leftover that could not be removed, makes
        // the exit code 1.
        return failed.isEmpty() && leftOver.isEmpty() ? 0 : 1;
    }
    case ExportSpoolVerb:
        if (exportEnvironment != nullptr) {
            // The number of pages written is dropped: the export always answers 0, as it does
            // without an environment.
            exportSpoolToEmf(commandLine, *exportEnvironment);
        }
        return 0;
    // A line giving no verb at all also ends here and answers 0.
    default:
        // The other keywords have nothing to do on this system.
        return 0;
    }
}

} // namespace installer
