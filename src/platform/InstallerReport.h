#pragma once

#include <QByteArray>
#include <QString>

// The channel on which the virtual printer installer tells the program how an install went: a
// local socket of the user's own (in the user's runtime folder, which only the user can enter),
// served by the program while it waits and written once by the installer.
namespace platform {

// The socket's full path; both sides compute the same one for the same user.
QString installerReportSocket();

// Writes the text to the socket and waits until it has left. False when nobody serves the
// socket or the write does not finish within timeoutMs.
bool sendInstallerReport(const QByteArray& text, int timeoutMs);

} // namespace platform
