#include "UninstallLeftovers.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "SpoolFolder.h"

namespace installer {

namespace {

    // True when path is a real file (or folder) of the effective user, not a link.
    bool ownedByUser(const QString& path, bool folder)
    {
        struct stat info
        {
        };
        const QByteArray name = QFile::encodeName(path);
        return ::lstat(name.constData(), &info) == 0 && (folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode))
            && info.st_uid == ::geteuid();
    }

    // The queue a line of an lpoptions file is about ("Dest name[/instance] options…" or
    // "Default name[/instance] …"); empty for any other line.
    QByteArray queueOfLine(const QByteArray& line)
    {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() < 2 || (words.at(0).toLower() != "dest" && words.at(0).toLower() != "default")) {
            return QByteArray();
        }
        const int slash = words.at(1).indexOf('/');
        return slash < 0 ? words.at(1) : words.at(1).left(slash);
    }

    // The file's lines without those of the covered queues; changed says whether any went.
    QByteArray withoutQueues(const QByteArray& content, const ForgottenQueues& queues, bool* changed)
    {
        const QList<QByteArray> lines = content.split('\n');
        QByteArray kept;
        for (int i = 0; i < lines.size(); ++i) {
            const QByteArray queue = queueOfLine(lines.at(i));
            if (!queue.isEmpty() && queues.covers(QString::fromUtf8(queue))) {
                *changed = true;
                continue;
            }
            kept += lines.at(i);
            if (i + 1 < lines.size()) {
                kept += '\n';
            }
        }
        return kept;
    }

    // Closes the descriptor when it goes out of scope.
    struct Descriptor
    {
        int fd;
        ~Descriptor()
        {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    };

    bool readAll(int fd, QByteArray* content)
    {
        char buffer[8192];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof(buffer));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return false;
            }
            if (got == 0) {
                return true;
            }
            content->append(buffer, static_cast<int>(got));
        }
    }

    bool writeAll(int fd, const QByteArray& content)
    {
        qint64 done = 0;
        while (done < content.size()) {
            const ssize_t wrote = ::pwrite(
                fd, content.constData() + done, static_cast<size_t>(content.size() - done), static_cast<off_t>(done));
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            if (wrote <= 0) {
                return false;
            }
            done += wrote;
        }
        return ::ftruncate(fd, static_cast<off_t>(content.size())) == 0;
    }

    // Empties the open file and removes its name, unless the name meanwhile stands for another
    // file: an empty file is as good as none, and one the program's queues alone filled was none.
    bool removeEmptied(int fd, const QByteArray& name, const struct stat& opened)
    {
        if (::ftruncate(fd, 0) != 0) {
            return false;
        }
        struct stat now
        {
        };
        if (::lstat(name.constData(), &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino) {
            ::unlink(name.constData());
        }
        return true;
    }

} // namespace

bool ForgottenQueues::covers(const QString& queue) const
{
    return removed.contains(queue, Qt::CaseInsensitive)
        || (isProgramQueueName(queue) && !existing.contains(queue, Qt::CaseInsensitive));
}

bool isProgramQueueName(const QString& queue)
{
    static const QRegularExpression names(QStringLiteral("^Tavrin网络打印机(\\(彩色\\))?$|.\\(Tavrin打印[0-9]+\\)$"),
        QRegularExpression::CaseInsensitiveOption);
    return names.match(queue).hasMatch();
}

UninstallLeftovers leftoversOf(const QString& home, bool root, const QString& serverRoot)
{
    UninstallLeftovers leftovers;
    if (!home.isEmpty()) {
        leftovers.optionsFiles << home + QStringLiteral("/.cups/lpoptions");
        leftovers.spoolFolder = platform::spoolFolderIn(home);
    }
    if (root) {
        leftovers.optionsFiles
            << (serverRoot.isEmpty() ? QStringLiteral("/etc/cups") : serverRoot) + QStringLiteral("/lpoptions");
    }
    return leftovers;
}

bool forgetQueuesInOptionsFile(const QString& path, const ForgottenQueues& queues, QString* error)
{
    // Checked and rewritten through one descriptor: the name is looked up once, so what is
    // checked is what is written, also for root in a folder another user may change.
    const QByteArray name = QFile::encodeName(path);
    const Descriptor file { ::open(name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) };
    if (file.fd < 0 && errno == ENOENT) {
        return true;
    }
    struct stat info = {};
    if ((file.fd < 0 && errno == ELOOP)
        || (file.fd >= 0 && (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()))) {
        *error = QStringLiteral("%1 is not a file of this user's").arg(path);
        return false;
    }
    QByteArray content;
    if (file.fd < 0 || !readAll(file.fd, &content)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    bool changed = false;
    const QByteArray kept = withoutQueues(content, queues, &changed);
    if (!changed) {
        return true;
    }
    const bool written = kept.trimmed().isEmpty() ? removeEmptied(file.fd, name, info) : writeAll(file.fd, kept);
    if (!written) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

void removeLeftovers(const UninstallLeftovers& leftovers, const ForgottenQueues& queues, QStringList* failed)
{
    for (const QString& path : leftovers.optionsFiles) {
        QString error;
        if (!forgetQueuesInOptionsFile(path, queues, &error)) {
            *failed << error;
        }
    }
    const QString spool = leftovers.spoolFolder;
    if (spool.isEmpty() || !QFileInfo(spool).exists()) {
        return;
    }
    // Never through a link: its target is not the printer's.
    if (!ownedByUser(QDir::cleanPath(spool), true) || !QDir(spool).removeRecursively()) {
        *failed << QStringLiteral("cannot remove %1").arg(spool);
    }
}

} // namespace installer
