#include "StartAfterExit.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace platform {

namespace {

void setError(QString* error, const QString& text)
{
    if (error) {
        *error = text;
    }
}

} // namespace

bool startDetachedAfterExit(const QString& program, QString* error)
{
    const QFileInfo info(program);
    if (!info.isFile() || !info.isExecutable()) {
        setError(error, QStringLiteral("%1 is not an executable file").arg(program));
        return false;
    }

    // Everything the child needs is prepared before the fork: after it, the child only makes
    // async-signal-safe calls (other threads of this process may hold locks).
    const QByteArray path = QFile::encodeName(info.absoluteFilePath());
    char* const argv[] = {const_cast<char*>(path.constData()), nullptr};

    // The write end stays open in this process only (close-on-exec keeps it out of any
    // program this process starts). The kernel closes it when this process ends, and the
    // child's read then returns: that is its start signal.
    int endOfLife[2];
    if (::pipe2(endOfLife, O_CLOEXEC) != 0) {
        setError(error, QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }

    const pid_t child = ::fork();
    if (child < 0) {
        const int reason = errno;
        ::close(endOfLife[0]);
        ::close(endOfLife[1]);
        setError(error, QStringLiteral("fork: %1").arg(QString::fromLocal8Bit(std::strerror(reason))));
        return false;
    }
    if (child == 0) {
        ::close(endOfLife[1]);
        ::setsid();
        char byte;
        while (::read(endOfLife[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::execv(path.constData(), argv);
        ::_exit(127);
    }

    ::close(endOfLife[0]);
    return true; // endOfLife[1] is deliberately kept open until the process ends
}

} // namespace platform
