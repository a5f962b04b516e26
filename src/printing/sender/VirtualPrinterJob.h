#pragma once

#include <sys/types.h>

#include <functional>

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
// The program's answer to a job datagram it has read, sent back to the datagram's socket.
inline constexpr char ACK[] = "netprinter#ack";
// How long the sender keeps its socket open for that answer.
inline constexpr int ACK_WAIT_MS = 30000;
// How often the sender sends the datagram again while no answer came (a full receive queue
// drops it; the program answers a copy of a job it has taken without taking it again).
inline constexpr int RESEND_INTERVAL_MS = 2000;
// The most digits of a CUPS job id a job folder's name carries.
inline constexpr int MAX_JOB_ID_DIGITS = 10;
// The start of the backend's state message for a job it leaves held in the scheduler because
// the program did not take it; the program releases such jobs of its user once signed in.
inline constexpr char HELD_MESSAGE_START[] = "Tavrin ";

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

// The key every try of one print scheduler job shares: "uuid<32 hex digits>" from the job's
// UUID (the scheduler's job-uuid, "urn:uuid:xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", which a
// scheduler that lost its state and counts its job ids from 1 again never gives twice), else
// "cups<job id>" for a positive id of at most MAX_JOB_ID_DIGITS digits; empty for neither.
QString schedulerJobKey(const QString& jobUuid, qint64 jobId);

// Creates the spool folder (for the user only) when it is missing and a new job folder below it,
// mode 0700, checked to be a real folder of the effective user. Returns the job folder with a
// trailing "/", or an empty text and the reason. Run it as the job's user.
// The folder is named "<ms since the epoch>-<pid>-<32 random hex digits>": never the name of an
// earlier job's folder, and not one another local process can guess ahead of time. A job of the
// print scheduler adds "-<jobKey>" (a key schedulerJobKey made), which every try of that job
// shares: the program takes a job once, however often the scheduler tries it again.
QString makeJobFolder(const QString& spoolFolder, QString* error, const QString& jobKey = QString());

// The part of a job folder's name (a path, with or without the trailing "/") that stays the
// same for every try of one scheduler job (the key given to makeJobFolder); empty for other
// folders, and for any name that is not exactly of makeJobFolder's form.
QString jobKeyOfFolder(const QString& jobFolder);

// A name as long as the longest makeJobFolder gives (for checking beforehand that a job's
// datagram fits).
QString longestJobFolderName();

// The job's print settings record.
platform::DEVMODEW jobDevMode(const JobSettings& settings);

// The datagram for a job whose last image is jobFolder + imageCount + ".bmp".
QByteArray jobDatagram(const JobSettings& settings, const QString& jobFolder, int imageCount);

// True when the datagram's text part fits what the program reads.
bool fitsTextLimit(const QByteArray& datagram);

// jobDatagram(), with the document name shortened (by whole characters) until the text part
// fits; empty when even an empty name does not make it fit.
QByteArray fittingJobDatagram(JobSettings settings, const QString& jobFolder, int imageCount);

enum class SendResult {
    Acknowledged, // sent, and the program answered
    Unacknowledged, // sent, but no answer came within the wait
    NoProgram, // nothing sent: no port was the user's program's when it was to go out
    Failed, // a send failed (the reason is in error)
};

// The ports of ports where a datagram to 127.0.0.1 reaches a socket of uid and nobody else's:
// the user's program, not another user's socket waiting for the job's folder and title.
QVector<quint16> programPorts(const QVector<quint16>& ports, uid_t uid);

// Whether an answer from 127.0.0.1:port comes from the user's program: uid's socket is bound
// to exactly that address (the kernel's table). Replaceable for tests.
using AckSourceCheck = std::function<bool(quint16 port)>;

// Which of the ports the user's program holds now (programPorts of the effective user).
// Replaceable for tests.
using PortCheck = std::function<QVector<quint16>(const QVector<quint16>& ports)>;

// Sends the datagram to 127.0.0.1 on each of the ports that the effective user's program holds
// at that moment (heldPorts, looked at again right before every send), all from one socket
// bound to exactly 127.0.0.1 without sharing the address (no other user can bind beside it),
// again every RESEND_INTERVAL_MS, and keeps that socket open until ACK comes back on it from
// 127.0.0.1, from one of the ports, whose socket is the effective user's (or isProgram says
// so), or ackWaitMs pass. NoProgram when no port was the program's at the first send. The
// program reads the sending socket's owner from the kernel's socket table to tell whose job it
// is, so the socket must still exist when it looks. Blocks the calling thread; other datagrams
// arriving meanwhile are dropped.
SendResult sendJobDatagram(const QByteArray& datagram,
    const QVector<quint16>& ports,
    QString* error,
    int ackWaitMs = ACK_WAIT_MS,
    const AckSourceCheck& isProgram = AckSourceCheck(),
    const PortCheck& heldPorts = PortCheck());

} // namespace virtualprinter
