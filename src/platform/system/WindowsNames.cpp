/*
 * Turns Windows program names and fixed C: paths into their Linux forms. linuxPath lower-cases a
 * copy of the path and compares it with a table of prefixes, taking the first that matches. It
 * then swaps that prefix for the temporary folder, the data folder or the home folder, and keeps
 * the rest of the path in its own case.
 */
#include "WindowsNames.h"

#include <QDir>

namespace platform {

namespace {

const QString EXE_SUFFIX = QStringLiteral(".exe");

struct FolderMapping
{
    const char* windowsPrefix; // lower case, "/" separators, trailing "/"
    enum Target { Temp, DataSubfolder, Home } target;
    const char* subfolder;
};

// The first match wins, so "c:/" must stay last: it matches every C: path, including the two
// above.
const FolderMapping FOLDER_MAPPINGS[] = {
    {"c:/windows/temp/", FolderMapping::Temp, ""},
    {"c:/tvprinter/", FolderMapping::DataSubfolder, "TVprinter/"},
    {"c:/", FolderMapping::Home, ""},
};

QString withTrailingSlash(QString path)
{
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    return path;
}

} // namespace

QString programFileName(const QString& windowsName)
{
    if (windowsName.endsWith(EXE_SUFFIX, Qt::CaseInsensitive)) {
        // Strips only the last four characters, whatever their case: "TAVRIN.EXE" gives "TAVRIN".
        return windowsName.left(windowsName.size() - EXE_SUFFIX.size());
    }
    return windowsName;
}

QString driveRoot()
{
    return withTrailingSlash(QDir::homePath());
}

QString linuxPath(const QString& windowsPath, const QString& dataDir)
{
    QString path = windowsPath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));

    // A bare folder name without its trailing "/" maps like the folder itself.
    const QString probe = withTrailingSlash(path).toLower();
    for (const FolderMapping& mapping : FOLDER_MAPPINGS) {
        const QString prefix = QLatin1String(mapping.windowsPrefix);
        if (!probe.startsWith(prefix)) {
            continue;
        }
        QString base;
        switch (mapping.target) {
        case FolderMapping::Temp:
            // QDir::tempPath() is empty when TMPDIR names a folder that is gone.
            base = withTrailingSlash(QDir::tempPath().isEmpty() ? QStringLiteral("/tmp") : QDir::tempPath());
            break;
        case FolderMapping::DataSubfolder:
            // With an empty dataDir the base is the relative "TVprinter/".
            base = (dataDir.isEmpty() ? QString() : withTrailingSlash(dataDir)) + QLatin1String(mapping.subfolder);
            break;
        case FolderMapping::Home:
            base = driveRoot();
            break;
        }
        // qMin keeps a bare folder name in range. "C:\TVprinter" (12 characters, prefix 13) gives
        // an empty rest and returns just the base; "C:\TVprinter\a.txt" with dataDir "/d/" gives
        // "/d/TVprinter/a.txt".
        const QString rest = path.mid(qMin(prefix.size(), path.size()));
        return base + rest;
    }
    return path;
}

} // namespace platform
