/*
 * Keeps the watchdog's on-line time in "loadtime.kz". load fills the public fields from the
 * LoadTimeRecord archive, creating a default file when none exists. save writes the fields back
 * only over an existing file. Progress messages go to standard output.
 */
#include "OnlineTimeRecord.h"

#include <cstdio>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "LoadTimeRecord.h"

namespace {

void say(const QString& text)
{
    std::printf("%s\n", qUtf8Printable(text));
    std::fflush(stdout);
}

// QSaveFile writes to a temporary file and replaces the target only on commit. A short write
// returns false and leaves the old file in place.
bool writeArchive(const QString& path, const QByteArray& archive)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(archive) == archive.size() && file.commit();
}

} // namespace

OnlineTimeRecord::OnlineTimeRecord(const QString& dataDir)
    : m_path(dataDir + QStringLiteral("loadtime.kz"))
{
}

bool OnlineTimeRecord::load()
{
    if (!QFileInfo::exists(m_path)) {
        say(m_path + QStringLiteral(" 文件不存在"));
        // A missing file is created from a default LoadTimeRecord. The fields are reset only after
        // that write succeeds.
        if (!writeArchive(m_path, LoadTimeRecord().toArchive(false))) {
            return false;
        }
        hours = 0;
        minutes = 0;
        date.clear();
        launchFlag = 0;
        return true;
    }
    say(m_path + QStringLiteral(" 文件存在"));
    QFile file(m_path);
    LoadTimeRecord record;
    // On an open or parse failure, the fields keep their earlier values.
    if (!file.open(QIODevice::ReadOnly) || !record.parse(file.readAll())) {
        return false;
    }
    hours = record.first;
    minutes = record.second;
    date = record.text;
    launchFlag = record.flag;
    say(QStringLiteral("文件存在"));
    return true;
}

bool OnlineTimeRecord::save() const
{
    if (!QFileInfo::exists(m_path)) {
        say(QStringLiteral("文件不存在"));
        return false;
    }
    say(QStringLiteral("文件存在"));
    LoadTimeRecord record;
    record.first = hours;
    record.second = minutes;
    record.text = date;
    // launchFlag is not copied, so the written flag is whatever a fresh LoadTimeRecord holds.
    if (!writeArchive(m_path, record.toArchive(false))) {
        say(QStringLiteral("文件写入失败"));
        return false;
    }
    say(QStringLiteral("文件写入成功"));
    return true;
}
