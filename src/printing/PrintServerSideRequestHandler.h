#pragma once

#include <functional>

#include <json/value.h>

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include "MMSCMibSingleton.h"

class MyHttpDownloader;
class PrinterServerWorker;

// The printer host's side of a network print job, up to the hand-over of the downloaded job
// archive to the executor (PrinterServerWorker).
//
// Command 100 (a print request): the print service says whether the sender may print here;
// the answer goes back as command 101 with "permission" "0" (allowed), "3" (this host's daily
// quota is used up: also a tray balloon and a log line) or "1" (refused, also when the check
// did not complete).
//
// Command 102 (the job file is ready): accepted only when the host answered "0" to the same
// sender for that job less than ALLOWED_JOB_LIFETIME_MS ago, and only for a file on the print
// service's own upload location (web service root + "upload/" + one file name). A 102 that
// names a "uuid" must name an allowed job of that sender; one without takes the sender's
// oldest allowed job. Each allowed job is printed at most once. The archive is downloaded into
// a new folder below "Temp_Locals/" of the data folder, the sender gets command 1 once the
// download has started, and only a complete download goes to the executor; a failed one is
// deleted and reported failed on the job's queue record.
//
// The object lives on the GUI thread: the 102 slot, the downloads and their end run there.
// StartHandleRequest is called on the chat thread and checks on a worker thread of its own.
class PrintServerSideRequestHandler : public QObject, public MMSCMibSingleton<PrintServerSideRequestHandler>
{
    Q_OBJECT

public:
    // How long an allowed job waits for its command 102.
    static constexpr qint64 ALLOWED_JOB_LIFETIME_MS = 5 * 60 * 1000;
    // The tray text when this host's daily quota is used up.
    static const QString QUOTA_TEXT;

    // Starts a detached worker thread that runs HandleRequest on the command 100 (with the
    // "from" and "target" of its envelope); returns at once.
    void StartHandleRequest(Json::Value request);
    // The permission check and the command 101 answer, on the calling thread.
    void HandleRequest(Json::Value request);
    // Accepts or ignores a parsed command 102 and starts its download. GUI thread.
    void HandleDownNetFileTrans(Json::Value message);

    // True when fileUrl is an http(s) address below the print service's root + "upload/" that
    // names one file, without query, fragment or user; *fileName receives that file's name.
    static bool IsOwnUploadUrl(const QString& fileUrl, QString* fileName);

    // Milliseconds of a monotonic clock; tests advance their own.
    void SetClockForTests(std::function<qint64()> nowMs);

signals:
    // A command message text and the chat id it goes to.
    void SignalSendResponceToClient(QString msg, QString clientMid);
    // A text for the host's tray balloon.
    void signal_show_tray_bubble(QString text);

public slots:
    void slotNetFileTransDownFinished(int id, QString path, bool failed, MyHttpDownloader* loader);
    void slotHandleDownNetFileTransChatMsg(QString msg);

protected:
    // connectChat: connect to the chat driver (the process's handler does; tests record the
    // signal themselves). executor: where finished downloads go; null for the process's one.
    PrintServerSideRequestHandler(bool connectChat, PrinterServerWorker* executor);

private:
    friend class MMSCMibSingleton<PrintServerSideRequestHandler>;
    PrintServerSideRequestHandler();

    struct AllowedJob
    {
        QString sender;
        QString uuid;
        qint64 allowedAtMs = 0;
    };
    struct Download
    {
        QString uuid;
        QString folder;
    };

    qint64 Now() const;
    void RememberAllowedJob(const QString& sender, const QString& uuid);
    // Removes and returns the matching allowed job (see the class comment); false when none.
    bool TakeAllowedJob(const QString& sender, const QString* uuid, QString* jobUuid);
    PrinterServerWorker* Executor() const;

    PrinterServerWorker* m_executor = nullptr;
    mutable QMutex m_lock; // guards m_allowed and m_clock (the checks run on worker threads)
    QList<AllowedJob> m_allowed; // oldest first
    std::function<qint64()> m_clock;
    QHash<MyHttpDownloader*, Download> m_downloads; // GUI thread only
};
