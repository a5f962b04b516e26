// Entry of the main program. main() decides whether this start may run at all (one running
// copy per user; a second start hands its command line to the running copy and ends), prepares
// the data folder, logs and crash handling, creates the process-wide services in a fixed
// order, starts the watchdog when configured, builds the (hidden) main window and runs the
// event loop. The tray menu's quit ends the loop.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QStandardPaths>
#include <QTranslator>

#include "Firewall.h"
#include "PrivateFiles.h"
#include "WindowsNames.h"

#include "AppSetting.h"
#include "CrashHandling.h"
#include "LogData.h"
#include "NamedMutex.h"
#include "ProcessCount.h"
#include "ProcessGlobals.h"
#include "Twins_Process_Caller.h"
#include "ZipLibrary.h"

#include "KZ_Stting.h"

#include "QSS_DataDriver.h"
#include "WidgetResources.h"

#include "LoginScreenV2.h"
#include "WindowPopChoosePrinter.h"
#include "WindowUserSetting.h"
#include "MainWindow.h"
#include "UiDriverManager.h"

#include "StartupSteps.h"

#ifdef TAVRIN_TEST_KNOBS
#include "ProgramTestKnobs.h"
#endif

namespace {

const QString LAST_EXTERNAL_ARGS_KEY = QStringLiteral("LastExternalAgrs");
constexpr int REFUSED_EXIT_CODE = 1;
constexpr int FONT_PIXEL_SIZE = 12;
constexpr int PATH_LIMIT = 1024;

// Another copy of this program file runs for this user. A program of the same name from another
// folder is not a copy.
bool anotherCopyRuns()
{
    return RunningCopiesOfThisProgram() >= 2;
}

// A refused start hands its command line to the running copy, which brings its window forward;
// an automatic start at log-in leaves the running copy alone.
void sendArgumentsToRunningCopy(const StartArguments& start)
{
    if (!start.autoStart) {
        SendToTwinProcess(TwinShowText(start.arguments));
        ReportAlreadyRunning(true);
    } else {
        ReportAlreadyRunning(false);
    }
}

// An external request makes the data folder before the data-folder step: such a start does not
// move the files older versions kept in the install folder. Only a folder that is not there yet
// is made; nothing in one a running copy uses changes.
void makeDataFolderForExternalRequest(const StartArguments& start)
{
    if (start.external) {
        const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
        QDir().mkpath(home + QStringLiteral("/TavrinPrint_Data"));
    }
}

// An external request is kept for the automatic login of this start only.
void rememberExternalRequest(const StartArguments& start)
{
    if (start.external) {
        AppSetting::instance()->setTmpValue(LAST_EXTERNAL_ARGS_KEY, LastExternalArgsFor(start));
    }
}

void forgetEarlierExternalRequest(const StartArguments& start)
{
    if (!start.external) {
        AppSetting::instance()->setTmpValue(LAST_EXTERNAL_ARGS_KEY, QString());
    }
}

void registerWithFirewall(const StartArguments& start)
{
    // Failures change nothing: the program runs without the registration (always on Linux).
    platform::firewall_init();
    const QString program = start.arguments.value(0).left(PATH_LIMIT);
    platform::firewall_authorize_app(program, program);
    const QString updater = UpdaterFileName(KZ_Stting().versionNumber, g_appDir).left(PATH_LIMIT);
    platform::firewall_authorize_app(updater, updater);
}

void installTranslator(QTranslator* translator)
{
    translator->load(QStringLiteral(":qt_zh_CN"), QStringLiteral("."), QString(), QString());
    QCoreApplication::installTranslator(translator);
}

void startWatchdogWhenConfigured()
{
    if (AppSetting::instance()->GetCacheValue(QStringLiteral("TV"), QStringLiteral("Zorizuzav_On"))
        == QStringLiteral("1")) {
        start_watchdog();
    }
}

void setApplicationFont()
{
    QFont font(ApplicationFontFamily(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()));
    font.setPixelSize(FONT_PIXEL_SIZE);
    QApplication::setFont(font);
}

} // namespace

int main(int argc, char* argv[])
{
    // Whatever the program writes (logs, records, jobs, settings) is its user's alone, from the
    // first file on.
    platform::KeepNewFilesPrivate();
    // Debug output goes to the log file from the first line on; the console shows warnings and
    // errors, and debug lines only with TAVRIN_DEBUG=1.
    InstallLogMessageHandler();
    QApplication app(argc, argv);
#ifdef TAVRIN_TEST_KNOBS
    // Only the road tests' copy of the program has settings of its own.
    ApplyProgramTestKnobs();
#endif
    InitWidgetResources();
    const StartArguments start = ReadStartArguments(QCoreApplication::arguments());

    // A second copy never opens a window.
    if (anotherCopyRuns()) {
        sendArgumentsToRunningCopy(start);
        return REFUSED_EXIT_CODE;
    }
    makeDataFolderForExternalRequest(start);

    // The program's own crash filter first, then the data folder every path is built from,
    // then the dump handler, which needs that folder.
    install_crash_exception_filter();
    change_data_dir(
        QStandardPaths::writableLocation(QStandardPaths::HomeLocation), QCoreApplication::applicationDirPath());
    create_crash_handler();
    NamedMutex namedMutex(QStringLiteral("TavrinPrint_Mutex"), g_dataDir); // held for the whole run
    g_appDir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    ZipLibrary(); // loaded once, before anything packs or unpacks a job
    BridgeLibrary(); // loaded once from the install folder; it stays idle
    registerWithFirewall(start);
    QTranslator translator;
    installTranslator(&translator);

    // Two copies that started at the same moment both passed the first check; the lock in the
    // data folder also keeps out a copy of another install that would share that folder.
    if (anotherCopyRuns() || namedMutex.state() == NamedMutex::State::HeldElsewhere) {
        ReportAlreadyRunning(false);
        if (!start.autoStart) {
            show_already_running_box();
        }
        return REFUSED_EXIT_CODE;
    }
    // Only a start that may run changes the data folder (its settings, logs, downloads): a
    // refused one leaves the running copy's as they are.
    rememberExternalRequest(start);
    startup_cleanup();
    KillProcessByName(platform::UPDATER_EXE);
    QApplication::setQuitOnLastWindowClosed(false);

    // The services, in this order: the twin socket is bound before the hub connects to it, the
    // settings exist before the hub reads them, and the hub before any window registers.
    Twins_Process_Caller::instance()->bindSocket();
    forgetEarlierExternalRequest(start);
    UiDriverManager::instance()->Init();
    InstallLoginWindowCreator();
    InstallUserSettingWindowCreator();
    InstallPrinterChooserCreator();
    QSS_DataDriver::instance();
    AppSetting::instance()->setTmpValue(QStringLiteral("isTmpCrash"), QStringLiteral("0"));
    startWatchdogWhenConfigured();

    // Hidden until the login road or the tray shows it.
    MainWindow mainWindow;
    mainWindow.Init();
    setApplicationFont();

    return QApplication::exec();
}
