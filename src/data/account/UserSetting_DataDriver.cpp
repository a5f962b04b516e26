#include "UserSetting_DataDriver.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "DriveSpace.h"
#include "FolderHelpers.h"
#include "KZ_Stting.h"

namespace {

const QDir::Filters WALK_FILTER = QDir::AllEntries | QDir::Drives | QDir::Hidden | QDir::NoDotAndDotDot;

QString slashed(const QString& path)
{
    QString result = path;
    result.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return result;
}

// The root without trailing "/", so that "root/" and "root" name the same prefix; "/" stays.
QString rootText(const QString& root)
{
    QString result = slashed(root);
    while (result.size() > 1 && result.endsWith(QLatin1Char('/'))) {
        result.chop(1);
    }
    return result;
}

// The absolute path of a folder with every link and "." resolved, also when the folder does
// not exist yet: its deepest existing ancestor is resolved and the missing rest appended. Two
// spellings of one folder ("dl", "dl/.", a link to it, a path through a linked parent) give
// the same text.
QString resolvedFolder(const QString& absolute)
{
    QString existing = QDir::cleanPath(absolute);
    QStringList missing;
    for (;;) {
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        if (!canonical.isEmpty()) {
            return rootText(QDir::cleanPath(canonical + QLatin1Char('/') + missing.join(QLatin1Char('/'))));
        }
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0) {
            return QString();
        }
        missing.prepend(existing.mid(slash + 1));
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
}

bool isInside(const QString& folder, const QString& root)
{
    return root == QLatin1String("/") || folder.startsWith(root + QLatin1Char('/'));
}

bool isModelFile(const QFileInfo& entry)
{
    return entry.completeSuffix().contains(QLatin1String("sk"));
}

bool isModelArchive(const QFileInfo& entry)
{
    const QString suffix = entry.completeSuffix().toLower();
    return suffix == QLatin1String("zip") || suffix == QLatin1String("3gp");
}

bool ensureParentOf(const QString& path)
{
    const QString parent = QFileInfo(path).absolutePath();
    return QDir(parent).exists() || QDir().mkpath(parent);
}

// Copies without overwriting, then removes the source; false (source kept) when the copy failed.
bool moveFile(const QString& source, const QString& target)
{
    if (!ensureParentOf(target) || !QFile::copy(source, target)) {
        return false;
    }
    if (!QFile::remove(source)) {
        qWarning() << "UserSetting_DataDriver: moved file left at its source:" << source;
    }
    return true;
}

} // namespace

void UserSetting_DataDriver::SetNoticeSink(NoticeSink sink)
{
    m_noticeSink = std::move(sink);
}

QString UserSetting_DataDriver::GetDefaultDownloadDir()
{
    const QString base = KZ_Stting().imagesDir;
    if (QFileInfo(base + QStringLiteral("/client")).isDir()) {
        return base;
    }
    // A download folder on another volume than the home folder's is not known; an empty
    // folder would put downloads relative to the working folder, so the picture folder
    // serves there too. The volume is still looked at so that the choice is logged.
    const QString drive = FindRoomiestDrive();
    const QString home = QDir::homePath();
    if (!drive.isEmpty() && (home.isEmpty() || drive.at(0) != home.at(0))) {
        qDebug() << "UserSetting_DataDriver: roomiest volume" << drive << "is not the home volume; using" << base;
    }
    SetModelDownloadDir(base);
    return base;
}

void UserSetting_DataDriver::SetModelDownloadDir(const QString& folder)
{
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
    }
    notice(QStringLiteral("当前默认模型下载存放目录:%1").arg(folder));
}

QString UserSetting_DataDriver::FindRoomiestDrive()
{
    DriveSpaceMap drives;
    GetFixedDrivesFreeSpace(&drives);
    QString best;
    qint64 bestFree = 0;
    for (auto it = drives.constBegin(); it != drives.constEnd(); ++it) {
        if (it.key().isEmpty() || it.key().at(0).toUpper() > QLatin1Char('F')) {
            continue;
        }
        if (it.value()->freeMiB > bestFree) {
            bestFree = it.value()->freeMiB;
            best = it.key();
        }
    }
    qDeleteAll(drives);
    return best;
}

bool UserSetting_DataDriver::MoveModelDownloads(const QString& newRoot, const QString& oldRoot)
{
    m_oldRoot.clear();
    m_newRoot.clear();
    m_allMoved = true;
    // A relative root would be taken from the working folder, which is no download folder.
    if (oldRoot.isEmpty() || newRoot.isEmpty() || QDir::isRelativePath(slashed(oldRoot))
        || QDir::isRelativePath(slashed(newRoot))) {
        return false;
    }
    // Roots are compared as the folders they name, not as texts: a move onto the same folder
    // under another name would copy each file onto itself, and the overwriting copy of an
    // unpacked folder removes the target, that is the source, first. A root inside the other
    // one would move files into the tree being walked, or out of a tree into itself.
    const QString from = resolvedFolder(slashed(oldRoot));
    const QString to = resolvedFolder(slashed(newRoot));
    if (from.isEmpty() || to.isEmpty()) {
        return false;
    }
    if (from == to) {
        return true;
    }
    if (isInside(to, from) || isInside(from, to)) {
        qWarning() << "UserSetting_DataDriver: refused to move" << from << "to" << to << "(one inside the other)";
        return false;
    }
    m_oldRoot = from;
    m_newRoot = to;
    MoveModelFiles(m_oldRoot);
    MoveUnpackedFolders(m_oldRoot);
    return m_allMoved;
}

void UserSetting_DataDriver::MoveModelFiles(const QString& folder)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(WALK_FILTER, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir()) {
            if (shouldEnter(entry.filePath())) {
                MoveModelFiles(entry.filePath());
            }
            continue;
        }
        if (!isModelFile(entry)) {
            continue;
        }
        const QString target = targetOf(entry.filePath());
        if (target.isEmpty() || !moveFile(slashed(entry.filePath()), target)) {
            m_allMoved = false;
        }
    }
}

void UserSetting_DataDriver::MoveUnpackedFolders(const QString& folder)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(WALK_FILTER, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir()) {
            if (shouldEnter(entry.filePath())) {
                MoveUnpackedFolders(entry.filePath());
            }
            continue;
        }
        if (!isModelArchive(entry)) {
            continue;
        }
        // The archive's unpacked content sits in the folder named like the archive without its
        // suffix. It is copied first; the archive follows it, and the source folder is cleared
        // only once both have arrived, so a failed copy deletes nothing.
        const QString sourceFolder = slashed(entry.absolutePath()) + QLatin1Char('/') + entry.baseName();
        const QString targetFolder = targetOf(sourceFolder);
        const QString archiveTarget = targetOf(entry.filePath());
        if (targetFolder.isEmpty() || archiveTarget.isEmpty()) {
            m_allMoved = false;
            continue;
        }
        const bool hasFolder = QFileInfo(sourceFolder).isDir();
        if (hasFolder
            && (!ensureParentOf(targetFolder) || !CopyDirectoryTree(sourceFolder, targetFolder, true, false))) {
            m_allMoved = false;
            continue;
        }
        if (!moveFile(slashed(entry.filePath()), archiveTarget)) {
            m_allMoved = false;
            continue;
        }
        if (hasFolder) {
            ClearDirectory(sourceFolder, false);
        }
    }
}

QString UserSetting_DataDriver::targetOf(const QString& path) const
{
    const QString source = slashed(path);
    if (!source.startsWith(m_oldRoot + QLatin1Char('/'))) {
        return QString();
    }
    return m_newRoot + source.mid(m_oldRoot.size());
}

bool UserSetting_DataDriver::shouldEnter(const QString& folder) const
{
    const QFileInfo info(folder);
    return !info.isSymLink() && rootText(info.absoluteFilePath()) != m_newRoot;
}

void UserSetting_DataDriver::notice(const QString& text) const
{
    qDebug().noquote() << text;
    if (m_noticeSink) {
        m_noticeSink(text);
    }
}
