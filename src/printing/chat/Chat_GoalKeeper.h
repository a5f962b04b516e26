#pragma once

#include <functional>

#include <QObject>
#include <QString>

#include "DataCache.h"
#include "MMSCMibSingleton.h"

// The chat keep-alive. While running it sends a heartbeat command {"cmd":10000,"info":"ok"}
// to the user's own chat id on every tick (60000 ms); the chat service delivers it back to
// this machine. When the echo of the previous heartbeat has not come back by the next tick,
// it reconnects the chat (Chat_DataDriver::DisconnectChat, then LoginChat), at most 10 times
// in a row; from then on it only sends heartbeats until an echo arrives again.
//
// It owns the tick timer and the liveness state: relogin count and the monotonic times of the
// last heartbeat sent and the last echo. Only an echo whose "from" is the user's own chat id
// counts. The object lives on the application's main thread; the tick and the echo slot run
// there.
class Chat_GoalKeeper final : public QObject, public DataCache, public MMSCMibSingleton<Chat_GoalKeeper>
{
    Q_OBJECT

public:
    static constexpr int MAX_RELOGINS = 10;

    // Intervals and the clock; tests shorten them.
    struct Timing
    {
        int heartBeatIntervalMs = 60000;
        int waitAfterDisconnectMs = 1000; // the relogin's pauses, with events processed
        int waitAfterLoginMs = 500;
        // Monotonic milliseconds; empty: a steady clock.
        std::function<qint64()> clock;
    };

    // Starts the tick timer when none runs.
    void StartHeartBeat();
    // Stops the tick timer and resets the state.
    void StopHeartBeat();

    // Applies to the next StartHeartBeat (the interval) and at once (the rest).
    void SetTiming(const Timing& timing);
    bool IsRunning() const;
    // Relogins since the last echo.
    int ReloginCount() const;

public slots:
    // An incoming heartbeat command (styled JSON text, with "from" and "target").
    void SlotRecvedChatMsg(const QString& text);

protected:
    // The heartbeat tick (any timer of the object).
    void timerEvent(QTimerEvent* event) override;

private:
    friend class MMSCMibSingleton<Chat_GoalKeeper>;
    Chat_GoalKeeper();

    void ResetState();
    void ReloginChat();
    void SendHBChatMsg();
    qint64 Now() const;

    Timing m_timing;
    int m_timerId = 0;
    int m_reloginCount = 0;
    qint64 m_lastSent = 0;
    qint64 m_lastEcho = 0;
};
