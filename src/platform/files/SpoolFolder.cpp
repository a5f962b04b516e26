/*
 * Finds the spool root from the passwd home and decides whether a path names a job folder directly
 * below it. Paths are compared only as keys from spoolFolderKey; isUsableJobFolder adds lstat
 * checks of ownership and type on both the root and the job folder.
 */
#include "SpoolFolder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

namespace platform {

namespace {

// A trailing "/" would make lstat follow a link, so the path is given without one.
bool isOwnRealFolder(QString path)
{
    // A size above 1 keeps the root path "/" itself intact.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return false;
    }
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

} // namespace

QString userHome()
{
    const struct passwd* entry = ::getpwuid(::geteuid());
    if (entry == nullptr || entry->pw_dir == nullptr) {
        return QString();
    }
    return QFile::decodeName(entry->pw_dir);
}

QString spoolFolder()
{
    return spoolFolderIn(userHome());
}

QString spoolFolderIn(const QString& home)
{
    return spoolFolderKey(home + QStringLiteral("/.cache/netprinter"));
}

QString spoolFolderKey(const QString& path)
{
    // For example, "/home/u//.cache/./netprinter" becomes "/home/u/.cache/netprinter/".
    QString key = QDir::cleanPath(QDir::fromNativeSeparators(path));
    if (!key.endsWith(QLatin1Char('/'))) {
        key += QLatin1Char('/');
    }
    return key;
}

bool isJobFolderPath(const QString& folder, const QString& spoolRoot)
{
    if (!QDir::isAbsolutePath(folder) || !QDir::isAbsolutePath(spoolRoot)) {
        return false;
    }
    const QString root = spoolFolderKey(spoolRoot);
    const QString job = spoolFolderKey(folder);
    if (!job.startsWith(root)) {
        return false;
    }
    // With root "/r/", the job "/r/j1/" gives "j1"; "/r/" itself gives an empty name and "/r/a/b/"
    // gives "a/b", both refused; "/rx/j/" already fails startsWith, thanks to the root's trailing
    // "/".
    const QString name = job.mid(root.size(), job.size() - root.size() - 1);
    return !name.isEmpty() && !name.contains(QLatin1Char('/'));
}

bool isUsableJobFolder(const QString& folder, const QString& spoolRoot)
{
    // The path test runs first and costs no file system access; the trailing "/" of each key is
    // stripped inside isOwnRealFolder before lstat.
    return isJobFolderPath(folder, spoolRoot) && isOwnRealFolder(spoolFolderKey(spoolRoot))
        && isOwnRealFolder(spoolFolderKey(folder));
}

} // namespace platform
