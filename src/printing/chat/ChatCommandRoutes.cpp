/*
 * Holds one handler per routed command number, set and read under one mutex; Dispatch copies the
 * handler under the lock and runs it after releasing the lock.
 */
#include "ChatCommandRoutes.h"

#include <mutex>

void ChatCommandRoutes::SetUiActionHandler(Handler handler)
{
    std::lock_guard<std::mutex> locker(m_lock);
    m_uiAction = std::move(handler);
}

void ChatCommandRoutes::SetPrintRequestHandler(Handler handler)
{
    std::lock_guard<std::mutex> locker(m_lock);
    m_printRequest = std::move(handler);
}

void ChatCommandRoutes::SetPermissionAnswerHandler(Handler handler)
{
    std::lock_guard<std::mutex> locker(m_lock);
    m_permissionAnswer = std::move(handler);
}

bool ChatCommandRoutes::Dispatch(int cmd, const Json::Value& command) const
{
    // Because the handler runs outside the lock, it can set handlers itself without blocking on
    // the non-recursive mutex, and a setter running at the same time does not replace the function
    // being called.
    Handler handler;
    {
        std::lock_guard<std::mutex> locker(m_lock);
        switch (cmd) {
        case 1:
            handler = m_uiAction;
            break;
        case 100:
            handler = m_printRequest;
            break;
        case 101:
            handler = m_permissionAnswer;
            break;
        default:
            break;
        }
    }
    if (!handler) {
        return false;
    }
    // A copy, so the handler may keep or change it.
    handler(command);
    return true;
}
