#pragma once

#include <string>

#include <QByteArray>
#include <QString>
#include <QStringList>

// System helpers: small text files, the automatic start at log-in (the Run value
// "TAVRIN"), URL-to-path mapping for the picture cache, digests and signatures, file
// checks and starting outside programs. No state of their own; any thread, and every
// failure comes back through the result.
namespace SystemCommon {

// The whole file as text, decoded as GBK unless the file starts with a byte-order mark.
// Empty text (and a console line) when the file cannot be opened.
QString ReadTextFile(const QString& path);
// Replaces the file with the text encoded as GBK. False (and a line on the error
// console) when the file cannot be opened or written.
bool WriteTextFile(const QString& path, const QString& text);

// Writes the Run value "TAVRIN" = g_appDir + "Tavrin.exe" (backslash separators) +
// " /autoStart" in the default view; first reports on the console whether the value is in
// either view. True only when the value was written.
bool SetAutoStart();
// Deletes "TAVRIN" from both views. True when it is in neither view afterwards.
bool RemoveAutoStart();

// The path under the picture cache for a picture URL: the dated path on the image or the
// static-file host, else the URL without scheme and host; no leading "/". Empty when the
// result would leave the cache folder (a ".." segment, an absolute path, a backslash, a
// drive name or a control character).
QString GetUrlRelativePath(const QString& url);
// The decoded file name of the URL that starts at the first "http:" (any case) in the
// text; empty without one, and empty for the names "." and "..".
QString GetFileNameFromUrl(const QString& text);

// Copies the text into the UTF-16 buffer of size units, always terminated.
void TextToWideBuffer(const std::string& text, char16_t* buffer, int size);

// HMAC-SHA1 (RFC 2104) as Base64 text.
QString HmacSha1Base64(const QByteArray& key, const QByteArray& message);
// The same with the key as Latin-1 bytes (a key of more than 64 characters is first
// replaced by the SHA-1 of its UTF-8 bytes) and the message as UTF-8 bytes.
QString HmacSha1Text(const QString& message, const QString& key);

// MD5 of the text's first 1024 UTF-8 bytes (up to a first U+0000), 32 lower-case
// hexadecimal digits. The two names are the same function.
QString Md5OfText(const QString& text);
QString Md5OfTextUtf8(const QString& text);

// True when the file exists, its MD5 equals md5 (lower-case hexadecimal) and its size in
// bytes, in decimal, equals size.
bool CheckFileMd5AndSize(const QString& path, const QString& md5, const QString& size);
// True when both files exist and have the same size and MD5.
bool IsSameFile(const QString& first, const QString& second);
// False for an empty path, else whether the path exists.
bool FileExists(const QString& path);

// The absolute path of a ".max" file in the folder named after the archive (the archive
// path without its suffix), searched with its sub-folders; the archive path when there is
// none.
QString FindMaxFile(const QString& archivePath);

// What follows the first ":" when it stands at one of the positions 0 to 5 (the text
// after "C:"), else the whole text.
QString TextAfterShortPrefix(const QString& text);
// The text followed by the service table's table suffix (empty).
QString AppendTableSuffix(const QString& text);

// Starts the program detached with the arguments, never through a shell. False when it
// could not be started.
bool RunExe(const QString& program, const QStringList& arguments);

// A 32-bit process on 64-bit Windows; never on Linux.
bool IsWow64();

// The Run value "TAVRIN" without arguments: g_appDir + "Tavrin.exe". True when written.
bool SetAutoStartSettings();
// Deletes the Run value "TAVRIN". True when it is in neither view afterwards.
bool RemoveAutoStartSettings();
// True when the Run value "TAVRIN" of either view names "Tavrin.exe".
bool IsAutoStart();

} // namespace SystemCommon
