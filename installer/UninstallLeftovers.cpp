#include "UninstallLeftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "SpoolFolder.h"

namespace installer {

namespace {

    // The queue a line of an lpoptions file is about ("Dest name[/instance] options…" or
    // "Default name[/instance] …"); empty for any other line.
    // True when path is a real file (or folder) of the effective user, not a link.
    bool ownedByUser(const QString& path, bool folder)
    {
        struct stat info {};
        const QByteArray name = QFile::encodeName(path);
        return ::lstat(name.constData(), &info) == 0 && (folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode))
            && info.st_uid == ::geteuid();
    }

    QByteArray queueOfLine(const QByteArray& line)
    {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() < 2 || (words.at(0).toLower() != "dest" && words.at(0).toLower() != "default")) {
            return QByteArray();
        }
        const int slash = words.at(1).indexOf('/');
        return slash < 0 ? words.at(1) : words.at(1).left(slash);
    }

} // namespace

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

bool forgetQueuesInOptionsFile(const QString& path, const QStringList& queues, QString* error)
{
    QFile file(path);
    if (!file.exists()) {
        return true;
    }
    if (!ownedByUser(path, false)) {
        *error = QStringLiteral("%1 is not a file of this user's").arg(path);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    QByteArray kept;
    bool changed = false;
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray queue = queueOfLine(lines.at(i));
        if (!queue.isEmpty() && queues.contains(QString::fromUtf8(queue))) {
            changed = true;
            continue;
        }
        kept += lines.at(i);
        if (i + 1 < lines.size()) {
            kept += '\n';
        }
    }
    if (!changed) {
        return true;
    }
    QSaveFile saved(path);
    if (!saved.open(QIODevice::WriteOnly) || saved.write(kept) != kept.size()
        || !saved.setPermissions(QFile::permissions(path)) || !saved.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, saved.errorString());
        return false;
    }
    return true;
}

void removeLeftovers(const UninstallLeftovers& leftovers, const QStringList& removedQueues, QStringList* failed)
{
    for (const QString& path : leftovers.optionsFiles) {
        QString error;
        if (!forgetQueuesInOptionsFile(path, removedQueues, &error)) {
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
