#pragma once

#include <QString>

// The netprinter spool folder: where the virtual printer leaves each job's page images, one
// job folder per print. It is per user and below the user's home, so no other local user can
// plant or read a job there. The home comes from the passwd entry, not from $HOME, because the
// printer backend runs as root and drops to the job's user without that user's environment.
namespace platform {

// The home folder of the effective user from the passwd entry; empty when there is none.
QString userHome();

// "<home>/.cache/netprinter/", always with a trailing "/". The plain form reads userHome().
QString spoolFolder();
QString spoolFolderIn(const QString& home);

// The form in which job folders are compared and checked: "/" separators, cleaned (no ".",
// "..", doubled or trailing separators) and one trailing "/". Two job folders are the same
// job only when these are equal, so folders that merely share a prefix stay distinct.
QString spoolFolderKey(const QString& path);

// True when folder, in the form above, is a direct child of spoolRoot (no file system access).
bool isJobFolderPath(const QString& folder, const QString& spoolRoot);

// True when folder is a job folder by path (above) and, checked with lstat without following
// links, both it and spoolRoot are real folders owned by the effective user.
bool isUsableJobFolder(const QString& folder, const QString& spoolRoot);

} // namespace platform
