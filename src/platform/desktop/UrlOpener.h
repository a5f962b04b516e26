#pragma once

#include <functional>

class QString;
class QUrl;

// Opening a URL or a local file in the user's default application, and showing a
// file in the file manager: the Linux counterpart of the Windows shell's "open".
namespace platform {

class UrlOpener
{
public:
    // Whether the desktop opened the URL; when not, a one-line reason for the log.
    using Opened = std::function<void(bool opened, const QString& reason)>;

    virtual ~UrlOpener() = default;

    // GUI thread only. False when no application could be started for the URL.
    virtual bool openUrl(const QUrl& url) = 0;
    // GUI thread only. Opens the URL and tells through done (on the GUI thread, possibly before
    // it returns, at most once) whether the desktop found an application for it: the desktop's
    // opener may start and then fail (no browser set), which openUrl cannot see. The answer comes
    // when the opener ends, however long it takes (an opener that runs a browser in the
    // foreground ends with the browser); done is not called when the program ends first. What the
    // opener prints stays out of the console. This default asks openUrl.
    virtual void openUrlChecked(const QUrl& url, Opened done);
    // Shows the file's folder (the file selected where the file manager supports it).
    virtual bool showInFolder(const QString& filePath) = 0;
};

UrlOpener& urlOpener();
void setUrlOpener(UrlOpener* opener); // not owned; nullptr restores the default

} // namespace platform
