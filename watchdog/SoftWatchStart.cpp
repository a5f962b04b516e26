#include "SoftWatchStart.h"

#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QVariant>

#include "ProcessCount.h"
#include "WindowsNames.h"
#include "watchdog-private.h"

SoftWatchStart::SoftWatchStart(const QString& dataDir, int pollMs, QObject* parent)
    : QObject(parent)
    , m_dataDir(dataDir)
{
    std::printf("用户目录文件路径为：%s\n", qUtf8Printable(QDir::cleanPath(m_dataDir)));
    std::fflush(stdout);

    m_timer.setInterval(pollMs);
    connect(&m_timer, &QTimer::timeout, this, &SoftWatchStart::Thread_Watch2);
}

bool SoftWatchStart::start(const QString& exeName)
{
    m_exeName = exeName;
    m_relaunchPath.clear();
    m_timer.start();
    return m_timer.isActive();
}

void SoftWatchStart::Thread_Watch2()
{
    if (ProcessCount(m_exeName.toStdString()).count() > 0) {
        logMessage(LogLevel::Debug, QStringLiteral("TV is on"));
        return;
    }

    m_timer.stop();
    if (readCrashFlag() != 0) {
        // Started without arguments, so never as an automatic start.
        m_relaunchPath = QCoreApplication::applicationDirPath() + QLatin1Char('/')
                         + platform::programFileName(m_exeName);
        logMessage(LogLevel::Info, QStringLiteral("the main program ended after a crash; relaunching %1")
                                       .arg(m_relaunchPath));
    } else {
        logMessage(LogLevel::Info, QStringLiteral("the main program ended normally"));
    }
    QCoreApplication::quit();
}

// The flag "isTmpCrash" of tmp.ini (no group). A missing file, a missing key or a text that
// is not a number all read as 0: no crash.
int SoftWatchStart::readCrashFlag() const
{
    const QString path = m_dataDir + QStringLiteral("tmp.ini");
    logMessage(LogLevel::Debug, path);
    if (!QFileInfo::exists(path)) {
        return 0;
    }
    const QSettings ini(path, QSettings::IniFormat);
    return ini.value(QStringLiteral("isTmpCrash")).toInt();
}
