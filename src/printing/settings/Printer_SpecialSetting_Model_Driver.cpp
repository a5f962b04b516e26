/*
 * Keeps the process's multimap of special-settings records behind a mutex and moves it to and from
 * one file in the data folder. SaveToFile writes the count and then every entry in descending key
 * order through QSaveFile, so the old file stays until the commit succeeds. LoadFromFile reads
 * entries into a local map and swaps it in under the lock only at the end. Two trial routines work
 * on files outside the store: one scales a bitmap onto a page, the other prints a folder's file
 * names.
 */
#include "Printer_SpecialSetting_Model_Driver.h"

#include <cstdio>
#include <mutex>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSaveFile>

#include "ProcessGlobals.h"
#include "WindowsNames.h"

namespace {

const QString FILE_NAME = QStringLiteral("printer_setting.kz");
const QString TRIAL_FOLDER = QStringLiteral("C:/WINDOWS/Temp/Fenwarprinter/1377226651/");
// A fixed stream version keeps the encoding of QString and double the same for the writer and the
// reader, whichever Qt version runs.
constexpr QDataStream::Version STREAM_VERSION = QDataStream::Qt_5_15;

} // namespace

Printer_SpecialSetting_Model_Driver* Printer_SpecialSetting_Model_Driver::GetInstance()
{
    return instance();
}

QString Printer_SpecialSetting_Model_Driver::FilePath()
{
    // The folder and the name are joined without a separator, so g_dataDir must end with one.
    return g_dataDir + FILE_NAME;
}

QMultiMap<QString, Printer_SpecialSetting_Model> Printer_SpecialSetting_Model_Driver::Entries()
{
    std::lock_guard<std::mutex> locker(m_lock);
    // Returns a copy taken under the lock.
    return m_entries;
}

void Printer_SpecialSetting_Model_Driver::SetEntries(const QMultiMap<QString, Printer_SpecialSetting_Model>& entries)
{
    std::lock_guard<std::mutex> locker(m_lock);
    m_entries = entries;
}

bool Printer_SpecialSetting_Model_Driver::SaveToFile()
{
    std::lock_guard<std::mutex> locker(m_lock);
    // An empty map never overwrites the file, so the previous file stays on disk.
    if (m_entries.isEmpty()) {
        return false;
    }
    QSaveFile file(FilePath());
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QDataStream stream(&file);
    stream.setVersion(STREAM_VERSION);
    stream << static_cast<quint32>(m_entries.size());
    // Walks from the end back to the start, writing the greatest key first; loading sorts the
    // entries by key again.
    for (auto it = m_entries.constEnd(); it != m_entries.constBegin();) {
        --it;
        stream << it.key() << it.value();
    }
    // commit is reached only when the stream is Ok; otherwise QSaveFile drops its temporary file
    // when destroyed, and the old file stays.
    return stream.status() == QDataStream::Ok && file.commit();
}

bool Printer_SpecialSetting_Model_Driver::LoadFromFile()
{
    QMultiMap<QString, Printer_SpecialSetting_Model> loaded;
    bool ok = true;
    QFile file(FilePath());
    // A missing file is not an error: ok stays true and the map becomes empty.
    if (file.exists()) {
        ok = file.open(QIODevice::ReadOnly);
        if (ok) {
            // Entries are read one by one (QDataStream grows each text in bounded steps), so a
            // count or length the file cannot back ends the read instead of a huge allocation.
            QDataStream stream(&file);
            stream.setVersion(STREAM_VERSION);
            quint32 count = 0;
            stream >> count;
            // The loop also stops at the first stream error, so a cut file yields at most the
            // entries before the cut.
            for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
                QString key;
                Printer_SpecialSetting_Model model;
                stream >> key >> model;
                if (stream.status() == QDataStream::Ok) {
                    loaded.insert(key, model);
                }
            }
            ok = stream.status() == QDataStream::Ok;
        }
        // Any failure drops the entries read so far, so the map ends up holding either the whole
        // file or nothing.
        if (!ok) {
            loaded.clear();
        }
    }
    // The lock is held only for the swap; the file is read without it.
    std::lock_guard<std::mutex> locker(m_lock);
    m_entries = loaded;
    return ok;
}

bool Printer_SpecialSetting_Model_Driver::TrialScaleImage(const QString& text, double factor)
{
    Q_UNUSED(text)
    const QString folder = platform::linuxPath(TRIAL_FOLDER);
    const QImage source(folder + QStringLiteral("1.bmp"));
    if (source.isNull()) {
        return false;
    }
    const int width = source.width();
    const int height = source.height();
    // Example: a 2000 by 1000 bitmap with factor 0.5 becomes 1000 by 500; fractional sizes are
    // truncated toward zero.
    const QImage scaled = source.scaled(static_cast<int>(width * factor),
        static_cast<int>(height * factor),
        Qt::IgnoreAspectRatio,
        Qt::SmoothTransformation);
    // The page has the bitmap's size and format, so any part of the scaled image reaching past the
    // page edge from (1000, 1000) is clipped.
    QImage page(width, height, source.format());
    page.fill(QColor(255, 255, 255, 255));
    {
        // The painter lives in its own scope so that it ends its painting before the page is
        // saved.
        QPainter painter(&page);
        painter.drawImage(QPoint(1000, 1000), scaled);
    }
    return page.save(folder + QStringLiteral("333.bmp"));
}

bool Printer_SpecialSetting_Model_Driver::TrialListFolder(const QString& firstText, const QString& folder)
{
    const Printer_SpecialSetting_Model model(firstText, QString(), 10, 10, 0.5, false);
    Q_UNUSED(model)
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        // Directories are skipped; each file name is converted with toLocal8Bit before being
        // written.
        if (!entry.isDir()) {
            const QByteArray line = QStringLiteral("#####开始转换:%1\n").arg(entry.fileName()).toLocal8Bit();
            std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
        }
    }
    // Flushed once, after all names were written.
    std::fflush(stdout);
    return true;
}
