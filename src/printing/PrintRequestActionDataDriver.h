#pragma once

#include <atomic>

#include <json/value.h>

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include "DevMode.h"
#include "MMSCMibSingleton.h"

class QTimerEvent;
class QUdpSocket;

// One accepted print job of the virtual printer, as the intake hands it to the request.
struct PrintJobModel
{
    QString pDname; // device name the virtual printer reported
    QString pEmail; // e-mail the virtual printer reported
    QString spoolFolder; // the job folder with the page images, ending with "/"
    QString fFilename; // document name
    int pageCount = 0;
};

// The sending side of a network print job. The virtual printer leaves the page images of a
// job in a folder below the spool folder and sends one datagram to 127.0.0.1 on port 9383 and
// 13358. The driver reads it (parsePrintDatagram), drops duplicates, finds the target
// printer in the printer lists, packs the job into its archive (PrintJobPacking), keeps the
// request as a pending task, sends it to the printer host as chat command 100 and commits
// the job's queue record.
//
// The host answers with command 101. Permission "0" uploads the archive to the print service
// ("index/upload") and tells the host where to fetch it with command 102; any other answer is
// shown to the user. A request without an answer for 30 ticks of the time-out timer (one a
// second) is dropped with a tray message and the connection-failure sound.
//
// The object lives on the GUI thread: the sockets, the intake, the packing and the time-out
// tick run there. Answers are handled and uploads run on detached worker threads; they reach
// the pending tasks under a lock and send chat messages only through the queued
// signalSendPrintRequestChat. Messages for the user go out through signal_show_tray_bubble and
// signal_connect_fail_sound, which the UI hub connects.
class PrintRequestActionDataDriver final : public QObject, public MMSCMibSingleton<PrintRequestActionDataDriver>
{
    Q_OBJECT

public:
    static constexpr quint16 PORT = 9383;
    static constexpr quint16 SECOND_PORT = 13358;
    static constexpr int TICK_MS = 1000;
    // Ticks a request may wait; it is dropped on the tick after.
    static constexpr int MAX_WAIT_TICKS = 30;

    // Texts for the user.
    static const QString PRINTER_NOT_FOUND_MESSAGE;
    static const QString NO_DEFAULT_PRINTER_MESSAGE;
    static const QString TIMEOUT_MESSAGE;
    static const QString UPLOAD_STARTED_MESSAGE;
    static const QString UPLOAD_FAILED_MESSAGE;
    // The answer texts of permission "1", "2", "3" and any other value.
    static QString PermissionMessage(const QString& permission);

    // Registers the handler of command 101; the first call also binds both sockets to
    // 127.0.0.1 and wires the queued chat sending (later calls keep the sockets). Ports other
    // than the product's are for tests (0 takes a free port). False when a socket could not
    // be bound (logged; that port then delivers nothing).
    bool Init(quint16 port = PORT, quint16 secondPort = SECOND_PORT);
    // The ports the sockets are bound to (0 when not bound).
    quint16 BoundPort(int index) const;

    // One datagram of the virtual printer. GUI thread.
    void HandlePrintRequest(const QByteArray& datagram);
    // Builds the request for the printer, packs the job, keeps the request as a pending task
    // and sends command 100; commits the queue record once the printer is known. GUI thread.
    void CreatePrintRequestTask(const PrintJobModel& job, const platform::DEVMODEW& devMode, int printerId);
    // The printer record of printerId (0: the user's default printer). False, with the user
    // told, when there is none or it names no printer host.
    bool GetPrinterInfo(Json::Value* printer, int printerId);
    // Forgets the last datagram and job folder, so the next copy is handled again.
    void ClearLastRequest();

    // The pending tasks, keyed by the request's "uuid". Adding starts the time-out timer.
    void AddPendingTask(Json::Value request);
    // The request stored for uuid, removed; a null value when there is none.
    Json::Value TakePendingTask(const QString& uuid);
    void RemovePendingTask(const QString& uuid);
    // The uuids of the pending tasks, in key order.
    QStringList PendingTaskIds() const;

    // One tick of the time-out timer: every task counts one more tick, and those that have
    // waited MAX_WAIT_TICKS are dropped with their own message and sound. Exposed for tests.
    void TimeoutTick();
    // For tests: the interval of the time-out timer; 0 keeps it from being started, so a test
    // drives TimeoutTick itself.
    void SetTickInterval(int milliseconds);
    // For tests: the spool folder job folders must lie in (platform::spoolFolder() by default).
    void SetSpoolRoot(const QString& spoolRoot);

    // Command 101, on the chat library's thread: handled on a new detached worker thread.
    void StartHandleResponce(const Json::Value& command);
    // Acts on the permission answer; any thread.
    void HandleResponce(Json::Value command);
    // Starts the upload of the archive on a detached worker thread. False when uuid or path is
    // empty.
    bool ThreadUploadFileTransViaWeb(const QString& uuid, const QString& archivePath, const Json::Value& request);
    // Uploads the archive, deletes it and, on success, sends command 102 to the printer host.
    // On failure the user is told and the queue record is marked failed. Blocks its thread
    // until the service answered or the upload timed out. Returns whether command 102 went out.
    bool UploadFileTransViaWeb(const QString& uuid,
        const QString& archivePath,
        const QString& account,
        const Json::Value& request);

    // The upload reply's address as the printer host fetches it: from the first "www/upload"
    // on, with "www/upload" replaced by webUrl + "upload".
    static QString RewriteFileUrl(const QString& fileUrl, const QString& webUrl);

signals:
    void signalSendPrintRequestChat(QString printerSideMacId, QString printRequestChatMsg);
    void signal_show_tray_bubble(QString text);
    void signal_connect_fail_sound();

public slots:
    void slotReceiveMessageFromLocalTVPrinter();
    void slotReceiveMessageFromLocalTVPrinter_b();
    void slotSendPrintRequestChat(QString printerSideMacId, QString printRequestChatMsg);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    friend class MMSCMibSingleton<PrintRequestActionDataDriver>;
    PrintRequestActionDataDriver();

    void ReadDatagrams(QUdpSocket* socket);
    void ShowUser(const QString& text);
    QString SpoolRoot() const;
    void DeleteArchive(const Json::Value& request) const;

    QUdpSocket* m_socket = nullptr;
    QUdpSocket* m_secondSocket = nullptr;
    QByteArray m_lastDatagramText;
    QString m_lastSpoolFolder;
    int m_timerId = 0;
    int m_tickIntervalMs = TICK_MS;
    QString m_spoolRoot;
    mutable QMutex m_pendingLock; // non-recursive; never held while the user is told
    QMap<QString, Json::Value> m_pendingTasks;
};
