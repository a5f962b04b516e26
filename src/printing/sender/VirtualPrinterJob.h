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
// The program's answer to a job datagram it has read, sent back to the datagram's socket as
// ACK + "#" + the job's answer secret (below).
inline constexpr char ACK[] = "netprinter#ack";
// How long the sender keeps its socket open for that answer.
inline constexpr int ACK_WAIT_MS = 30000;
// How often the sender sends the datagram again while no answer came (a full receive queue
// drops it; the program answers a copy of a job it has taken without taking it again). The
// first copies go sooner, FIRST_RESEND_MS after the first send and twice as long each time
// after, up to RESEND_INTERVAL_MS: under a flood the kernel drops most datagrams, and the job
// should not wait seconds for each drop.
inline constexpr int RESEND_INTERVAL_MS = 2000;
inline constexpr int FIRST_RESEND_MS = 50;
// The sender's token travels in the datagram's spare field (an older program does not read it):
// "<the program's intake key>:<the job's answer secret>", each SECRET_HEX_DIGITS lower-case
// hexadecimal digits. The intake key is what the running program wrote, private to its user,
// into INTAKE_KEY_FILE of the spool folder: only the user's own processes can read it, so the
// program acts only on datagrams that carry it, whatever source address another local user
// gives a datagram. The answer secret is new for every job; the sender takes only an answer
// that carries it, and nobody but the program reads the datagram.
inline constexpr int SECRET_HEX_DIGITS = 32;
inline constexpr char INTAKE_KEY_FILE[] = ".intake-key";
// The running program also writes there, as decimal digits, the most bytes its print service
// takes in one upload, so that the virtual printer refuses a job far beyond it before drawing
// all of its pages; without it (an older program) the printer leaves that to the program.
inline constexpr char UPLOAD_LIMIT_FILE[] = ".upload-limit";
// The largest figure of bytes the virtual printer and the program exchange (the upload limit in
// UPLOAD_LIMIT_FILE, the figures of a refusal): MAX_FIGURE_DIGITS decimal digits, far past any
// disk or upload, and ten times it still within qint64.
inline constexpr int MAX_FIGURE_DIGITS = 18;
inline constexpr qint64 MAX_FIGURE = 999999999999999999LL;
static_assert(MAX_FIGURE + 1 == 1000000000000000000LL, "MAX_FIGURE is the largest of MAX_FIGURE_DIGITS digits");
// The most digits of a CUPS job id a job folder's name carries.
inline constexpr int MAX_JOB_ID_DIGITS = 10;
// The start of the backend's state message for a job it leaves held in the scheduler because
// the program did not take it; the program releases such jobs of its user once signed in.
inline constexpr char HELD_MESSAGE_START[] = "Tavrin ";
// The program read the job but cannot send it now: it answers with NOT_SENT + "#" + the job's
// answer secret + "#" + the reason's word, and tells its user the reason itself. An older
// backend takes this for no answer and holds the job as not taken.
inline constexpr char NOT_SENT[] = "netprinter#notsent";
enum class NotSent {
    NoDefaultPrinter, // "nodefault": the job names no printer and the user has no default printer
                      // yet; it waits, held, until one is chosen
    PrinterGone, // "gone": the printer the queue names is in none of the user's printer lists;
                 // the job ends
};
// The backend's state message of a job held until its user has a default printer: it begins
// with HELD_FOR_PRINTER_START (which begins with HELD_MESSAGE_START), and the program releases
// such a job only once a default printer is there. It holds the text the program shows its user.
inline constexpr char HELD_FOR_PRINTER_START[] = "Tavrin 未设置默认打印机";
extern const QString HELD_FOR_PRINTER_MESSAGE;
// The backend's reason for a job the program ended because its printer is gone.
extern const QString PRINTER_GONE_MESSAGE;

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
    QString senderToken; // senderToken() of the job; empty for none
};

// SECRET_HEX_DIGITS digits from the system's random source.
QString newSecret();

// Writes key (SECRET_HEX_DIGITS hex digits) as the spool folder's intake key, for the user
// only (the folder is made private first when it is missing, and must be a real folder of the
// effective user); replaces the file as a whole. False with the reason.
bool writeIntakeKey(const QString& spoolFolder, const QString& key, QString* error);

// The intake key the running program wrote into the spool folder; empty, with the reason, when
// there is none of the user's own (a missing file, one that is a link, another user's, readable
// by others or not of the key's form).
QString readIntakeKey(const QString& spoolFolder, QString* error);

// Writes bytes (positive, at most MAX_FIGURE: what readUploadLimit reads back) as the spool
// folder's upload limit, as writeIntakeKey writes the key; false with the reason for any other.
bool writeUploadLimit(const QString& spoolFolder, qint64 bytes, QString* error);
// The upload limit the running program wrote into the spool folder; 0 when there is none of the
// user's own (as readIntakeKey reads the key) or it is no positive number of at most
// MAX_FIGURE_DIGITS digits.
qint64 readUploadLimit(const QString& spoolFolder);

// The token for a new job: the intake key and a new answer secret.
QString senderToken(const QString& intakeKey);

// The token's parts as a received datagram carries them in its spare field (its fifth field,
// between the fourth and fifth "#": the writer lets no "#" into the fields before it). False
// when the datagram carries none of the token's form.
bool senderTokenOf(const QByteArray& datagram, QByteArray* intakeKey, QByteArray* answerSecret);

// The program's answer to a job whose datagram carried answerSecret.
QByteArray answerFor(const QByteArray& answerSecret);
// The program's answer to a job it read but does not send (NOT_SENT above).
QByteArray notSentAnswerFor(const QByteArray& answerSecret, NotSent why);

// True when the two texts are equal, in a time that does not tell how much of them matched.
bool sameSecret(const QByteArray& a, const QByteArray& b);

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

// Job folders stay while someone holds them: the backend from their making until it ends, the
// program from taking the job until its folder is packed or dropped. One no process holds any
// more (its backend was killed while it waited) is removed by removeAbandonedJobFolders.
inline constexpr qint64 ABANDONED_GRACE_MS = 60 * 1000;

// Holds the job folder (a shared lock on it) for as long as the returned descriptor is open;
// -1 when it cannot be held (gone, or being removed as abandoned).
int holdJobFolder(const QString& jobFolder);
void releaseJobFolder(int hold);

// Removes the job folders of the spool folder (names of makeJobFolder's form, real folders of
// the effective user) that nobody holds and that were made more than ABANDONED_GRACE_MS ago (a
// backend holds its folder right after making it). Returns how many it removed.
int removeAbandonedJobFolders(const QString& spoolFolder);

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

// A job the virtual printer refused, told to the program so that its user learns why: a
// datagram of its own, which an older program drops unread (it takes only datagrams that begin
// as a job's), sent and answered as a job's (sendJobDatagram, answerFor):
//   netprinter#refused#<reason>#<count>#<intake key>:<answer secret>#<document name>
// reason is one of the words below; "room" and "upload" carry two figures,
// "room:<bytes>:<limit>" (decimal, at most MAX_FIGURE_DIGITS digits each; an older program reads
// them as "failed"), and "upload" a third, the pages its estimate comes from,
// "upload:<bytes>:<limit>:<pages>" (at most 9 digits; without it, an older printer's, from
// PrintJobPacking::ESTIMATE_SAMPLE_PAGES pages). "failed" may carry its cause as
// "failed:<cause>", the cause's UTF-8 percent-encoded (at most MAX_REFUSAL_CAUSE_BYTES so), which
// a program that knows no cause reads as "failed". A reason of none of these forms (a newer word,
// a known word with other parts) reads as "failed" without figures. "notpdf" carries the file's
// first bytes (at most MAX_SHOWN_START_BYTES) percent-encoded, "notpdf:<bytes>", which an older
// program reads as "failed". count is the document's page
// count for "pages", "room" and "upload", the page for "pagesize", else 0. The document name goes
// through printDatagramField and is shortened by whole characters until the datagram fits
// MAX_TEXT_BYTES.
inline constexpr char REFUSAL_PREFIX[] = "netprinter#refused#";
inline constexpr int MAX_REFUSAL_CAUSE_BYTES = 300;
enum class Refusal {
    TooManyPages, // "pages": more pages (times copies) than the program takes
    Unreadable, // "unreadable": not a readable document
    Locked, // "locked": protected by a password
    NoPages, // "empty": a document without pages
    PageTooLarge, // "pagesize": a page too large to draw
    NoRoom, // "room": the page images (bytes) need more than the free room (limit) of the spool
            // folder's disk, beside the spare it keeps
    TooLargeForUpload, // "upload": the archive is estimated at bytes (from estimatedFrom of the
                       // pages), more than the print service's upload limit (limit)
    NotPdf, // "notpdf": not a PDF from its first byte (printed raw); start holds its first bytes
    Failed, // "failed": anything else (the drawing failed or took too long)
};
struct JobRefusal
{
    Refusal reason = Refusal::Failed;
    int count = 0;
    QString document;
    QString cause; // for Failed: what failed, in short (plain text); may be empty
    qint64 bytes = 0; // "room" and "upload" only
    qint64 limit = 0;
    int estimatedFrom = 0; // "upload" only: the pages bytes is estimated from; 0 when not told
    QByteArray start; // "notpdf" only: the file's first bytes, at most MAX_SHOWN_START_BYTES
};
// The refusal's datagram with the sender token (senderToken); empty when the token is not of
// its form.
QByteArray refusalDatagram(const JobRefusal& refusal, const QString& senderToken);
// The refusal a datagram carries; false for one that is not a refusal's (its prefix, four
// fields before the document, a count of at most 9 digits, at most MAX_TEXT_BYTES). The
// token is read by senderTokenOf.
bool parseRefusalDatagram(const QByteArray& datagram, JobRefusal* refusal);

enum class SendResult {
    Acknowledged, // sent, and the program answered
    Unacknowledged, // sent, but no answer came within the wait
    NoProgram, // nothing sent: no port was the user's program's when it was to go out
    Failed, // a send failed (the reason is in error)
    WaitsForDefaultPrinter, // the program read it but the user has no default printer yet
    PrinterGone, // the program read it but its printer is in none of the user's lists
};

// The ports of ports where a datagram to 127.0.0.1 reaches a socket of uid and nobody else's:
// the user's program, not another user's socket waiting for the job's folder and title.
QVector<quint16> programPorts(const QVector<quint16>& ports, uid_t uid);
// The ports of ports that a socket of another user than uid keeps uid's program from
// (platform::isUdpPortTakenByOthers): another user's copy of the program, say.
QVector<quint16> portsTakenByOthers(const QVector<quint16>& ports, uid_t uid);

// Whether an answer from 127.0.0.1:port comes from the user's program: uid's socket is bound
// to exactly that address (one lookup in the kernel's table). Replaceable for tests.
using AckSourceCheck = std::function<bool(quint16 port)>;

// Which of the ports the user's program holds now (programPorts of the effective user).
// Replaceable for tests.
using PortCheck = std::function<QVector<quint16>(const QVector<quint16>& ports)>;

// Sends the datagram to 127.0.0.1 on each of the ports that the effective user's program holds
// at that moment (heldPorts, looked at again right before every send), all from one socket
// bound to exactly 127.0.0.1 without sharing the address (no other user can bind beside it),
// again (FIRST_RESEND_MS, doubling up to RESEND_INTERVAL_MS), and keeps that socket open until
// the answer comes back on it from 127.0.0.1, from one of the ports, carrying the datagram's
// answer secret (answerFor), from a socket of the effective user's (or isProgram says so), or
// ackWaitMs pass. A datagram without a sender token fails at once: no answer to it could be
// told from a forged one. NoProgram when no port was the program's at the first send. Blocks
// the calling thread; other datagrams arriving meanwhile are dropped.
SendResult sendJobDatagram(const QByteArray& datagram,
    const QVector<quint16>& ports,
    QString* error,
    int ackWaitMs = ACK_WAIT_MS,
    const AckSourceCheck& isProgram = AckSourceCheck(),
    const PortCheck& heldPorts = PortCheck());

} // namespace virtualprinter
