// The host's book of jobs: an entry per job for its whole life, and the answers read from it.

#include "PrintServerSideRequestHandler.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <thread>
#include <utility>

#include <json/json.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QStorageInfo>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QUrl>

#include "JsonReader.h"
#include "MonotonicClock.h"
#include "ProcessGlobals.h"

#include "Login_DataDriver.h"
#include "MyHttpDownloader.h"
#include "PersonPrinter_DataDriver.h"
#include "ServiceRoots.h"

#include "ZipLibrary.h"

#include "ChatEnvelope.h"
#include "Chat_DataDriver.h"
#include "PrintJobLimits.h"
#include "PrintQueueModelDriver.h"
#include "PrinterServerWorker.h"
#include "PrintServerSideRequestHandler_p.h"

using namespace hostrequests;

qint64 PrintServerSideRequestHandler::EpochNow() const
{
    // The test clock moves the wall clock with it; the process's clock is the monotonic one.
    return QDateTime::currentMSecsSinceEpoch() + (Now() - monotonicMs());
}

void PrintServerSideRequestHandler::Book(const Download& download, HostJobBook::State state)
{
    HostJobBook::Job job;
    job.sender = download.job.sender;
    job.uuid = download.job.uuid;
    job.state = state;
    job.printed = download.endStatus == 2;
    job.reason = download.endReason;
    job.loginAccount = download.loginAccount;
    job.loginChatId = download.loginChatId;
    job.entry = download.entry;
    job.endedAtEpochMs = download.endedAtEpochMs;
    m_book.Put(job);
}

int PrintServerSideRequestHandler::BookedJobCount() const
{
    return m_book.Count();
}

QString PrintServerSideRequestHandler::StartMessage(const QString& uuid)
{
    Json::Value started(Json::objectValue);
    started["cmd"] = 1;
    started["cmdUI"] = 1;
    started["opt"] = 1;
    // Lets the sender tell which of its jobs started; older senders ignore it.
    started["uuid"] = uuid.toStdString();
    return ChatEnvelope::CommandText(started);
}

void PrintServerSideRequestHandler::AnswerFromBook(const HostJobBook::Job& job, const QString& command)
{
    switch (job.state) {
    case HostJobBook::State::Downloading:
    case HostJobBook::State::Parked:
    case HostJobBook::State::Printing:
        // The start may have been lost with a connection that closed: told again. A sender
        // waiting for it answers it; one that heard it already answers it again, which changes
        // nothing.
        note(QStringLiteral("@PrintServerSideRequestHandler::AnswerFromBook#%1 again for job %2 of %3,its start "
                            "told again")
                 .arg(command, job.uuid, job.sender));
        SendToSender(StartMessage(job.uuid), job.sender, job.loginAccount, job.loginChatId);
        break;
    case HostJobBook::State::Ended:
        note(QStringLiteral("@PrintServerSideRequestHandler::AnswerFromBook#%1 again for job %2 of %3,its end told "
                            "again")
                 .arg(command, job.uuid, job.sender));
        if (!m_sendsNoResult) {
            SendToSender(
                resultMessage(job.uuid, job.printed, job.reason), job.sender, job.loginAccount, job.loginChatId);
        }
        break;
    case HostJobBook::State::Withdrawn:
        // Its sender gave up on it and knows so.
        note(QStringLiteral("@PrintServerSideRequestHandler::AnswerFromBook#%1 again for job %2 of %3,withdrawn")
                 .arg(command, job.uuid, job.sender));
        break;
    }
}

void PrintServerSideRequestHandler::BookEndBeforeDownload(const AllowedJob& job, bool withdrawn, const QString& reason)
{
    if (job.sender.isEmpty() || job.uuid.isEmpty()) {
        return;
    }
    Download ended;
    ended.job = job;
    ended.loginAccount = job.loginAccount;
    ended.loginChatId = job.loginChatId;
    ended.endStatus = withdrawn ? 0 : 3;
    ended.endReason = reason;
    ended.closed = true;
    ended.withdrawn = withdrawn;
    ended.endedAtEpochMs = EpochNow();
    // An entry of its own, closed from the start: a job without a folder, which no folder's name
    // can ever take.
    ended.entry = g_dataDir + ENTRIES_FOLDER + QStringLiteral("unsent-") + QUuid::createUuid().toString(QUuid::Id128)
        + ENTRY_SUFFIX;
    Book(ended, withdrawn ? HostJobBook::State::Withdrawn : HostJobBook::State::Ended);
    CloseEntry(ended, m_runId);
}
