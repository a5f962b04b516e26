#include "FolderHelpers.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtEndian>

#include "WindowsNames.h"

namespace {

const int BLOB_HEADER_SIZE = 8;
const QDir::Filters COPY_FILTER = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot;

// Shared walk of ClearDirectory and RemoveDirectoryAll. The default listing leaves out
// hidden and system entries, so those stay behind (and keep the folder from being
// removed).
bool clearTree(const QString& path,
    bool keepFolder,
    const QStringList* excludedFiles,
    const QStringList* excludedFolders)
{
    QDir dir(path);
    if (!dir.exists()) {
        return false;
    }
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        // A link is removed as a link: following it would empty a folder outside the tree.
        if (entry.isDir() && !entry.isSymLink()) {
            if (excludedFolders != nullptr) {
                qDebug().noquote() << name;
                if (excludedFolders->contains(name)) {
                    qDebug().noquote() << name;
                    continue;
                }
            }
            clearTree(entry.absoluteFilePath(), false, excludedFiles, excludedFolders);
            dir.rmdir(name);
        } else {
            if (excludedFiles != nullptr && excludedFiles->contains(name)) {
                continue;
            }
            dir.remove(name);
        }
    }
    if (keepFolder) {
        return true;
    }
    return QDir().rmdir(dir.absolutePath());
}

// Copies one file, first removing the target when overwrite is set. A target that is the
// source itself under another name (through a link) fails untouched: removing it would lose
// the file.
bool copyOneFile(const QString& from, const QString& to, bool overwrite)
{
    const QString source = QFileInfo(from).canonicalFilePath();
    if (!source.isEmpty() && source == QFileInfo(to).canonicalFilePath()) {
        return false;
    }
    if (overwrite && QFileInfo::exists(to)) {
        QFile::remove(to);
    }
    return QFile::copy(from, to);
}

} // namespace

bool WriteBlobFile(const QString& path, const char* data, qint64 length)
{
    if (length < 0 || (length > 0 && data == nullptr)) {
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    char header[BLOB_HEADER_SIZE];
    qToLittleEndian<qint64>(length, header);
    if (file.write(header, BLOB_HEADER_SIZE) != BLOB_HEADER_SIZE) {
        return false;
    }
    if (length > 0 && file.write(data, length) != length) {
        return false;
    }
    return file.flush();
}

bool ReadBlobFile(const QString& path, char* buffer, qint64 capacity, qint64* length)
{
    if (length != nullptr) {
        *length = 0;
    }
    QFile file(path);
    if (length == nullptr || !file.open(QIODevice::ReadOnly)) {
        return false;
    }
    char header[BLOB_HEADER_SIZE];
    if (file.read(header, BLOB_HEADER_SIZE) != BLOB_HEADER_SIZE) {
        return false;
    }
    // The header is outside input: it must fit the caller's buffer and the file.
    const qint64 stored = qFromLittleEndian<qint64>(header);
    if (stored < 0 || stored > capacity || (stored > 0 && buffer == nullptr)) {
        return false;
    }
    if (stored > 0 && file.read(buffer, stored) != stored) {
        return false;
    }
    *length = stored;
    return true;
}

QString EnsureWindowsTempDir()
{
    const QString folder = platform::linuxPath(QStringLiteral("C:/Windows/Temp/"));
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
        return QString();
    }
    return folder;
}

bool ClearDirectory(const QString& path, bool keepFolder)
{
    return clearTree(path, keepFolder, nullptr, nullptr);
}

bool RemoveDirectoryAll(const QString& path,
    bool keepFolder,
    const QStringList& excludedFiles,
    const QStringList& excludedFolders)
{
    return clearTree(path, keepFolder, &excludedFiles, &excludedFolders);
}

namespace {

// Copies one level and recurses. ancestors holds the canonical paths of the folders being
// copied above this one: a link back into one of them would recurse without end, so such a
// folder counts as a failed copy.
bool copyTree(const QString& from, const QString& to, bool overwrite, bool ignoreErrors, QSet<QString>* ancestors)
{
    const QString canonical = QFileInfo(from).canonicalFilePath();
    if (!canonical.isEmpty() && ancestors->contains(canonical)) {
        return false;
    }
    if (!QDir(to).exists() && !QDir().mkpath(to) && !ignoreErrors) {
        return false;
    }
    ancestors->insert(canonical);
    bool result = true;
    const QFileInfoList entries = QDir(from).entryInfoList(COPY_FILTER);
    for (const QFileInfo& entry : entries) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        const bool copied = entry.isDir()
            ? copyTree(entry.absoluteFilePath(), target, overwrite, ignoreErrors, ancestors)
            : copyOneFile(entry.absoluteFilePath(), target, overwrite);
        if (!copied && !ignoreErrors) {
            result = false;
            break;
        }
    }
    ancestors->remove(canonical);
    return result;
}

} // namespace

bool CopyDirectoryTree(const QString& from, const QString& to, bool overwrite, bool ignoreErrors)
{
    QSet<QString> ancestors;
    return copyTree(from, to, overwrite, ignoreErrors, &ancestors);
}

bool MoveDirectoryTree(const QString& from, const QString& to, bool overwrite, bool ignoreErrors)
{
    if (!QDir(to).exists() && !QDir().mkdir(to)) {
        return false;
    }
    const QFileInfoList entries = QDir(from).entryInfoList(COPY_FILTER);
    for (const QFileInfo& entry : entries) {
        const QString source = entry.absoluteFilePath();
        const QString target = to + QLatin1Char('/') + entry.fileName();
        bool moved = false;
        if (entry.isDir()) {
            moved = CopyDirectoryTree(source, target, overwrite, ignoreErrors);
        } else {
            moved = copyOneFile(source, target, overwrite);
            if (moved) {
                QFile::remove(source);
            }
        }
        if (!moved && !ignoreErrors) {
            return false;
        }
    }
    return true;
}

bool CopyFileTo(const QString& from, const QString& to, bool overwrite)
{
    QString target = to;
    target.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (from == target) {
        return true;
    }
    if (!QFileInfo::exists(from)) {
        return false;
    }
    if (overwrite && QFileInfo::exists(target)) {
        QFile::remove(target);
    }
    return QFile::copy(from, target);
}
