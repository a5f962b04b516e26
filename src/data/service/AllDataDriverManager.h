#pragma once

#include <mutex>

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include "MMSCMibSingleton.h"

class CommonDataDriver;

// The scheduler of periodic data work. The UI hub queues UI codes (each at most once), with
// an optional argument map per code; a 500 ms timer serves one queued code per tick and
// answers the hub through signal_data_refreshed_answer_to_ui when the work produced new data.
//
// It owns the request queue and the argument maps, each behind its own lock (never both held
// at once), and the id of its one timer. Only code 2 is served: a countdown in its "sleep"
// argument that runs the print-service VIP check every 21600 steps and answers 2 when the
// check succeeded; every other code is dropped without an answer.
//
// The slots may be called from any thread; ticks and the VIP check run on the thread that
// owns the object (the GUI thread).
class AllDataDriverManager : public QObject, public MMSCMibSingleton<AllDataDriverManager>
{
    Q_OBJECT

public:
    static constexpr int TICK_INTERVAL_MS = 500;
    static constexpr int VIP_CODE = 2;
    // Countdown steps between two VIP checks.
    static constexpr int VIP_CHECK_STEPS = 21600;

    // Starts the tick timer, replacing one that already runs, so that a second start
    // followed by one stop leaves no timer behind.
    void StartLoop();
    // Stops the tick timer; the queue and the argument maps stay.
    void StopLoop();
    // Creates the drivers that must exist from start-up: the common data driver with its
    // identity report, the print-service account driver and the local store. Returns the
    // common data driver (owned by this object) for the hub to register under UI code 100000.
    CommonDataDriver* InitDataDrivers();

    // With get true, *value becomes the code's argument under key (empty when the key is
    // absent); with get false the argument is stored. Nothing happens either way when the code
    // has no argument map, or when value is null.
    void AccessRequestArg(int uiCode, const QString& key, QString* value, bool get);
    // Moves the code's argument map into *args (empty when there is none) and removes it.
    void TakeRequestArgs(int uiCode, QMap<QString, QString>* args);

    // One tick: takes the first queued code and serves it. The timer calls it; so may tests.
    void HandleNextRequest();

    // The queued codes, front first.
    QList<int> QueuedCodes() const;
    // The id of the running tick timer, 0 when stopped.
    int TimerId() const;

signals:
    void signal_data_refreshed_answer_to_ui(int _ui_code);

public slots:
    // Queues a code at the front (_is_first) or the back; a code already queued keeps its place.
    void slot_data_refresh_request_from_ui(int _ui_code, bool _is_first);
    // Stores the code's argument map, replacing an earlier one.
    void slot_setRequestArgs(int _ui_code, QMap<QString, QString> _qmap_args);

protected:
    AllDataDriverManager();
    ~AllDataDriverManager() override;
    void timerEvent(QTimerEvent* event) override;

private:
    friend class MMSCMibSingleton<AllDataDriverManager>;

    int m_timerId = 0; // used on the owning thread only
    mutable std::mutex m_queueLock;
    QList<int> m_queue;
    mutable std::mutex m_argsLock;
    QMap<int, QMap<QString, QString>> m_args;
};
