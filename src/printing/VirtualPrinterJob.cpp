/*
 * Prepares and announces one virtual-printer job. makeJobFolder creates a uniquely named folder,
 * mode 0700, below the spool folder. jobDevMode fills the settings record, and jobDatagram packs
 * it with the job's text fields and the path of its last page image. fitsTextLimit checks the text
 * part against what the receiver reads, and sendJobDatagram sends the datagram to each loopback
 * port. Failures come back as text through an optional QString pointer.
 */
#include "VirtualPrinterJob.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QUdpSocket>

#include "PrintDatagram.h"
#include "SpoolFolder.h"

namespace virtualprinter {

namespace {

    void setError(QString* error, const QString& text)
    {
        if (error != nullptr) {
            *error = text;
        }
    }

    // Creates the folder for the user only; an existing one is fine.
    bool makePrivateFolder(const QString& path, QString* error)
    {
        // mkdir rather than QDir is used so a new folder gets mode 0700 (less the umask) as it is
        // created.
        if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0 || errno == EEXIST) {
            return true;
        }
        setError(error,
            QStringLiteral("cannot create the folder %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }

} // namespace

QString makeJobFolder(const QString& spoolFolder, QString* error)
{
    // The key ends with a separator, which chopped(1) removes for the folder calls. Parent folders
    // are made with the default mode; only the spool folder itself gets 0700.
    const QString spool = platform::spoolFolderKey(spoolFolder);
    QDir().mkpath(QFileInfo(spool.chopped(1)).path());
    if (!makePrivateFolder(spool.chopped(1), error)) {
        return QString();
    }
    // Job folders are named by the time and the process, so a name is never used again for a
    // later job (the intake drops a job for the same folder as the one before as a duplicate,
    // also once that folder has been packed and removed).
    const QString stamp
        = QStringLiteral("%1-%2").arg(QDateTime::currentMSecsSinceEpoch()).arg(QCoreApplication::applicationPid());
    // Example: with the stamp "123456-4242", the names tried are "123456-4242", then
    // "123456-4242-1", up to "123456-4242-999".
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString folder = spool + stamp + (attempt == 0 ? QString() : QStringLiteral("-%1").arg(attempt));
        // EEXIST means the name is taken and the next suffix is tried; any other error ends the
        // search at once.
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) == 0) {
            // The check runs on the folder just made, and a failing folder is removed again.
            if (!platform::isUsableJobFolder(folder, spool)) {
                QDir().rmdir(folder);
                setError(error, QStringLiteral("the spool folder %1 is not a real folder of this user").arg(spool));
                return QString();
            }
            return folder + QLatin1Char('/');
        }
        if (errno != EEXIST) {
            setError(error,
                QStringLiteral("cannot create the job folder %1: %2")
                    .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
            return QString();
        }
    }
    setError(error, QStringLiteral("no free job folder name below %1").arg(spool));
    return QString();
}

platform::DEVMODEW jobDevMode(const JobSettings& settings)
{
    platform::DEVMODEW record;
    // The device name is fixed; settings.deviceName goes into the datagram instead.
    platform::setDevModeName(record.dmDeviceName, QStringLiteral("netprinter"));
    platform::setDevModeName(record.dmFormName, settings.formName);
    record.dmSpecVersion = platform::DM_SPECVERSION;
    record.dmSize = platform::DEVMODEW_SIZE;
    // These flags mark which of the members set below the record's reader should use.
    record.dmFields = platform::DM_ORIENTATION | platform::DM_PAPERSIZE | platform::DM_SCALE | platform::DM_COPIES
        | platform::DM_PRINTQUALITY | platform::DM_COLOR | platform::DM_DUPLEX | platform::DM_YRESOLUTION
        | platform::DM_COLLATE | platform::DM_FORMNAME;
    record.dmOrientation = settings.landscape ? platform::DMORIENT_LANDSCAPE : platform::DMORIENT_PORTRAIT;
    record.dmPaperSize = settings.paperSize;
    record.dmScale = 100;
    // copies and dpi are narrowed to qint16 here.
    record.dmCopies = qint16(settings.copies);
    record.dmPrintQuality = qint16(settings.dpi);
    record.dmYResolution = qint16(settings.dpi);
    record.dmColor = settings.color ? platform::DMCOLOR_COLOR : platform::DMCOLOR_MONOCHROME;
    record.dmDuplex = settings.duplex;
    record.dmCollate = platform::DMCOLLATE_TRUE;
    return record;
}

QByteArray jobDatagram(const JobSettings& settings, const QString& jobFolder, int imageCount)
{
    PrintDatagram fields;
    // Images are numbered from 1, so imageCount 6 names jobFolder + "6.bmp".
    fields.pageImagePath = jobFolder + QStringLiteral("%1.bmp").arg(imageCount);
    fields.documentName = settings.document;
    fields.email = settings.email;
    fields.deviceName = settings.deviceName;
    fields.copies = settings.copies;
    fields.devMode = platform::writeDevMode(jobDevMode(settings));
    fields.devModeLength = fields.devMode.size();
    fields.printerId = settings.printerId;
    return writePrintDatagram(fields);
}

bool fitsTextLimit(const QByteArray& datagram)
{
    // The record's first byte ends up in the text part too.
    const int zero = datagram.indexOf('\0');
    // Example: a first zero byte at index 900 fits and one at 1100 does not; a datagram with no
    // zero byte fails.
    return zero >= 0 && zero <= MAX_TEXT_BYTES;
}

bool sendJobDatagram(const QByteArray& datagram, const QVector<quint16>& ports, QString* error)
{
    for (const quint16 port : ports) {
        QUdpSocket socket;
        // A partial write counts as a failure, and the ports after it are not tried.
        if (socket.writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost), port) != datagram.size()) {
            setError(error,
                QStringLiteral("cannot send the datagram to 127.0.0.1:%1: %2").arg(port).arg(socket.errorString()));
            return false;
        }
    }
    return true;
}

} // namespace virtualprinter
