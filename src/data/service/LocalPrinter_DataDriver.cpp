#include "LocalPrinter_DataDriver.h"

#include <atomic>
#include <exception>
#include <mutex>

#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <QThread>

#include "CupsPrintSetupProbe.h"
#include "InstallerReport.h"
#include "LogData.h"
#include "PrinterAdmin.h"
#include "PrinterCatalog.h"
#include "PrintSetupProbe.h"
#include "ProcessGlobals.h"
#include "ProcessLauncher.h"
#include "WindowsNames.h"

namespace {

const QString CACHE_GROUP = QStringLiteral("LocalPrinter_DataDriver");
const QString USEFUL_PRINTERS_KEY = QStringLiteral("GetUsefulLocalPrinter");
// Driver names of the product's own virtual printers begin with "netprinter#".
const QString VIRTUAL_DRIVER_MARK = QStringLiteral("netprinter#");
constexpr int DRIVER_NAME_MAX_BYTES = 1024;

const QString SERVICE_PRINTER_NAME = QStringLiteral("%1(Tavrin打印%2)");
const QString GENERIC_PRINTER_NAME = QStringLiteral("Tavrin网络打印机");
const QString GENERIC_COLOR_PRINTER_NAME = QStringLiteral("Tavrin网络打印机(彩色)");
// Installer command lines: %1 colour code, %2 printer name, %3 install folder, %4 service printer id.
const QString SERVICE_COMMAND_LINE = QStringLiteral("INSTALL#TV#driver%4#%1#%2:%3");
const QString GENERIC_COMMAND_LINE = QStringLiteral("INSTALL#TV#driver#%1#%2:%3");

const QString NAME_WITH_HASH_TEXT = QStringLiteral("，打印机名字不能包含#号，所以无法安装Tavrin打印特制驱动。");
const QString NAME_WITH_COLON_TEXT = QStringLiteral("，打印机名字不能包含:号，所以无法安装Tavrin打印特制驱动。");
const QString ALREADY_INSTALLED_TEXT = QStringLiteral("打印机已安装，无需重复安装");
const QString INSTALLING_TEXT
    = QStringLiteral("正在安装(%1)，如果稍后在Windows打印机面板中未能成功安装，请以管理员权限重新运行Tavrin再试试");
const QString INSTALLER_FAILED_TEXT = QStringLiteral("无法启动打印机安装程序，(%1)未能安装，请重新安装Tavrin再试试");
const QString INSTALL_FAILED_TEXT = QStringLiteral("(%1)未能安装，请确认已安装Tavrin的打印后端并有管理打印机的权限，然后再试试");

// The installer's reports: the printer is in place, or it is not ("netprinter#2#<code>", or
// without the code from an installer that gives none).
const QByteArray REPORT_INSTALLED = "netprinter#1";
const QByteArray REPORT_FAILED = "netprinter#2";
// Where what the installer and the print system's tools print goes: the log folder, never the
// program's console.
const char* const INSTALLER_OUTPUT_FILE = "/installer_output.kz";

// Set-up advice for the failures a user can do something about, for a user who is not root and
// for root: each step with the command that does it and how to check it is done.
const QString START_SCHEDULER_COMMAND = QStringLiteral("service cups start");
const QString CHECK_TEXT = QStringLiteral("%1（检查：%2）");
const QString CHECK_SCHEDULER_TEXT = QStringLiteral("lpstat -r 显示“scheduler is running”");
// "%1" is the backend's path.
const QString CHECK_BACKEND_TEXT = QStringLiteral("ls %1 列出该文件");
// "%1" is the user's login name. The scheduler reads the group database when a user asks: the
// group counts for it at once, without a new sign-in.
const QString CHECK_GROUP_TEXT = QStringLiteral("id -nG %1 列出lpadmin；无需重新登录");
const QString SCHEDULER_DOWN_USER_TEXT
    = QStringLiteral("打印服务(CUPS)未运行，虚拟打印机未能安装。请管理员以root身份运行: %1");
const QString SCHEDULER_DOWN_ROOT_TEXT = QStringLiteral("打印服务(CUPS)未运行，虚拟打印机未能安装。请运行: %1");
const QString BACKEND_MISSING_USER_TEXT
    = QStringLiteral("虚拟打印机的后端未安装。请管理员以root身份在Tavrin目录中运行: ./scripts/install-printer");
const QString BACKEND_MISSING_ROOT_TEXT
    = QStringLiteral("虚拟打印机的后端未安装。请在Tavrin目录中运行: ./scripts/install-printer");
// Given only when the group database lists the user in lpadmin: the scheduler refuses all the
// same, so what is left is the scheduler's own rule of who administers printers.
const QString ACCESS_DENIED_USER_TEXT = QStringLiteral(
    "打印服务拒绝您安装虚拟打印机，虽然您已在lpadmin组中。请管理员确认打印服务允许lpadmin组管理打印机（检查："
    "/etc/cups/cups-files.conf 的 SystemGroup 含有lpadmin），然后重新启动打印服务。");
// The missing steps of the set-up, all at once, numbered, one a line: what an administrator
// does (or root itself).
const QString MISSING_STEPS_USER_TEXT = QStringLiteral("虚拟打印机未能安装。请管理员以root身份依次完成：");
const QString MISSING_STEPS_ROOT_TEXT = QStringLiteral("虚拟打印机未能安装。请依次运行：");
const QString STEP_START_SCHEDULER_TEXT = QStringLiteral("启动打印服务(CUPS): %1").arg(START_SCHEDULER_COMMAND);
const QString STEP_INSTALL_BACKEND_TEXT
    = QStringLiteral("在Tavrin目录中安装虚拟打印机的后端: ./scripts/install-printer");
const QString STEP_JOIN_GROUP_TEXT = QStringLiteral("把您加入lpadmin组: usermod -aG lpadmin %1");
const QString INSTALLS_BY_ITSELF_TEXT = QStringLiteral("完成后程序会自动安装虚拟打印机。");
const QString LINE_END = QStringLiteral("。");

// One installer at a time, so the one waiting on the report socket reads its own installer's.
std::mutex g_installLock;
std::atomic<int> g_reportTimeoutMs { 60000 };

QString colorCode(bool color)
{
    return color ? QStringLiteral("2") : QStringLiteral("1");
}

// The driver name as UTF-8, at most DRIVER_NAME_MAX_BYTES bytes (never ending inside a
// character), with every blank turned into "_" so the name can serve as a printer code.
QByteArray driverNameText(const QString& driverName)
{
    QByteArray bytes = driverName.toUtf8();
    if (bytes.size() > DRIVER_NAME_MAX_BYTES) {
        int cut = DRIVER_NAME_MAX_BYTES;
        while (cut > 0 && (static_cast<unsigned char>(bytes.at(cut)) & 0xC0) == 0x80) {
            --cut;
        }
        bytes.truncate(cut);
    }
    bytes.replace(' ', '_');
    return bytes;
}

void logWarning(const QString& text)
{
    LogData::instance()->WriteLog(text, 2);
}

} // namespace

LocalPrinter_DataDriver::LocalPrinter_DataDriver()
{
    // The first use may come from a worker thread (login, start-up install); the object must
    // still live on a thread that keeps running so queued connections to it work.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        if (thread() != app->thread()) {
            moveToThread(app->thread());
        }
    }
}

void LocalPrinter_DataDriver::LoadLocalPrinters(Json::Value& list)
{
    list = Json::Value(Json::arrayValue);
    const QList<platform::PrinterInfo> printers = platform::printerCatalog().printers();
    for (const platform::PrinterInfo& printer : printers) {
        if (!printer.hasDefaultSettings) {
            continue;
        }
        const QByteArray driverName = driverNameText(printer.driverName);
        Json::Value entry(Json::objectValue);
        entry["printer_name"] = printer.name.toStdString();
        entry["color"] = printer.color ? 2 : 1;
        entry["driver_name"] = driverName.toStdString();
        list.append(entry);
    }
}

void LocalPrinter_DataDriver::GetUsefulLocalPrinter()
{
    Json::Value all;
    LoadLocalPrinters(all);
    const std::string mark = VIRTUAL_DRIVER_MARK.toStdString();
    Json::Value useful(Json::arrayValue);
    for (const Json::Value& entry : all) {
        if (entry["driver_name"].asString().find(mark) == std::string::npos) {
            useful.append(entry);
        }
    }
    SetJsonCache(CACHE_GROUP, USEFUL_PRINTERS_KEY, useful);
}

bool LocalPrinter_DataDriver::InstallPrinter(const QString& name, int printerId, bool color)
{
    // The installer's command line separates its fields with "#" and the folder with ":", so a
    // name with either would be read as other fields, or another folder.
    if (name.contains(QLatin1Char('#'))) {
        emit signal_show_tray_bubble(name + NAME_WITH_HASH_TEXT, false);
        return false;
    }
    if (name.contains(QLatin1Char(':'))) {
        emit signal_show_tray_bubble(name + NAME_WITH_COLON_TEXT, false);
        return false;
    }

    // One-pass substitution: a name that itself holds "%2" or "%3" is taken as it stands.
    const QString printerName = SERVICE_PRINTER_NAME.arg(name, QString::number(printerId));
    if (PrinterExists(printerName)) {
        emit signal_show_tray_bubble(printerName + ALREADY_INSTALLED_TEXT);
        return false;
    }

    const QString commandLine
        = SERVICE_COMMAND_LINE.arg(colorCode(color), printerName, g_appDir, QString::number(printerId));
    std::lock_guard<std::mutex> installing(g_installLock);
    platform::InstallerReportListener listener;
    const bool listening = listener.listen();
    if (!StartInstaller(commandLine, "InstallPrinter")) {
        emit signal_show_tray_bubble(INSTALLER_FAILED_TEXT.arg(printerName), false);
        return false;
    }
    emit signal_show_tray_bubble(INSTALLING_TEXT.arg(printerName));
    if (listening && ReportFailureCode(ReadInstallerReport(listener, "InstallPrinter")) > 0) {
        emit signal_show_tray_bubble(INSTALL_FAILED_TEXT.arg(printerName), false);
        return false;
    }
    return true;
}

bool LocalPrinter_DataDriver::AutoInstallPrinter(bool color, int* failureCode)
{
    // Windows XP needed a system library copied before the first install; nothing here does.
    const QString printerName = color ? GENERIC_COLOR_PRINTER_NAME : GENERIC_PRINTER_NAME;
    int failure = REPORT_UNKNOWN;
    if (PrinterExists(printerName)) {
        failure = 0;
    } else {
        const QString commandLine = GENERIC_COMMAND_LINE.arg(colorCode(color), printerName, g_appDir);
        std::lock_guard<std::mutex> installing(g_installLock);
        platform::InstallerReportListener listener;
        const bool listening = listener.listen();
        if (StartInstaller(commandLine, "AutoInstallPrinter")) {
            // The start-up install shows no balloon; its caller tells the user what to do about
            // a failure.
            if (listening) {
                failure = ReportFailureCode(ReadInstallerReport(listener, "AutoInstallPrinter"));
            }
            if (failureCode != nullptr) {
                *failureCode = failure;
            }
            return true;
        }
    }
    if (failureCode != nullptr) {
        *failureCode = failure;
    }
    return false;
}

int LocalPrinter_DataDriver::ReportFailureCode(const QByteArray& report)
{
    if (report == REPORT_INSTALLED) {
        return 0;
    }
    if (report == REPORT_FAILED) {
        return platform::AdminResult::OtherError;
    }
    if (report.startsWith(REPORT_FAILED + '#')) {
        bool ok = false;
        const int code = report.mid(REPORT_FAILED.size() + 1).toInt(&ok);
        return ok && code > 0 ? code : static_cast<int>(platform::AdminResult::OtherError);
    }
    return REPORT_UNKNOWN;
}

QString LocalPrinter_DataDriver::SetupAdvice(int failureCode, bool root)
{
    switch (failureCode) {
    case platform::AdminResult::ServiceUnavailable:
        return CHECK_TEXT.arg((root ? SCHEDULER_DOWN_ROOT_TEXT : SCHEDULER_DOWN_USER_TEXT).arg(START_SCHEDULER_COMMAND),
                   CHECK_SCHEDULER_TEXT)
            + LINE_END + INSTALLS_BY_ITSELF_TEXT;
    case platform::AdminResult::BackendMissing:
        return CHECK_TEXT.arg(root ? BACKEND_MISSING_ROOT_TEXT : BACKEND_MISSING_USER_TEXT,
                   CHECK_BACKEND_TEXT.arg(platform::CupsPrintSetupProbe::backendPath()))
            + LINE_END + INSTALLS_BY_ITSELF_TEXT;
    case platform::AdminResult::AccessDenied:
        // root is never refused; a refusal it gets is no matter of a group.
        return root ? QString() : ACCESS_DENIED_USER_TEXT;
    default:
        return QString();
    }
}

QString LocalPrinter_DataDriver::SetupAdvice(const platform::PrintSetupState& state, bool root)
{
    const QString user = state.userName.isEmpty() ? QStringLiteral("<用户名>") : state.userName;
    QStringList steps;
    if (!state.schedulerRunning) {
        steps << CHECK_TEXT.arg(STEP_START_SCHEDULER_TEXT, CHECK_SCHEDULER_TEXT);
    }
    if (!state.backendInstalled) {
        steps << CHECK_TEXT.arg(
            STEP_INSTALL_BACKEND_TEXT, CHECK_BACKEND_TEXT.arg(platform::CupsPrintSetupProbe::backendPath()));
    }
    // Root administers printers without any group. The scheduler asks the group database, not
    // this session's groups: the group counts from the moment the user is added.
    if (!root && !state.adminGroupMember) {
        steps << CHECK_TEXT.arg(STEP_JOIN_GROUP_TEXT.arg(user), CHECK_GROUP_TEXT.arg(user));
    }
    if (steps.isEmpty()) {
        return QString();
    }
    QStringList lines { root ? MISSING_STEPS_ROOT_TEXT : MISSING_STEPS_USER_TEXT };
    for (int i = 0; i < steps.size(); ++i) {
        lines << QStringLiteral("%1. %2").arg(i + 1).arg(steps.at(i));
    }
    lines << INSTALLS_BY_ITSELF_TEXT;
    return lines.join(QLatin1Char('\n'));
}

bool LocalPrinter_DataDriver::RunsAsRoot()
{
    return ::geteuid() == 0;
}

void LocalPrinter_DataDriver::SetInstallerReportTimeout(int timeoutMs)
{
    g_reportTimeoutMs = timeoutMs;
}

QByteArray LocalPrinter_DataDriver::ReadInstallerReport(platform::InstallerReportListener& listener, const char* operation)
{
    // The installer's failure is the print system's state, which the user is told of in words;
    // the report itself is for the log, not the console.
    const QByteArray report = listener.waitForReport(g_reportTimeoutMs);
    if (report != REPORT_INSTALLED) {
        LogData::instance()->WriteLog(QStringLiteral("@LocalPrinter_DataDriver::%1 the installer reported \"%2\"")
                                          .arg(QLatin1String(operation), QString::fromUtf8(report)),
            1);
    }
    return report;
}

void LocalPrinter_DataDriver::InstallPrinterAsync(QString name, int printerId, bool color)
{
    // A QThread, not a plain thread: the install serves the installer's report socket with a Qt
    // local server, whose notifier needs a thread Qt started.
    QThread* worker = QThread::create([this, name, printerId, color]() {
        bool installed = false;
        try {
            installed = InstallPrinter(name, printerId, color)
                || PrinterExists(SERVICE_PRINTER_NAME.arg(name, QString::number(printerId)));
        } catch (const std::exception& error) {
            logWarning(QStringLiteral("@LocalPrinter_DataDriver::InstallPrinterAsync error:%1")
                           .arg(QString::fromLocal8Bit(error.what())));
        } catch (...) {
            logWarning(QStringLiteral("@LocalPrinter_DataDriver::InstallPrinterAsync error:unknown exception"));
        }
        // The page that started the install shows it under way until it hears the end.
        emit signal_install_ended(printerId, installed);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

bool LocalPrinter_DataDriver::StartInstaller(const QString& commandLine, const char* operation)
{
    // The whole command line travels as one argument; nothing passes through a shell.
    const QString program = g_appDir + platform::INSTALLER_EXE;
    // The log folder exists before the installer's output is appended to a file in it.
    QDir().mkdir(LogFolderPath());
    if (platform::processLauncher().startDetachedWithOutput(
            program, QStringList { commandLine }, LogFilePath(INSTALLER_OUTPUT_FILE))) {
        return true;
    }
    logWarning(QStringLiteral("@LocalPrinter_DataDriver::%1 error:the installer %2 could not be started")
                   .arg(QLatin1String(operation), platform::programFileName(program)));
    return false;
}

bool LocalPrinter_DataDriver::PrinterExists(const QString& printerName)
{
    Json::Value printers;
    LoadLocalPrinters(printers);
    // The print system may keep the printer under a changed name (blanks in CUPS queue names).
    const std::string wanted = platform::printerQueueName(printerName).toStdString();
    for (const Json::Value& entry : printers) {
        if (entry["printer_name"].asString() == wanted) {
            return true;
        }
    }
    return false;
}
