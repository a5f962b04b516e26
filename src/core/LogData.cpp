#include "LogData.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include "ProcessGlobals.h"

namespace {

QString entryTime()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("MM-dd hh:mm:ss:zzz"));
}

bool appendEntry(const QString& filePath, const QString& time, const QByteArray& utf8Line)
{
    const QString folder = QFileInfo(filePath).path();
    if (!QDir(folder).exists()) {
        QDir().mkdir(folder);
    }
    QFile file(filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        return false;
    }
    // One write per entry keeps the entry in one piece even without a lock across processes.
    const QByteArray entry = time.toUtf8() + "\r\n" + utf8Line + "\r\n";
    const bool written = file.write(entry) == entry.size();
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

} // namespace

QString LogFolderPath()
{
    return g_dataDir + QStringLiteral("LOG_TEXT");
}

QString LogFilePath(const char* fileName)
{
    return LogFolderPath() + QString::fromUtf8(fileName);
}

bool AppendLogEntry(const QString& filePath, const QByteArray& utf8Line)
{
    return appendEntry(filePath, entryTime(), utf8Line);
}

void LogData::WriteLog(const QString& text, int level)
{
    if (level == 1) {
        WriteIn((QStringLiteral("[Info]") + text).toStdString());
    } else if (level == 2) {
        WriteIn((QStringLiteral("[Warn]") + text).toStdString());
    }
}

void LogData::WriteIn(const std::string& line)
{
    QMutexLocker locker(&m_lock);
    const QString time = entryTime();
    const QByteArray utf8Line = QByteArray::fromStdString(line);
    appendEntry(LogFilePath("/test_log.kz"), time, utf8Line);
    qDebug().noquote() << time + QStringLiteral("#####@") + QString::fromUtf8(utf8Line);
}
