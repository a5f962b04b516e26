#include "PrintJobFolder.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QtEndian>

#include "BoundedPicture.h"
#include "CodePage.h"
#include "JsonReader.h"
#include "PrintJobLimits.h"

namespace PrintJobFolder {

namespace {

    constexpr int JOB_FOLDER_MIN_NAME = 4;
    constexpr qint64 DEVMODE_COUNT_SIZE = 8;

    bool fail(QString* error, const QString& reason)
    {
        if (error != nullptr) {
            *error = reason;
        }
        return false;
    }

    // A plain file of at most limit bytes; false with the reason when the path holds anything
    // else. *present tells whether anything is there at all.
    bool isBoundedFile(const QString& path, qint64 limit, bool* present, QString* error)
    {
        const QFileInfo info(path);
        *present = info.exists() || info.isSymLink();
        if (!*present) {
            return fail(error, QStringLiteral("missing ") + path);
        }
        if (info.isSymLink() || !info.isFile()) {
            return fail(error, QStringLiteral("not a plain file: ") + path);
        }
        if (info.size() > limit) {
            return fail(error, QStringLiteral("%1 has %2 bytes, more than %3").arg(path).arg(info.size()).arg(limit));
        }
        return true;
    }

    // The settings as the sender wrote them: GBK, unless a byte-order mark says otherwise.
    QString decodeSettings(const QByteArray& bytes)
    {
        QTextStream in(bytes);
        in.setCodec(platform::localCodec());
        in.setAutoDetectUnicode(true);
        return in.readAll();
    }

} // namespace

QString FindJobFolder(const QString& extractionFolder)
{
    const QFileInfoList folders
        = QDir(extractionFolder)
              .entryInfoList(QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& folder : folders) {
        if (folder.fileName().size() >= JOB_FOLDER_MIN_NAME) {
            return folder.absoluteFilePath();
        }
    }
    return QString();
}

bool Read(const QString& jobFolder, Contents* contents, QString* error)
{
    const QString settingsPath = jobFolder + QStringLiteral("/set/set.set");
    bool present = false;
    if (!isBoundedFile(settingsPath, MAX_JOB_SETTINGS_BYTES, &present, error)) {
        return false;
    }
    QFile settingsFile(settingsPath);
    if (!settingsFile.open(QIODevice::ReadOnly)) {
        return fail(error, QStringLiteral("cannot read %1: %2").arg(settingsPath, settingsFile.errorString()));
    }
    // Read no further than the bound, should the file have grown since it was measured.
    const QString settingsText = decodeSettings(settingsFile.read(MAX_JOB_SETTINGS_BYTES));
    Json::Value settings;
    if (!JsonReader::ParseObject(settingsText.toStdString(), &settings)) {
        return fail(error, QStringLiteral("not a JSON object: ") + settingsPath);
    }

    const QString devModePath = jobFolder + QStringLiteral("/mod/data.data");
    if (!isBoundedFile(devModePath, MAX_JOB_DEVMODE_BYTES, &present, error) && present) {
        return false;
    }

    const int pages = CountPages(jobFolder, error);
    if (pages < 0) {
        return false;
    }
    contents->settings = settings;
    contents->settingsText = settingsText;
    contents->devMode = present ? ReadDevMode(devModePath) : platform::DEVMODEW();
    contents->pageCount = pages;
    return true;
}

int CountPages(const QString& jobFolder, QString* error)
{
    const QString images = jobFolder + QStringLiteral("/img/");
    // One more than the bound is looked at, so that a job over it fails rather than loses
    // its last pages.
    for (int page = 1; page <= MAX_JOB_PAGES + 1; ++page) {
        bool present = false;
        const QString path = images + QString::number(page) + QStringLiteral(".bmp");
        if (!isBoundedFile(path, MAX_JOB_PAGE_IMAGE_BYTES, &present, error)) {
            if (present) {
                return -1;
            }
            if (page == 1) {
                fail(error, QStringLiteral("no page image in ") + images);
                return -1;
            }
            return page - 1;
        }
        // A few bytes may declare a picture of gigabytes: what its decoding would fill is
        // measured from the bytes first.
        const QSize canvas = platform::pictureCanvas(path);
        if (canvas.isValid() && !PageFitsLargestPaper(canvas)) {
            fail(error,
                QStringLiteral("%1 is a picture of %2 x %3 pixels, larger than any page (%4 x %5)")
                    .arg(path)
                    .arg(canvas.width())
                    .arg(canvas.height())
                    .arg(MAX_JOB_PAGE_SHORT_SIDE)
                    .arg(MAX_JOB_PAGE_LONG_SIDE));
            return -1;
        }
    }
    fail(error, QStringLiteral("more than %1 page images in %2").arg(MAX_JOB_PAGES).arg(images));
    return -1;
}

bool PageFitsLargestPaper(const QSize& pixels)
{
    const int shorter = std::min(pixels.width(), pixels.height());
    const int longer = std::max(pixels.width(), pixels.height());
    return shorter <= MAX_JOB_PAGE_SHORT_SIDE && longer <= MAX_JOB_PAGE_LONG_SIDE;
}

platform::DEVMODEW ReadDevMode(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return platform::DEVMODEW();
    }
    char header[DEVMODE_COUNT_SIZE];
    if (file.read(header, DEVMODE_COUNT_SIZE) != DEVMODE_COUNT_SIZE) {
        return platform::DEVMODEW();
    }
    // The count comes from the sender: it bounds nothing but itself.
    const qint64 count = qFromLittleEndian<qint64>(header);
    if (count <= 0) {
        return platform::DEVMODEW();
    }
    return platform::readDevMode(file.read(qMin<qint64>(count, platform::DEVMODEW_SIZE)));
}

} // namespace PrintJobFolder
