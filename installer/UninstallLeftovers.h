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
    // lpoptions files to take the program's gone queues out of: the user's (~/.cups/lpoptions),
    // and for root the system's, which the scheduler's clients write as root. Missing files are
    // left missing.
    QStringList optionsFiles;
    // The user's spool folder (platform::spoolFolderIn); removed whole. Empty: none.
    QString spoolFolder;
};

// The leftovers of the user whose home is given: the user's lpoptions, the system's in
// serverRoot (CUPS_SERVERROOT, else /etc/cups) when root, the spool folder below home. The home
// is the one lp reads ($HOME), for a login the passwd home the printer writes below too.
UninstallLeftovers leftoversOf(const QString& home, bool root, const QString& serverRoot);

// The queues whose lines an uninstall takes out of the lpoptions files: those it removed, and
// every other queue of the program's that the scheduler no longer has (one an earlier uninstall
// removed without changing the file, or another user removed). Names are compared as the
// scheduler compares them: A-Z as a-z, every other character as it is ("Ä" is not "ä").
struct ForgottenQueues
{
    QStringList removed; // removed in this run
    QStringList existing; // every queue the scheduler has after the removal

    bool covers(const QString& queue) const;
    // covers() for a name as the bytes of a line of an lpoptions file give it (UTF-8).
    bool coversName(const QByteArray& queue) const;
};

// True for a queue named as the program names its virtual printers: "Tavrin网络打印机", its
// colour one "Tavrin网络打印机(彩色)", and a shared printer's "<name>(Tavrin打印<number>)".
bool isProgramQueueName(const QString& queue);

// Takes every "Default" and "Dest" line of a queue the given ones cover (any instance of it) out
// of the lpoptions file at path, keeping every other line as it was. Lines are read as lp reads
// them: a line ends at a line feed or a carriage return (or after 8191 bytes), its text at a NUL,
// a "#" begins a comment wherever it stands unless "\" comes before it, the name follows the
// keyword after any ASCII space and ends at a blank, a tab or "/", keywords and names compare
// without ASCII case. The new content is written into a
// file beside the old one with its owner, group and mode and renamed over it, all relative to a
// descriptor of the folder; a file left with nothing in it is removed. True when nothing named
// them or the file is written; a folder or file that is a link, a file owned by another user, or
// one of more than 1 MiB (no lpoptions file is) is not touched (false, with why in error).
bool forgetQueuesInOptionsFile(const QString& path, const ForgottenQueues& queues, QString* error);

// Removes the leftovers; one line per thing that could not be removed in failed.
void removeLeftovers(const UninstallLeftovers& leftovers, const ForgottenQueues& queues, QStringList* failed);

} // namespace installer
