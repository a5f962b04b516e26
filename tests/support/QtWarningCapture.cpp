/*
 * Keeps Qt warnings in one mutex-guarded global list, filled by a message handler that the
 * constructor installs and the destructor removes. Every message, warning or not, is also passed
 * on to the handler that was replaced.
 */
#include "QtWarningCapture.h"

#include <mutex>

#include <QString>

namespace {

std::mutex g_lock; // guards g_warnings
QStringList g_warnings;
QtMessageHandler g_previous = nullptr;

void record(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg) {
        std::lock_guard<std::mutex> locker(g_lock);
        g_warnings << message;
    }
    if (g_previous != nullptr) {
        g_previous(type, context, message);
    }
}

} // namespace

QtWarningCapture::QtWarningCapture()
{
    {
        std::lock_guard<std::mutex> locker(g_lock);
        g_warnings.clear();
    }
    // Clearing the list before the handler goes in is what makes each new capture start empty.
    g_previous = qInstallMessageHandler(&record);
}

QtWarningCapture::~QtWarningCapture()
{
    qInstallMessageHandler(g_previous);
    g_previous = nullptr;
}

QStringList QtWarningCapture::warnings() const
{
    std::lock_guard<std::mutex> locker(g_lock);
    return g_warnings;
}
