#include "AllDataDriverManager.h"

#include <mutex>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimerEvent>

#include "CommonDataDriver.h"
#include "LocalStoreDataDriver.h"
#include "Login_DataDriver.h"

namespace {

const QString SLEEP_KEY = QStringLiteral("sleep");

} // namespace

AllDataDriverManager::AllDataDriverManager()
{
    // Ticks must run on a thread that keeps an event loop: the application's main thread.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        if (thread() != app->thread()) {
            moveToThread(app->thread());
        }
    }
}

AllDataDriverManager::~AllDataDriverManager()
{
    if (m_timerId != 0) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
    std::lock_guard<std::mutex> locker(m_queueLock);
    m_queue.clear();
}

void AllDataDriverManager::StartLoop()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, &AllDataDriverManager::StartLoop, Qt::QueuedConnection);
        return;
    }
    // Two login paths both start the loop; a second timer would outlive StopLoop and keep
    // running VIP checks after logout.
    if (m_timerId != 0) {
        killTimer(m_timerId);
    }
    m_timerId = startTimer(TICK_INTERVAL_MS, Qt::CoarseTimer);
}

void AllDataDriverManager::StopLoop()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, &AllDataDriverManager::StopLoop, Qt::QueuedConnection);
        return;
    }
    if (m_timerId != 0) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
}

CommonDataDriver* AllDataDriverManager::InitDataDrivers()
{
    auto* common = new CommonDataDriver(this);
    common->PrintIdentity();
    Login_DataDriver::instance();
    LocalStoreDataDriver::instance();
    return common;
}

void AllDataDriverManager::AccessRequestArg(int uiCode, const QString& key, QString* value, bool get)
{
    if (value == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> locker(m_argsLock);
    auto it = m_args.find(uiCode);
    if (it == m_args.end()) {
        return;
    }
    if (get) {
        *value = it->value(key);
    } else {
        it->insert(key, *value);
    }
}

void AllDataDriverManager::TakeRequestArgs(int uiCode, QMap<QString, QString>* args)
{
    std::lock_guard<std::mutex> locker(m_argsLock);
    const QMap<QString, QString> taken = m_args.take(uiCode);
    if (args != nullptr) {
        *args = taken;
    }
}

void AllDataDriverManager::HandleNextRequest()
{
    int code = 0;
    {
        std::lock_guard<std::mutex> locker(m_queueLock);
        if (m_queue.isEmpty()) {
            return;
        }
        code = m_queue.takeFirst();
    }
    if (code != VIP_CODE) {
        // Nothing else is served: the code is dropped without an answer, its arguments stay.
        return;
    }

    QString sleep;
    AccessRequestArg(VIP_CODE, SLEEP_KEY, &sleep, true);
    if (sleep.isEmpty()) {
        return;
    }

    // A text that is not a number counts as 0.
    const int remaining = sleep.toInt();
    bool answered = false;
    QString next;
    if (remaining >= 1) {
        next = QString::number(remaining - 1);
    } else {
        // The check blocks in a local event loop; ticks that arrive meanwhile find code 2 off
        // the queue until it is queued again below.
        answered = Login_DataDriver::instance()->APIVipVerify();
        next = QString::number(VIP_CHECK_STEPS);
    }
    AccessRequestArg(VIP_CODE, SLEEP_KEY, &next, false);
    slot_data_refresh_request_from_ui(VIP_CODE, false);
    if (answered) {
        emit signal_data_refreshed_answer_to_ui(VIP_CODE);
    }
}

QList<int> AllDataDriverManager::QueuedCodes() const
{
    std::lock_guard<std::mutex> locker(m_queueLock);
    return m_queue;
}

int AllDataDriverManager::TimerId() const
{
    return m_timerId;
}

void AllDataDriverManager::slot_data_refresh_request_from_ui(int _ui_code, bool _is_first)
{
    std::lock_guard<std::mutex> locker(m_queueLock);
    if (m_queue.contains(_ui_code)) {
        return;
    }
    if (_is_first) {
        m_queue.prepend(_ui_code);
    } else {
        m_queue.append(_ui_code);
    }
}

void AllDataDriverManager::slot_setRequestArgs(int _ui_code, QMap<QString, QString> _qmap_args)
{
    std::lock_guard<std::mutex> locker(m_argsLock);
    m_args.insert(_ui_code, _qmap_args);
}

void AllDataDriverManager::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timerId) {
        QObject::timerEvent(event);
        return;
    }
    HandleNextRequest();
}
