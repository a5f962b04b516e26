/*
 * Implements the facade's own members: GUID text, number parsing, Run-value checks built on
 * RunKeyValues, desktop opening posted to the application's thread, and zip calls through
 * functions resolved from the zip library at each call. The class keeps no state of its own.
 */
#include "SYSTEM_KZ.h"

#include <climits>
#include <cstdlib>

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QUrl>

#include "CodePage.h"
#include "Guid.h"
#include "ProcessGlobals.h"
#include "RunKeyValues.h"
#include "TextHelpers.h"
#include "UrlOpener.h"
#include "WindowsNames.h"
#include "ZipLibrary.h"

namespace {

const QString AUTO_START_VALUE = QStringLiteral("Ostrafen");
const QString FENWAR_VALUE = QStringLiteral("Fenwar");

// What the shell's "open" would be given: a URL as it stands, anything else a local path
// (Windows separators and fixed Windows folders mapped to their Linux places).
QUrl shellTarget(const QString& file)
{
    // A "://" anywhere or a leading "mailto:" in any case marks a URL; anything else is mapped by
    // platform::linuxPath with g_dataDir and opened as a local file.
    if (file.contains(QStringLiteral("://")) || file.startsWith(QStringLiteral("mailto:"), Qt::CaseInsensitive)) {
        return QUrl(file, QUrl::TolerantMode);
    }
    return QUrl::fromLocalFile(platform::linuxPath(file, g_dataDir));
}

} // namespace

std::string SYSTEM_KZ::NewGuidText()
{
    const QByteArray hex = platform::guidMemoryBytes(platform::newGuid()).toHex();
    return std::string(hex.constData(), static_cast<size_t>(hex.size()));
}

int SYSTEM_KZ::TextToInt(std::string text)
{
    char buffer[1025];
    SafeStrCat(buffer, text.c_str(), sizeof(buffer));
    const long value = std::strtol(buffer, nullptr, 10);
    // long is 64 bits on 64-bit Linux, so "3000000000" parses whole and is clamped to INT_MAX
    // rather than wrapping.
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

bool SYSTEM_KZ::SetAutoStart()
{
    // The probe's result is unused; only its printed lines remain before the write.
    ProbeRunValue(AUTO_START_VALUE);
    return WriteRunValue(AUTO_START_VALUE, AutoStartCommand());
}

bool SYSTEM_KZ::IsAutoStart()
{
    const RunValuePresence presence = ProbeRunValue(AUTO_START_VALUE);
    const QString program = platform::MAIN_PROGRAM_EXE;
    // Only a value naming the main program counts, so a value of this name that points elsewhere
    // reads as not set.
    return (presence.in64 && presence.value64.contains(program, Qt::CaseSensitive))
        || (presence.inDefault && presence.valueDefault.contains(program, Qt::CaseSensitive));
}

bool SYSTEM_KZ::RemoveAutoStart()
{
    return RemoveRunValue(AUTO_START_VALUE);
}

bool SYSTEM_KZ::HasFenwarAutoStart()
{
    const RunValuePresence presence = ProbeRunValue(FENWAR_VALUE);
    // The value's content is not checked here: any value under this name counts.
    return presence.in64 || presence.inDefault;
}

bool SYSTEM_KZ::RemoveFenwarAutoStart()
{
    return RemoveRunValue(FENWAR_VALUE);
}

int SYSTEM_KZ::ShellExecuteAsync(const std::u16string& file, const std::u16string& op)
{
    const QString operation = platform::fromWide(op.c_str());
    // An empty operation is treated as "open"; any other returns 1 having done nothing, so the
    // result never tells whether anything opened.
    if (!operation.isEmpty() && operation.compare(QStringLiteral("open"), Qt::CaseInsensitive) != 0) {
        return 1;
    }
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no thread to post to, and nothing is opened.
    if (app == nullptr) {
        return 1;
    }
    // The desktop services may only be used on the application's thread, so the opening is
    // queued there; the lambda owns its copy of the target.
    const QUrl target = shellTarget(platform::fromWide(file.c_str()));
    QMetaObject::invokeMethod(
        app, [target] { platform::urlOpener().openUrl(target); }, Qt::QueuedConnection);
    return 1;
}

int SYSTEM_KZ::OpenWithShell(const QString& path)
{
    return ShellExecuteAsync(platform::toWide(path.left(1024)), u"open");
}

int SYSTEM_KZ::ZipCompress(const char16_t* sourceFolder, const char16_t* archiveFile, int level)
{
    const ZipCompressFunction compress = ResolveZipCompress();
    // A null resolved function gives -1 without any call, whether the library or the export is
    // absent.
    return compress != nullptr ? compress(sourceFolder, archiveFile, level) : -1;
}

int SYSTEM_KZ::ZipCompressWithin(const char16_t* sourceFolder,
    const char16_t* archiveFile,
    int level,
    unsigned long long maxArchiveBytes,
    unsigned long long* packedBytes,
    unsigned long long* packedFiles)
{
    *packedBytes = 0;
    *packedFiles = 0;
    // The out-values are written before anything else, so they must not be null. A fallback to
    // ZipCompress leaves them at 0, since that export reports no counts.
    if (const ZipCompressWithinFunction compress = ResolveZipCompressWithin()) {
        return compress(sourceFolder, archiveFile, level, maxArchiveBytes, packedBytes, packedFiles);
    }
    return ZipCompress(sourceFolder, archiveFile, level);
}

int SYSTEM_KZ::ZipCompressAssembled(const char16_t* sourceFolder,
    const char16_t* archiveFile,
    int level,
    unsigned long long maxArchiveBytes,
    const char16_t* entryDataFolder,
    unsigned long long* packedBytes,
    unsigned long long* packedFiles,
    unsigned long long* preparedFiles)
{
    *packedBytes = 0;
    *packedFiles = 0;
    *preparedFiles = 0;
    // Checking isLoaded first separates -1 (no library) from -2 (a loaded library without this
    // export).
    if (!ZipLibrary()->isLoaded()) {
        return -1;
    }
    const ZipCompressAssembledFunction compress = ResolveZipCompressAssembled();
    return compress != nullptr ? compress(sourceFolder,
               archiveFile,
               level,
               maxArchiveBytes,
               entryDataFolder,
               packedBytes,
               packedFiles,
               preparedFiles)
                               : -2;
}

int SYSTEM_KZ::ZipExtract(const char16_t* archiveFile, const char16_t* targetFolder)
{
    const ZipExtractFunction extract = ResolveZipExtract();
    return extract != nullptr ? extract(archiveFile, targetFolder) : -1;
}
