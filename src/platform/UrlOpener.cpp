/*
 * Opens URLs and folders through Qt's desktop services, behind an interface that setUrlOpener can
 * replace.
 */
#include "UrlOpener.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QString>
#include <QUrl>

#include "Overridable.h"

namespace platform {

namespace {

class DesktopUrlOpener final : public UrlOpener
{
public:
    bool openUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }

    bool showInFolder(const QString& filePath) override
    {
        // Opens the file's parent folder as a local-file URL. A relative path resolves against the
        // working directory.
        return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(filePath).absolutePath()));
    }
};

} // namespace

UrlOpener& urlOpener()
{
    return Overridable<UrlOpener, DesktopUrlOpener>::get();
}

void setUrlOpener(UrlOpener* opener)
{
    Overridable<UrlOpener, DesktopUrlOpener>::set(opener);
}

} // namespace platform
