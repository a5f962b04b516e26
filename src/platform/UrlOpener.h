#pragma once

class QString;
class QUrl;

// Opening a URL or a local file in the user's default application, and showing a
// file in the file manager: the Linux counterpart of the Windows shell's "open".
namespace platform {

class UrlOpener
{
public:
    virtual ~UrlOpener() = default;

    // GUI thread only. False when no application could be started for the URL.
    virtual bool openUrl(const QUrl& url) = 0;
    // Shows the file's folder (the file selected where the file manager supports it).
    virtual bool showInFolder(const QString& filePath) = 0;
};

UrlOpener& urlOpener();
void setUrlOpener(UrlOpener* opener); // not owned; nullptr restores the default

} // namespace platform
