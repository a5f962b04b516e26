/*
 * Writes a cropped avatar as a uniquely named JPEG under the data folder and checks that the file
 * reads back. error must point to a string; it is written on every failure.
 */
#include "HeadImageFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPixmap>

#include "AppSetting.h"

QString SaveHeadImage(const QPixmap& picture, QString* error)
{
    if (picture.isNull()) {
        *error = QStringLiteral("没有可保存的图片");
        return QString();
    }
    const QString folder = AppSetting::instance()->dataDir() + QStringLiteral("HeadImage/");
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("无法创建文件夹 %1").arg(folder);
        return QString();
    }
    const QString stem = folder + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
    QString path = stem + QStringLiteral(".jpg");
    // A save in the same millisecond as an existing file becomes "…-1.jpg", then "…-2.jpg", until
    // a free name is found.
    for (int n = 1; QFile::exists(path); ++n) {
        path = QStringLiteral("%1-%2.jpg").arg(stem).arg(n);
    }
    // The file must read back as a picture before anyone uploads it.
    if (!picture.save(path, "jpg", 50) || QImageReader(path).size().isEmpty()) {
        // The partly written or unreadable file is removed, so a failure leaves nothing behind.
        QFile::remove(path);
        *error = QStringLiteral("无法保存图片 %1").arg(path);
        return QString();
    }
    return path;
}
