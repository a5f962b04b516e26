// Entry of the main program. At this stage it brings up the core services (data
// folder, crash handling, settings, running log), reports where they live, and stops again; the
// windows and the print pipeline are started here once they exist.
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QStandardPaths>

#include "AppSetting.h"
#include "CrashHandling.h"
#include "LogData.h"
#include "NamedMutex.h"
#include "ProcessGlobals.h"
#include "ZipLibrary.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);

    // The program's own crash filter first, then the data folder every path is built from,
    // then the dump handler, which needs that folder.
    install_crash_exception_filter();
    g_dataDir = QStandardPaths::writableLocation(QStandardPaths::HomeLocation) + QStringLiteral("/TavrinPrint_Data/");
    QDir().mkpath(g_dataDir);
    create_crash_handler();

    // Held for the life of the process; nothing examines it.
    NamedMutex namedMutex(QStringLiteral("TavrinPrint_Mutex"), g_dataDir);

    g_appDir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    ZipLibrary(); // loaded once, before anything packs or unpacks a job

    AppSetting* settings = AppSetting::instance();
    LogData::instance()->WriteLog(QStringLiteral("@main#core services started"), 1);

    std::printf("Tavrin: core services started (data folder %s, install folder %s).\n"
                "The user interface and the print pipeline are not built yet; stopping.\n",
                qUtf8Printable(settings->dataDir()),
                qUtf8Printable(settings->appDir()));

    LogData::instance()->WriteLog(QStringLiteral("@main#core services stopped"), 1);
    return 0;
}
