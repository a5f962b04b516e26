/*
 * Keeps the chat connection alive by sending a heartbeat to the user's own chat id on each tick
 * and checking that it comes back. The driver's heartbeat signal is queued to SlotRecvedChatMsg,
 * which records the time of an echo from the user's own chat id. The next tick compares that time
 * with the last send and, when no echo came, disconnects and logs in again through
 * Chat_DataDriver. StartHeartBeat must run before any tick; StopHeartBeat clears all liveness
 * state.
 */
#include "Chat_GoalKeeper.h"

#include <json/json.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimerEvent>

#include "ChatEnvelope.h"
#include "Chat_DataDriver.h"
#include "JsonReader.h"
#include "LogData.h"
#include "Login_DataDriver.h"
#include "ShellHelpers.h"

namespace {

// Monotonic milliseconds since the first call; the timer is created once and never freed.
qint64 steadyNow()
{
    static QElapsedTimer* const clock = [] {
        QElapsedTimer* timer = new QElapsedTimer();
        timer->start();
        return timer;
    }();
    return clock->elapsed();
}

} // namespace

Chat_GoalKeeper::Chat_GoalKeeper()
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // Moving to the application thread makes the tick timer and the queued echo slot both run
        // on the main thread.
        moveToThread(app->thread());
    }
    ResetState();
    connect(Chat_DataDriver::instance(),
        &Chat_DataDriver::signal_ChatCmdHeartBeatTest,
        this,
        &Chat_GoalKeeper::SlotRecvedChatMsg,
        Qt::QueuedConnection);
}

void Chat_GoalKeeper::ResetState()
{
    m_timerId = 0;
    m_reloginCount = 0;
    m_lastSent = Now();
    // Equal times mean "answered", so the first tick after a start or stop never triggers a
    // relogin.
    m_lastEcho = m_lastSent;
}

void Chat_GoalKeeper::StartHeartBeat()
{
    if (m_timerId == 0) {
        m_timerId = startTimer(m_timing.heartBeatIntervalMs, Qt::CoarseTimer);
    }
}

void Chat_GoalKeeper::StopHeartBeat()
{
    if (m_timerId != 0) {
        killTimer(m_timerId);
    }
    ResetState();
}

void Chat_GoalKeeper::SetTiming(const Timing& timing)
{
    m_timing = timing;
}

bool Chat_GoalKeeper::IsRunning() const
{
    return m_timerId != 0;
}

int Chat_GoalKeeper::ReloginCount() const
{
    return m_reloginCount;
}

qint64 Chat_GoalKeeper::Now() const
{
    return m_timing.clock ? m_timing.clock() : steadyNow();
}

void Chat_GoalKeeper::timerEvent(QTimerEvent* event)
{
    Q_UNUSED(event)
    // The previous heartbeat has not come back (an echo in the same millisecond counts).
    if (m_lastSent > m_lastEcho && m_reloginCount < MAX_RELOGINS) {
        ReloginChat();
        // The relogin's pauses process events, so an echo that arrives meanwhile resets the count
        // to 0 before this raises it to 1.
        ++m_reloginCount;
    }
    SendHBChatMsg();
}

void Chat_GoalKeeper::SendHBChatMsg()
{
    m_lastSent = Now();
    Json::Value heartbeat(Json::objectValue);
    heartbeat["cmd"] = 10000;
    heartbeat["info"] = "ok";
    // The target is the user's own chat id, so the service delivers the heartbeat back to this
    // machine.
    Chat_DataDriver::instance()->SendChatMsg(
        ChatEnvelope::CommandText(heartbeat), Login_DataDriver::instance()->GetChatId());
}

void Chat_GoalKeeper::SlotRecvedChatMsg(const QString& text)
{
    // Any user can send command 10000 to this chat id; only our own heartbeat proves that the
    // connection carries messages to us.
    Json::Value heartbeat;
    if (!JsonReader::Parse(text.toStdString(), &heartbeat)) {
        return;
    }
    const QString from = JsonReader::Text(heartbeat, "from");
    if (from.isEmpty() || from != Login_DataDriver::instance()->GetChatId()) {
        return;
    }
    m_lastEcho = Now();
    m_reloginCount = 0;
}

void Chat_GoalKeeper::ReloginChat()
{
    Chat_DataDriver* chat = Chat_DataDriver::instance();
    chat->DisconnectChat();
    SleepWithEvents(m_timing.waitAfterDisconnectMs);
    chat->LoginChat();
    SleepWithEvents(m_timing.waitAfterLoginMs);
    LogData::instance()->WriteLog(
        QStringLiteral("@%1,error code:%2").arg(QStringLiteral("Chat_GoalKeeper::ReloginChat"), QStringLiteral("done")),
        2);
}
