// The UI hub's printer work: the virtual printer's installation at start, the spool folder,
// the printer choice, and the spool test print.

#include "UiDriverManager.h"

#include <chrono>
#include <exception>
#include <thread>

#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include "CupsSpooler.h"
#include "PrintSetupProbe.h"
#include "PrinterCatalog.h"
#include "WindowsNames.h"

#include "AppSetting.h"
#include "FolderHelpers.h"
#include "ProcessGlobals.h"

#include "LocalPrinter_DataDriver.h"
#include "LocalStoreDataDriver.h"

#include "SplPrintHandler.h"

#include "WindowActivation.h"

#include "ReloadablePage.h"

#include "UiDriverManager_p.h"

using namespace uihub;

namespace {

const QString GENERIC_PRINTER_NAME = QStringLiteral("Tavrin网络打印机");
// The folder the virtual printer spools into; emptied at every start.
const QString PRINTER_SPOOL_FOLDER = QStringLiteral("C:\\TVprinter");
constexpr int ROW_AUTO_INSTALL = 2;
// "1" from the start that installed the colour printer until the monochrome one is the default:
// a start quit before its wait ended leaves it to the next.
constexpr int ROW_GREY_DEFAULT_PENDING = 4;

} // namespace

void UiDriverManager::Slot_mbtn_config()
{
    Slot_user_setting_box_show();
}

void UiDriverManager::threadTVPrinterInstall(QString pName, int pTvId, bool _is_color)
{
    LocalPrinter_DataDriver::instance()->InstallPrinterAsync(pName, pTvId, _is_color);
}

void UiDriverManager::threadPrinterInitInstall(bool autoInstall, int settleDelayMs)
{
    if (!autoInstall) {
        return;
    }
    // The outcome goes to the GUI thread, which tells the user what to do about a failure.
    const auto tell = [this](int failureCode) {
        QMetaObject::invokeMethod(
            this, [this, failureCode] { PrinterInstallEnded(failureCode); }, Qt::QueuedConnection);
    };
    LocalPrinter_DataDriver* printers = LocalPrinter_DataDriver::instance();
    int failureCode = LocalPrinter_DataDriver::REPORT_UNKNOWN;
    bool colourStarted = false;
    try {
        if (printers->AutoInstallPrinter(false, &failureCode)) {
            tell(failureCode);
            return;
        }
        // The monochrome printer exists: add the colour one, and once its installer had time to
        // finish, keep the monochrome printer as the default.
        colourStarted = printers->AutoInstallPrinter(true, &failureCode);
    } catch (...) {
        // Ended all the same, unknown how: the next sign-in tries again.
        tell(LocalPrinter_DataDriver::REPORT_UNKNOWN);
        throw;
    }
    tell(failureCode);
    LocalStoreDataDriver* store = LocalStoreDataDriver::instance();
    if (colourStarted) {
        if (!store->SaveUserSetting(ROW_GREY_DEFAULT_PENDING, QStringLiteral("1"))) {
            logWarning(QStringLiteral("@UiDriverManager::threadPrinterInitInstall#cannot note that %1 is to be made "
                                      "the default printer")
                           .arg(GENERIC_PRINTER_NAME));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(settleDelayMs));
    } else {
        // Both printers were there: only a default an earlier start did not get to make is made.
        QString pending;
        if (!store->LoadUserSetting(ROW_GREY_DEFAULT_PENDING, &pending) || pending != QLatin1String("1")) {
            return;
        }
    }
    if (!platform::printerCatalog().setDefaultPrinter(GENERIC_PRINTER_NAME)) {
        logWarning(QStringLiteral("@UiDriverManager::threadPrinterInitInstall#%1 could not be made the default printer")
                       .arg(GENERIC_PRINTER_NAME));
        return;
    }
    store->SaveUserSetting(ROW_GREY_DEFAULT_PENDING, QStringLiteral("0"));
}

bool UiDriverManager::getAutoInstallPrinter()
{
    QString value = QStringLiteral("0");
    GetUserSetting(ROW_AUTO_INSTALL, value);
    return value.toInt() != 1;
}

void UiDriverManager::Slot_user_pop_choose_printer()
{
    QWidget* popup = EnsureWindow(UI_PRINTER_CHOOSER, &m_printerChooser);
    if (popup == nullptr) {
        return;
    }
    if (auto* reloadable = dynamic_cast<ReloadablePage*>(popup)) {
        reloadable->ReloadPage();
    }
    popup->showNormal();
    ActivateWindowTopMost(popup, true);
}

void UiDriverManager::ClearPrinterSpoolFolder()
{
    // Only the program's own folder is emptied, and never through a link: a link in its place
    // could lead the deletion anywhere. Without a data folder there is nothing to clear.
    if (g_dataDir.isEmpty()) {
        return;
    }
    const QString folder = platform::linuxPath(PRINTER_SPOOL_FOLDER, g_dataDir);
    QString topFolder = folder;
    while (topFolder.endsWith(QLatin1Char('/'))) {
        topFolder.chop(1);
    }
    const QFileInfo info(topFolder);
    if (info.isSymLink()) {
        logWarning(QStringLiteral("@UiDriverManager::Init#%1 is a link and is left alone").arg(topFolder));
        return;
    }
    if (info.isDir()) {
        ClearDirectory(folder, true);
    }
}

void UiDriverManager::PrinterInstallEnded(int failureCode)
{
    m_printerInstallRunning = false;
    m_printerInstallFailed = failureCode != 0;
    m_printerFailureCode = failureCode;
    if (failureCode == 0) {
        // Installed after all: the advice given before no longer stands.
        if (!m_printerSetupAdvice.isEmpty()) {
            logInfo(QStringLiteral("@UiDriverManager::PrinterInstallEnded#the virtual printer is installed now"));
        }
        ShowSetupAdvice(QString());
        if (m_setupCheckTimer != nullptr) {
            m_setupCheckTimer->stop();
        }
        return;
    }
    if (LocalPrinter_DataDriver::SetupAdvice(failureCode, LocalPrinter_DataDriver::RunsAsRoot()).isEmpty()) {
        return;
    }
    // A failure the user can do something about: the advice names every step of the set-up that
    // is still missing, as the print system is now, and follows it while it stands.
    m_setupAfterInstall = true;
    CheckPrinterSetup();
    if (m_setupCheckTimer == nullptr) {
        m_setupCheckTimer = new QTimer(this);
        connect(m_setupCheckTimer, &QTimer::timeout, this, &UiDriverManager::CheckPrinterSetup);
    }
    m_setupCheckTimer->start(SETUP_CHECK_INTERVAL_MS);
}

void UiDriverManager::CheckPrinterSetup()
{
    if (m_setupProbeRunning || !m_printerInstallFailed) {
        return;
    }
    // The probe may wait for a scheduler that does not answer: never on the GUI thread.
    m_setupProbeRunning = true;
    QThread* worker = QThread::create([this]() {
        const platform::PrintSetupState state = platform::printSetupProbe().probe();
        QMetaObject::invokeMethod(
            this, [this, state] { PrinterSetupProbed(state); }, Qt::QueuedConnection);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void UiDriverManager::PrinterSetupProbed(const platform::PrintSetupState& state)
{
    m_setupProbeRunning = false;
    if (!m_printerInstallFailed || m_printerInstallRunning) {
        return; // installed meanwhile, or an install under way tells its own end
    }
    const bool afterInstall = m_setupAfterInstall;
    m_setupAfterInstall = false;
    const bool changed = !m_setupStateKnown || state != m_setupState;
    const bool stepDone = m_setupStateKnown
        && ((state.schedulerRunning && !m_setupState.schedulerRunning)
            || (state.backendInstalled && !m_setupState.backendInstalled)
            || (state.adminGroupMember && !m_setupState.adminGroupMember)
            || (state.adminGroupInSession && !m_setupState.adminGroupInSession));
    m_setupState = state;
    m_setupStateKnown = true;
    if (!afterInstall && !changed) {
        return;
    }
    const bool root = LocalPrinter_DataDriver::RunsAsRoot();
    QString advice = LocalPrinter_DataDriver::SetupAdvice(state, root);
    if (!afterInstall && stepDone) {
        // A step was done: what it fixed is no longer asked for, and the install is tried again
        // at once rather than at the next sign-in.
        ShowSetupAdvice(advice);
        StartPrinterInitInstall();
        return;
    }
    // Nothing missing that the probe sees: the install's own failure says what to do.
    if (advice.isEmpty()) {
        advice = LocalPrinter_DataDriver::SetupAdvice(m_printerFailureCode, root);
    }
    ShowSetupAdvice(advice);
}

void UiDriverManager::ShowSetupAdvice(const QString& advice)
{
    // One piece of set-up advice at a time: a new one takes the place of the one before.
    if (advice == m_printerSetupAdvice) {
        return;
    }
    const QString before = m_printerSetupAdvice;
    m_printerSetupAdvice = advice;
    WithdrawNotice(before);
    if (!advice.isEmpty()) {
        // Something for the user to do: the console names every step too.
        logWarning(QStringLiteral("@UiDriverManager::ShowSetupAdvice#") + advice);
        ShowStartNotice(advice, NoticeKind::Failure, true);
    }
}

void UiDriverManager::RetryPrinterInstall()
{
    // A failed install is tried again at each sign-in, once the user may have had the print
    // system set up; an install under way is not started twice.
    if (m_printerInstallFailed && !m_printerInstallRunning) {
        StartPrinterInitInstall();
    }
}

void UiDriverManager::StartPrinterInitInstall()
{
    // The setting is read here, on the GUI thread; the worker only installs. A QThread, since
    // the install waits for the installer's report on a Qt local server.
    const bool autoInstall = getAutoInstallPrinter();
    m_printerInstallRunning = autoInstall;
    QThread* worker = QThread::create([this, autoInstall]() {
        try {
            threadPrinterInitInstall(autoInstall);
        } catch (const std::exception& error) {
            logWarning(QStringLiteral("@UiDriverManager::threadPrinterInitInstall#error:%1")
                           .arg(QString::fromLocal8Bit(error.what())));
        } catch (...) {
            logWarning(QStringLiteral("@UiDriverManager::threadPrinterInitInstall#error:unknown exception"));
        }
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void UiDriverManager::SetTestPrintForTests(platform::Spooler* spooler, const QString& samplePath)
{
    m_testPrintSpooler = spooler;
    m_testPrintSample = samplePath;
}

void UiDriverManager::Slot_ExexuteTest()
{
    RunSpoolTestPrint();
}

void UiDriverManager::slot_test_in_test_version()
{
    RunSpoolTestPrint();
}

void UiDriverManager::RunSpoolTestPrint()
{
    platform::CupsSpooler cups;
    platform::Spooler& spooler = m_testPrintSpooler != nullptr ? *m_testPrintSpooler : cups;
    const QString sample = m_testPrintSpooler != nullptr
        ? m_testPrintSample
        : AppSetting::instance()->appDir() + SplPrintHandler::SAMPLE_SPOOL_FILE;
    QString reason;
    if (SplPrintHandler::TestPrintToNetPrinter(spooler, sample, &reason) == 0) {
        logInfo(QStringLiteral("@UiDriverManager::TestPrint#sent ") + sample);
        return;
    }
    logWarning(QStringLiteral("@UiDriverManager::TestPrint#failed:") + reason);
    Slot_show_msg_notice(QStringLiteral("测试打印失败：") + reason, false);
}
