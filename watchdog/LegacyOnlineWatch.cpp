/*
 * Counts the main program's on-line minutes while polling for its process. When the process is
 * gone, it either starts Brindle.exe (launch flag 1) or adds the counted minutes to the day's
 * record. It then emits signal_close. startLegacy must succeed first, because the timer drives
 * every look.
 */
#include "LegacyOnlineWatch.h"

#include <cstdio>

#include <QCoreApplication>
#include <QDate>

#include "OnlineTimeRecord.h"
#include "ProcessCount.h"
#include "ProcessLauncher.h"

namespace {

void say(const QString& text)
{
    std::printf("%s\n", qUtf8Printable(text));
    std::fflush(stdout);
}

std::string today()
{
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

} // namespace

LegacyOnlineWatch::LegacyOnlineWatch(const QString& dataDir, int pollMs, QObject* parent)
    : QObject(parent)
    , m_dataDir(dataDir)
{
    m_timer.setInterval(pollMs);
    connect(&m_timer, &QTimer::timeout, this, &LegacyOnlineWatch::watchLoopLegacy);
}

bool LegacyOnlineWatch::startLegacy(const QString& exeName)
{
    m_exeName = exeName;
    m_looks = 0;
    m_onlineMinutes = 0;
    OnlineTimeRecord record(m_dataDir);
    // An unreadable record returns false before the timer starts, so no look ever runs.
    if (!record.load()) {
        say(QStringLiteral("异常关闭了"));
        return false;
    }
    if (record.date != today()) {
        record.hours = 0;
        record.minutes = 0;
        record.date = today();
        record.save();
    }
    m_timer.start();
    return m_timer.isActive();
}

void LegacyOnlineWatch::watchLoopLegacy()
{
    // Every twelfth look counts one minute, so the final count drops up to eleven looks.
    if (++m_looks % LOOKS_PER_MINUTE == 0) {
        ++m_onlineMinutes;
        say(QStringLiteral("%1上线分钟").arg(m_onlineMinutes));
    }
    if (ProcessCount(m_exeName.toStdString()).count() > 0) {
        say(QStringLiteral("主进程还在"));
        return;
    }
    m_timer.stop();
    OnlineTimeRecord record(m_dataDir);
    const bool loaded = record.load();
    // With launch flag 1, the record is left unsaved and the counted minutes are lost.
    if (loaded && record.launchFlag == 1) {
        platform::processLauncher().startDetached(
            QCoreApplication::applicationDirPath() + QStringLiteral("/Brindle.exe"), {});
    } else if (loaded) {
        // Example: 50 stored minutes plus 25 counted give 75, which adds one hour and leaves 15
        // minutes.
        const int total = record.minutes + m_onlineMinutes;
        record.hours += total / 60;
        record.minutes = total % 60;
        record.date = today();
        record.save();
    }
    emit signal_close();
}
