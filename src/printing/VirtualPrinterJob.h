#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include "DevMode.h"

// What the virtual printer hands to the program for one job, shared by the printer's backend
// and its test stand-in: a new job folder below the user's spool folder for the page images
// 1.bmp .. N.bmp, the DEVMODEW record of the job's settings and the datagram that announces
// the job on the loopback ports. Every copy of every page counts as an image, so the program
// divides the image count by the record's copies.
namespace virtualprinter {

// The ports the program listens on for jobs.
inline constexpr quint16 PRODUCT_PORTS[] = { 9383, 13358 };
// The program reads no more of the datagram's text part.
inline constexpr int MAX_TEXT_BYTES = 1024;

struct JobSettings
{
    qint16 paperSize = platform::DMPAPER_A4; // a DMPAPER_* number
    QString formName = QStringLiteral("A4");
    bool landscape = false;
    bool color = true;
    qint16 duplex = platform::DMDUP_SIMPLEX; // a DMDUP_* number
    int copies = 1;
    int dpi = 150;
    QString document;
    QString email;
    QString deviceName = QStringLiteral("netprinter"); // the printer the job was printed on
    int printerId = 0;
};

// Creates the spool folder (for the user only) when it is missing and a new job folder below it,
// named by the time, mode 0700, checked to be a real folder of the effective user. Returns the
// job folder with a trailing "/", or an empty text and the reason. Run it as the job's user.
QString makeJobFolder(const QString& spoolFolder, QString* error);

// The job's print settings record.
platform::DEVMODEW jobDevMode(const JobSettings& settings);

// The datagram for a job whose last image is jobFolder + imageCount + ".bmp".
QByteArray jobDatagram(const JobSettings& settings, const QString& jobFolder, int imageCount);

// True when the datagram's text part fits what the program reads.
bool fitsTextLimit(const QByteArray& datagram);

// Sends the datagram to 127.0.0.1 on each port, one socket per port (a refusal reported for one
// port must not fail the next). False with the reason when a send fails.
bool sendJobDatagram(const QByteArray& datagram, const QVector<quint16>& ports, QString* error);

} // namespace virtualprinter
