#include "PrivateFiles.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace platform {

namespace {

constexpr mode_t FOLDER_MODE = 0700;
constexpr mode_t FILE_MODE = 0600;

// Sets the mode of one entry seen with lstat; links are left alone. Sets isFolder.
bool makePrivate(const QByteArray& path, bool* isFolder)
{
    struct stat info {};
    *isFolder = false;
    if (::lstat(path.constData(), &info) != 0) {
        return false;
    }
    if (S_ISLNK(info.st_mode)) {
        return true;
    }
    *isFolder = S_ISDIR(info.st_mode);
    const mode_t wanted = *isFolder ? FOLDER_MODE : FILE_MODE;
    if ((info.st_mode & 07777) == wanted) {
        return true;
    }
    return ::chmod(path.constData(), wanted) == 0;
}

} // namespace

void KeepNewFilesPrivate()
{
    ::umask(077);
}

bool MakeTreePrivate(const QString& folder)
{
    bool isFolder = false;
    // The folder itself first: once it is closed, nobody else can add or swap an entry below.
    if (!makePrivate(QFile::encodeName(folder), &isFolder) || !isFolder) {
        return false;
    }
    bool allChanged = true;
    const QFileInfoList entries
        = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString path = entry.filePath();
        bool entryIsFolder = false;
        if (!makePrivate(QFile::encodeName(path), &entryIsFolder)) {
            allChanged = false;
            continue;
        }
        if (entryIsFolder) {
            allChanged = MakeTreePrivate(path) && allChanged;
        }
    }
    return allChanged;
}

} // namespace platform
