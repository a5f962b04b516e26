#pragma once

#include <functional>

#include <QString>

#include "DataDriver.h"
#include "MMSCMibSingleton.h"

// Where downloaded model files are kept: the default download folder, chosen from the picture
// folder and the free space of the machine's volumes, and the move of already downloaded model
// files and unpacked model folders from one root folder to another, keeping their paths below
// the root.
//
// A move copies before it deletes: a source file or archive is removed only once its copy
// exists at the target, an unpacked folder is cleared only once its whole tree was copied, and
// nothing at the target is overwritten except files of an unpacked folder. Paths are rewritten
// only at their start, so a path that repeats the root's text further down keeps it.
//
// Not guarded: one move at a time, from one thread.
class UserSetting_DataDriver final : public DataDriver, public MMSCMibSingleton<UserSetting_DataDriver>
{
public:
    // Receives the notices the driver hands to the UI (the folder it sets). None by default.
    using NoticeSink = std::function<void(const QString&)>;
    void SetNoticeSink(NoticeSink sink);

    // The picture folder of the settings record when "client" exists inside it. Otherwise the
    // roomiest volume decides: the picture folder when it is the home folder's volume (compared
    // by the first character of both paths); on another volume the picture folder too, as no
    // folder of that volume is known. That folder is created and announced. Never empty.
    QString GetDefaultDownloadDir();

    // Creates the folder with its parents and announces it; an empty text creates nothing.
    void SetModelDownloadDir(const QString& folder);

    // The key of the volume with the most free space (strictly more wins; on equal space the
    // earlier key stays) among those whose upper-cased first character is not above "F";
    // empty when none has any free space.
    QString FindRoomiestDrive();

    // Moves model files (complete suffix containing "sk") and unpacked model folders with their
    // archive ("zip"/"3gp", any case) from below oldRoot to the same paths below newRoot. True
    // when every copy succeeded; a failed entry stays where it was and the walk goes on.
    // The roots are compared by the folders they name (links and "." resolved): the same
    // folder moves nothing and is true; a relative root, or one root inside the other, moves
    // nothing and is false.
    bool MoveModelDownloads(const QString& newRoot, const QString& oldRoot);

    // The two passes of a move, on one folder and its sub-folders.
    void MoveModelFiles(const QString& folder);
    void MoveUnpackedFolders(const QString& folder);

private:
    friend class MMSCMibSingleton<UserSetting_DataDriver>;
    UserSetting_DataDriver() = default;

    // path with "\" turned into "/" and the old root at its start replaced by the new root; empty
    // when path does not lie below the old root. Both roots are resolved folders.
    QString targetOf(const QString& path) const;
    // Folders a pass descends into: not links (a link could lead back up), not the new root.
    bool shouldEnter(const QString& folder) const;
    void notice(const QString& text) const;

    QString m_oldRoot;
    QString m_newRoot;
    bool m_allMoved = false;
    NoticeSink m_noticeSink;
};
