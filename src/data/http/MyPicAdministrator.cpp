/*
 * Builds the picture cache's starting queue from the configured images folder. It walks that
 * folder and its sub-folders for png and jpg files and sorts them newest first by modification
 * time. Everything past MAX_PICTURES is deleted, and the rest are enqueued so that the oldest kept
 * picture sits at the front.
 */
#include "MyPicAdministrator.h"

#include <algorithm>

#include <QDateTime>
#include <QDir>

#include "KZ_Stting.h"
#include "LogData.h"

void MyPicAdministrator::CollectPictures(const QString& folder, QList<QFileInfo>& pictures)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::Files | QDir::Dirs | QDir::Drives | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir()) {
            // A link could lead the later deletions out of the picture folder.
            if (!entry.isSymLink()) {
                CollectPictures(entry.filePath(), pictures);
            }
            continue;
        }
        const QString suffix = entry.completeSuffix();
        // The match is case-sensitive on the complete suffix, so "a.png.bak" counts while "b.PNG"
        // and "c.jpeg" do not.
        if (suffix.contains(QLatin1String("png")) || suffix.contains(QLatin1String("jpg"))) {
            pictures.append(entry);
        }
    }
}

void MyPicAdministrator::LoadCurrentQueue()
{
    const QString folder = KZ_Stting().imagesDir;
    SetPictureFolder(folder);

    QList<QFileInfo> pictures;
    CollectPictures(folder, pictures);
    LogData::instance()->WriteLog(
        QStringLiteral("MyPicAdministrator::LoadCurrentQueue().size()=%1").arg(pictures.size()), 0);

    // Descending by time puts the newest first; the stable sort keeps the listing order for equal
    // times.
    std::stable_sort(pictures.begin(), pictures.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.lastModified() > b.lastModified();
    });
    // With 1200 pictures, indices 1000 to 1199, the 200 oldest, are deleted here.
    for (int i = MAX_PICTURES; i < pictures.size(); ++i) {
        DeleteOnePic(pictures.at(i).absoluteFilePath());
    }
    // The queue keeps the least recently used at the front: the oldest kept picture first.
    for (int i = qMin(pictures.size(), MAX_PICTURES) - 1; i >= 0; --i) {
        EnqueuePic(pictures.at(i).absoluteFilePath());
    }
}
