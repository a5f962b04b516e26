#include "PrintJobFolder.h"

#include <algorithm>

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>
#include <QtEndian>

#include "BoundedPicture.h"
#include "CodePage.h"
#include "JsonReader.h"
#include "PrintJobFiles.h"
#include "PrintJobLimits.h"

namespace PrintJobFolder {

namespace {

    constexpr int JOB_FOLDER_MIN_NAME = 4;
    constexpr qint64 DEVMODE_COUNT_SIZE = 8;
    // Enough of a page image for a BMP's headers, masks and palette.
    constexpr qint64 PAGE_HEAD_BYTES = 4096;

    bool fail(QString* error, const QString& reason)
    {
        if (error != nullptr) {
            *error = reason;
        }
        return false;
    }

    QString placeOf(const PrintJobFiles& files, const QString& name)
    {
        return files.where() + QLatin1Char('/') + name;
    }

    // A plain file of at most limit bytes; false with the reason when the name holds anything
    // else. *present tells whether anything is there at all.
    bool isBoundedFile(const PrintJobFiles& files, const QString& name, qint64 limit, bool* present, QString* error)
    {
        const qint64 size = files.size(name);
        *present = size != PrintJobFiles::MISSING;
        if (!*present) {
            return fail(error, QStringLiteral("missing ") + placeOf(files, name));
        }
        if (size == PrintJobFiles::NOT_A_FILE) {
            return fail(error, QStringLiteral("not a plain file: ") + placeOf(files, name));
        }
        if (size > limit) {
            return fail(
                error, QStringLiteral("%1 has %2 bytes, more than %3").arg(placeOf(files, name)).arg(size).arg(limit));
        }
        return true;
    }

    // The canvas decoding the page would fill, from its bytes. A BMP's header tells it; another
    // picture (a GIF's frames) is measured whole.
    QSize pageCanvas(const PrintJobFiles& files, const QString& name)
    {
        QByteArray bytes;
        if (!files.readHead(name, PAGE_HEAD_BYTES, &bytes)) {
            return QSize();
        }
        if (!bytes.startsWith("BM") && bytes.size() == PAGE_HEAD_BYTES
            && !files.readWhole(name, MAX_JOB_PAGE_IMAGE_BYTES, &bytes)) {
            return QSize();
        }
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        return platform::pictureCanvas(&buffer);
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

bool Read(const PrintJobFiles& files, Contents* contents, QString* error)
{
    const QString settingsName = QStringLiteral("set/set.set");
    bool present = false;
    if (!isBoundedFile(files, settingsName, MAX_JOB_SETTINGS_BYTES, &present, error)) {
        return false;
    }
    QByteArray settingsBytes;
    if (!files.readWhole(settingsName, MAX_JOB_SETTINGS_BYTES, &settingsBytes)) {
        return fail(error, QStringLiteral("cannot read ") + placeOf(files, settingsName));
    }
    const QString settingsText = decodeSettings(settingsBytes);
    Json::Value settings;
    if (!JsonReader::ParseObject(settingsText.toStdString(), &settings)) {
        return fail(error, QStringLiteral("not a JSON object: ") + placeOf(files, settingsName));
    }

    const QString devModeName = QStringLiteral("mod/data.data");
    if (!isBoundedFile(files, devModeName, MAX_JOB_DEVMODE_BYTES, &present, error) && present) {
        return false;
    }
    QByteArray devModeBytes;
    // A record that cannot be read counts as none, as a missing one does.
    if (present && !files.readWhole(devModeName, MAX_JOB_DEVMODE_BYTES, &devModeBytes)) {
        devModeBytes.clear();
    }

    const int pages = CountPages(files, error);
    if (pages < 0) {
        return false;
    }
    contents->settings = settings;
    contents->settingsText = settingsText;
    contents->devMode = DevModeOf(devModeBytes);
    contents->pageCount = pages;
    return true;
}

bool Read(const QString& jobFolder, Contents* contents, QString* error)
{
    return Read(*PrintJobFiles::InFolder(jobFolder), contents, error);
}

int CountPages(const PrintJobFiles& files, QString* error)
{
    // One more than the bound is looked at, so that a job over it fails rather than loses
    // its last pages.
    for (int page = 1; page <= MAX_JOB_PAGES + 1; ++page) {
        bool present = false;
        const QString name = PageName(page);
        if (!isBoundedFile(files, name, MAX_JOB_PAGE_IMAGE_BYTES, &present, error)) {
            if (present) {
                return -1;
            }
            if (page == 1) {
                fail(error, QStringLiteral("no page image in ") + placeOf(files, QStringLiteral("img/")));
                return -1;
            }
            return page - 1;
        }
        // A few bytes may declare a picture of gigabytes: what its decoding would fill is
        // measured from the bytes first.
        const QSize canvas = pageCanvas(files, name);
        if (canvas.isValid() && !PageFitsLargestPaper(canvas)) {
            fail(error,
                QStringLiteral("%1 is a picture of %2 x %3 pixels, larger than any page (%4 x %5)")
                    .arg(placeOf(files, name))
                    .arg(canvas.width())
                    .arg(canvas.height())
                    .arg(MAX_JOB_PAGE_SHORT_SIDE)
                    .arg(MAX_JOB_PAGE_LONG_SIDE));
            return -1;
        }
    }
    fail(error,
        QStringLiteral("more than %1 page images in %2")
            .arg(MAX_JOB_PAGES)
            .arg(placeOf(files, QStringLiteral("img/"))));
    return -1;
}

int CountPages(const QString& jobFolder, QString* error)
{
    return CountPages(*PrintJobFiles::InFolder(jobFolder), error);
}

QString PageName(int pageNumber)
{
    return QStringLiteral("img/%1.bmp").arg(pageNumber);
}

bool PageFitsLargestPaper(const QSize& pixels)
{
    const int shorter = std::min(pixels.width(), pixels.height());
    const int longer = std::max(pixels.width(), pixels.height());
    return shorter <= MAX_JOB_PAGE_SHORT_SIDE && longer <= MAX_JOB_PAGE_LONG_SIDE;
}

platform::DEVMODEW DevModeOf(const QByteArray& bytes)
{
    if (bytes.size() < DEVMODE_COUNT_SIZE) {
        return platform::DEVMODEW();
    }
    // The count comes from the sender: it bounds nothing but itself.
    const qint64 count = qFromLittleEndian<qint64>(bytes.constData());
    if (count <= 0) {
        return platform::DEVMODEW();
    }
    return platform::readDevMode(bytes.mid(int(DEVMODE_COUNT_SIZE), int(qMin<qint64>(count, platform::DEVMODEW_SIZE))));
}

} // namespace PrintJobFolder
