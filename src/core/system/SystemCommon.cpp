#include "SystemCommon.h"

#include <cstdio>
#include <cstring>

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QTextStream>
#include <QUrl>

#include "CodePage.h"
#include "ProcessLauncher.h"
#include "WindowsNames.h"
#include "LogData.h"
#include "MD5.h"
#include "ProcessGlobals.h"
#include "RunKeyValues.h"
#include "ServiceUrlTable.h"
#include "TextHelpers.h"

namespace {

const int HMAC_BLOCK_SIZE = 64;
const int MD5_TEXT_BUFFER_SIZE = 1025;
const int SHORT_PREFIX_LAST_POSITION = 5;
const QString RUN_VALUE_NAME = QStringLiteral("TAVRIN");

// Console lines are UTF-8, like every other text this program writes for people.
void printLine(std::FILE* stream, const QString& text)
{
    std::fputs(text.toUtf8().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// Strips the host from a URL on one of the picture hosts: the dated path when the URL has
// one, else the URL with every occurrence of the host removed.
QString pathOnHost(const QString& url, const QString& host, const QRegularExpression& datedPath)
{
    const QRegularExpressionMatch match = datedPath.match(url);
    if (match.hasMatch()) {
        return match.captured(0);
    }
    QString path = url;
    return path.remove(host);
}

// A relative path stays inside the folder it is joined to: no "..", no root, no drive and
// no backslash, which later code may turn into a separator.
bool staysInsideFolder(const QString& path)
{
    if (path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\'))) {
        return false;
    }
    for (const QChar c : path) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            return false;
        }
    }
    const QStringList segments = path.split(QLatin1Char('/'));
    const QString& first = segments.first();
    if (first.size() == 2 && first.at(0).isLetter() && first.at(1) == QLatin1Char(':')) {
        return false;
    }
    return !segments.contains(QStringLiteral(".."));
}

} // namespace

namespace SystemCommon {

QString ReadTextFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        printLine(stdout, QStringLiteral("_file_target_path Open failed."));
        return QString();
    }
    // Job settings files come from Windows senders in GBK; a byte-order mark overrides it.
    QTextStream in(&file);
    in.setCodec(platform::localCodec());
    in.setAutoDetectUnicode(true);
    return in.readAll();
}

bool WriteTextFile(const QString& path, const QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        printLine(stderr, QStringLiteral("Cannot open file for writing: ") + file.errorString());
        return false;
    }
    QTextStream out(&file);
    out.setCodec(platform::localCodec());
    out << text;
    out.flush();
    if (out.status() != QTextStream::Ok || file.error() != QFileDevice::NoError) {
        printLine(stderr, QStringLiteral("Cannot write file: ") + file.errorString());
        return false;
    }
    return true;
}

bool SetAutoStart()
{
    ProbeRunValue(RUN_VALUE_NAME);
    return WriteRunValue(RUN_VALUE_NAME, AutoStartCommand());
}

bool RemoveAutoStart()
{
    return RemoveRunValue(RUN_VALUE_NAME);
}

QString GetUrlRelativePath(const QString& url)
{
    static const QRegularExpression imagePath(
        QStringLiteral("(/[0-9,a-z,A-Z]{3,13}/[0-9]{4}/[0-9]{2}/[0-9]{2}/.*..{3,4})"));
    static const QRegularExpression staticFilePath(
        QStringLiteral("(/[0-9,a-z,A-Z]{3,13}/[0-9]{8}[A-Z]{2}/[0-9]{2}/[0-9]{2}/.*..{3,4})"));
    const QString imageHost = QString::fromUtf8(KV_IMAGE_URL);
    const QString staticFileHost = QString::fromUtf8(KV_STATIC_FILE_URL);

    QString path;
    if (url.contains(imageHost)) {
        path = pathOnHost(url, imageHost, imagePath);
    } else if (url.contains(staticFileHost)) {
        path = pathOnHost(url, staticFileHost, staticFilePath);
    } else {
        const QUrl parsed(url, QUrl::TolerantMode);
        path = url;
        path.remove(QStringLiteral("%1://%2").arg(parsed.scheme(), parsed.host(QUrl::FullyDecoded)));
    }
    if (path.startsWith(QLatin1Char('/'))) {
        path.remove(0, 1);
    }
    path.replace(QStringLiteral("//"), QStringLiteral("/"));

    // The result names a file below the picture cache, and the URL comes from outside.
    if (!staysInsideFolder(path)) {
        // Queries and user info may carry signatures; they stay out of the log.
        qWarning().noquote() << "@SystemCommon::GetUrlRelativePath#refused"
                             << QUrl(url, QUrl::TolerantMode).toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
        return QString();
    }
    return path;
}

QString GetFileNameFromUrl(const QString& text)
{
    const int start = text.indexOf(QStringLiteral("http:"), 0, Qt::CaseInsensitive);
    if (start < 0) {
        return QString();
    }
    const QString name = QUrl(text.mid(start), QUrl::TolerantMode).fileName(QUrl::FullyDecoded);
    if (name == QLatin1String(".") || name == QLatin1String("..")) {
        return QString();
    }
    return name;
}

void TextToWideBuffer(const std::string& text, char16_t* buffer, int size)
{
    ::TextToWideBuffer(text, buffer, size);
}

QString HmacSha1Base64(const QByteArray& key, const QByteArray& message)
{
    return QString::fromLatin1(QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha1).toBase64());
}

QString HmacSha1Text(const QString& message, const QString& key)
{
    // Long keys are hashed from their UTF-8 bytes, short ones taken as Latin-1: signatures
    // made by the services depend on exactly this.
    const QByteArray keyBytes = key.size() > HMAC_BLOCK_SIZE
        ? QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1)
        : key.toLatin1();
    return HmacSha1Base64(keyBytes, message.toUtf8());
}

QString Md5OfText(const QString& text)
{
    // The digest covers what a 1025-byte text buffer holds, as the services expect.
    char buffer[MD5_TEXT_BUFFER_SIZE] = {};
    SafeStrCat(buffer, text.toUtf8().constData(), MD5_TEXT_BUFFER_SIZE);
    MD5 md5;
    md5.GenerateMD5(buffer, static_cast<int>(std::strlen(buffer)));
    return QString::fromStdString(md5.ToString());
}

QString Md5OfTextUtf8(const QString& text)
{
    return Md5OfText(text);
}

bool CheckFileMd5AndSize(const QString& path, const QString& md5, const QString& size)
{
    const QFileInfo file(path);
    if (!file.exists()) {
        return false;
    }
    const QByteArray digest = Q_MD5::getFileMd5(path);
    return !digest.isEmpty() && QString::fromLatin1(digest) == md5 && QString::number(file.size()) == size;
}

bool IsSameFile(const QString& first, const QString& second)
{
    const QFileInfo a(first);
    const QFileInfo b(second);
    if (!a.exists() || !b.exists() || a.size() != b.size()) {
        return false;
    }
    // Two unreadable files have equal (empty) digests but are not known to be the same.
    const QByteArray digest = Q_MD5::getFileMd5(first);
    return !digest.isEmpty() && digest == Q_MD5::getFileMd5(second);
}

bool FileExists(const QString& path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

QString FindMaxFile(const QString& archivePath)
{
    // The archive unpacks into a folder of its own name: "x/chair.zip" into "x/chair".
    // Removing the suffix leaves a trailing "." that Windows ignored in folder names.
    QString folder = archivePath;
    const QString suffix = QFileInfo(archivePath).completeSuffix();
    if (!suffix.isEmpty()) {
        folder.remove(suffix);
        while (folder.endsWith(QLatin1Char('.'))) {
            folder.chop(1);
        }
    }
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        return archivePath;
    }
    QString found;
    QDirIterator it(
        folder, QStringList { QStringLiteral("*.max") }, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        found = it.fileInfo().absoluteFilePath();
    }
    return found.isEmpty() ? archivePath : found;
}

QString TextAfterShortPrefix(const QString& text)
{
    const int colon = text.indexOf(QLatin1Char(':'));
    if (colon >= 0 && colon <= SHORT_PREFIX_LAST_POSITION) {
        return text.mid(colon + 1);
    }
    return text;
}

QString AppendTableSuffix(const QString& text)
{
    return text + QString::fromUtf8(KV_TABLE_SUFFIX);
}

bool RunExe(const QString& program, const QStringList& arguments)
{
    qDebug().noquote() << "Call exe=>" << program;
    qDebug().noquote() << "Call exe args =>" << arguments;
    const bool started = platform::processLauncher().startDetached(program, arguments);
    qDebug() << "Call exe done";
    LogData::instance()->WriteLog(
        QStringLiteral("RunUE4Client,exe_path=%1,args=%2").arg(program, arguments.join(QLatin1Char(','))), 0);
    return started;
}

bool IsWow64()
{
    return false;
}

bool SetAutoStartSettings()
{
    // The same value as SetAutoStart, without arguments and with "/" separators.
    return WriteRunValue(RUN_VALUE_NAME, g_appDir + platform::MAIN_PROGRAM_EXE);
}

bool RemoveAutoStartSettings()
{
    return RemoveRunValue(RUN_VALUE_NAME);
}

bool IsAutoStart()
{
    const RunValuePresence presence = ProbeRunValue(RUN_VALUE_NAME);
    return (presence.in64 && presence.value64.contains(platform::MAIN_PROGRAM_EXE))
        || (presence.inDefault && presence.valueDefault.contains(platform::MAIN_PROGRAM_EXE));
}

} // namespace SystemCommon
