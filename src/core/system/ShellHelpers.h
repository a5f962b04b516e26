#pragma once

#include <string>

#include <QString>

class QUrl;

// Opening URLs and files in the desktop's applications, the wait that keeps events
// flowing, and the few Windows system queries that have no Linux counterpart.

// Opens the text, parsed as a URL in tolerant mode, in its default application.
// GUI thread only; false when nothing could be started.
bool OpenUrl(const QString& text);
bool OpenQUrl(const QUrl& url);

// Opens a local file in its default application. GUI thread only.
bool OpenLocalFile(const QString& path);

// Opens a local file or folder with its default application (the shell's "open").
bool ShellOpen(const QString& path);

// Shows an existing file (UTF-8 path) in the file manager. For a missing file nothing
// is opened, the reason is logged and the result is false; telling the user is up to the
// caller's window.
bool ShowFileInExplorer(const std::string& utf8Path);

// Shows the file or folder in the file manager; "//" in the path counts as "/".
bool OpenFolderAndSelect(const QString& path);

// Runs the calling thread's events until milliseconds have passed (measured with a
// monotonic clock, so a change of day or of the wall clock does not matter).
void SleepWithEvents(int milliseconds);

// No privilege is needed on Linux to load drivers from here; always true.
bool EnableLoadDriverPrivilege();

// One entry of the Windows network neighbourhood.
struct NetworkResource
{
    QString remoteName;
    bool server = false; // a server entry
    bool container = false; // an entry that holds further entries
};

// The network neighbourhood (browsing servers of the local network) does not exist on
// Linux: the enumeration cannot be opened, so the result is false and count is unchanged.
bool EnumNetworkServers(const NetworkResource* resource, int& count);

// Prints "NETRESOURCE[index] Remotename: name" and an empty line for a server entry;
// false for any other entry.
bool PrintServerResource(int index, const NetworkResource& resource);

// The number of servers found plus one, as it always was: 1 on Linux.
int CountNetworkServers();
