#pragma once

#include <QString>
#include <QStringList>

// What the virtual printer leaves of itself outside the scheduler for the user who removes it,
// and its removal: the default destination and saved options of its queues in the lpoptions
// files that lp reads (a default naming a removed queue makes a plain "lp file" fail), and the
// user's spool folder with the program's intake key and upload limit.
namespace installer {

struct UninstallLeftovers
{
    // lpoptions files to take the removed queues out of: the user's (~/.cups/lpoptions), and
    // for root the system's, which the scheduler's clients write as root. Missing files are
    // left missing.
    QStringList optionsFiles;
    // The user's spool folder (platform::spoolFolderIn); removed whole. Empty: none.
    QString spoolFolder;
};

// The leftovers of the user whose home is given: the user's lpoptions, the system's in
// serverRoot (CUPS_SERVERROOT, else /etc/cups) when root, the spool folder below home. The home
// is the one lp reads ($HOME), for a login the passwd home the printer writes below too.
UninstallLeftovers leftoversOf(const QString& home, bool root, const QString& serverRoot);

// Takes every "Default" and "Dest" line of a queue in queues (any instance of it) out of the
// lpoptions file at path, keeping every other line as it was, and the file's owner and mode.
// True when nothing named them or the file is written; a file owned by another user is not
// touched (false, with why in error).
bool forgetQueuesInOptionsFile(const QString& path, const QStringList& queues, QString* error);

// Removes the leftovers; one line per thing that could not be removed in failed.
void removeLeftovers(const UninstallLeftovers& leftovers, const QStringList& removedQueues, QStringList* failed);

} // namespace installer
