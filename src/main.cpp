// Entry of the main program. At this stage it brings up the core services (data
// folder, settings, running log), reports where they live, and stops again; the
// windows and the print pipeline are started here once they exist.
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QStandardPaths>

#include "AppSetting.h"
#include "LogData.h"
#include "ProcessGlobals.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);

    // Process globals first: every path below is built from them.
    g_dataDir = QStandardPaths::writableLocation(QStandardPaths::HomeLocation) + QStringLiteral("/TavrinPrint_Data/");
    QDir().mkpath(g_dataDir);
    g_appDir = QCoreApplication::applicationDirPath() + QLatin1Char('/');

    AppSetting* settings = AppSetting::instance();
    LogData::instance()->WriteLog(QStringLiteral("@main#core services started"), 1);

    std::printf("Tavrin: core services started (data folder %s, install folder %s).\n"
                "The user interface and the print pipeline are not built yet; stopping.\n",
                qUtf8Printable(settings->dataDir()),
                qUtf8Printable(settings->appDir()));

    LogData::instance()->WriteLog(QStringLiteral("@main#core services stopped"), 1);
    return 0;
}
