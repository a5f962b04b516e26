/*
 * Stateless helpers for converting text, parsing JSON through JsonReader, making GUID hex, mixing
 * passwords, masking numbers and formatting sizes. Each function works only on its arguments.
 * MixPassword takes its key from CreateGuidHex, and UnmixPassword reads back the layout that
 * MixPassword writes.
 */
#include "CommonHelpers.h"

#include <json/json.h>

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTime>

#include "CodePage.h"
#include "Guid.h"
#include "JsonReader.h"

namespace {

const int MIX_KEY_LENGTH = 64;
const QChar MOBILE_MASK = QLatin1Char('*');

} // namespace

QString UrlPercentEncode(const QString& text)
{
    // QByteArray::toPercentEncoding keeps exactly the unreserved characters and writes
    // upper-case hexadecimal digits.
    return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}

int LocalTextLength(const QString& text)
{
    // Counts the bytes that platform::toLocal produces, not the UTF-16 units of text.
    return platform::toLocal(text).size();
}

std::string WCharToStdString(const char16_t* text)
{
    if (text == nullptr) {
        return std::string();
    }
    return platform::fromWide(text).toStdString();
}

bool ParseJsonText(const QString& text, Json::Value& value)
{
    if (JsonReader::Parse(text.toStdString(), &value)) {
        return true;
    }
    // JsonReader::Parse leaves value untouched on failure, so it is reset here to the null value.
    value = Json::Value();
    return false;
}

std::string CreateGuidHex()
{
    return platform::guidMemoryBytes(platform::newGuid()).toHex().toStdString();
}

void MixPassword(QString& text)
{
    const QString guid = QString::fromStdString(CreateGuidHex());
    // Doubling 32 hexadecimal digits gives exactly MIX_KEY_LENGTH (64) key characters.
    const QString key = guid + guid;
    QString mixed;
    mixed.reserve(text.size() * 2);
    for (int i = 0; i < text.size(); ++i) {
        // The mixing character comes first and the text character second, so "ab" becomes key[0],
        // 'a', key[1], 'b'.
        mixed += i < MIX_KEY_LENGTH ? key.at(i) : QChar(0);
        mixed += text.at(i);
    }
    text = mixed;
}

void UnmixPassword(QString& text)
{
    QString plain;
    plain.reserve(text.size() / 2);
    // Starting at 1 and stepping by 2 keeps the odd positions, which hold the text characters; a
    // trailing character at an even position is dropped.
    for (int i = 1; i < text.size(); i += 2) {
        plain += text.at(i);
    }
    text = plain;
}

QString ReplaceDoubleQuotes(const QString& text)
{
    return text.simplified().replace(QLatin1Char('"'), QChar(0x201C));
}

QString Int64ToText(qint64 value)
{
    return QString::number(static_cast<double>(value), 'g', 30);
}

QString MaskMobileNumber(const QString& text)
{
    static const QRegularExpression mobile(QStringLiteral("(^[1][35678][0-9]{9}$)"));
    if (!mobile.match(text).hasMatch()) {
        return text;
    }
    QString masked = text;
    // For an 11-character match, i runs from 3 to 6, so "13812345678" becomes "138****5678".
    for (int i = 3; i <= masked.size() - 5; ++i) {
        masked[i] = MOBILE_MASK;
    }
    return masked;
}

QString FormatFileSize(qint64 bytes)
{
    const qint64 kib = 1024;
    const qint64 mib = kib * 1024;
    const qint64 gib = mib * 1024;
    // The comparisons are strict, so exactly 1024 bytes gives "1024B" and 1536 bytes gives
    // "1.5KB".
    if (bytes > gib) {
        return QString::number(static_cast<double>(bytes) / gib, 'f', 1) + QLatin1Char('G');
    }
    if (bytes > mib) {
        return QString::number(static_cast<double>(bytes) / mib, 'f', 1) + QLatin1Char('M');
    }
    if (bytes > kib) {
        return QString::number(static_cast<double>(bytes) / kib, 'f', 1) + QStringLiteral("KB");
    }
    return QStringLiteral("%1B").arg(bytes);
}

int RandomInRange(int low, int high)
{
    if (high <= low) {
        return low;
    }
    const QTime now = QTime::currentTime();
    // Seconds since midnight times 1000 plus milliseconds is at most 86399999, which fits in
    // quint32.
    const quint32 seed = static_cast<quint32>(QTime(0, 0).secsTo(now)) * 1000u + static_cast<quint32>(now.msec());
    QRandomGenerator generator(seed);
    // The span is computed in 64 bits: high - low overflows an int for wide ranges.
    const qint64 span = static_cast<qint64>(high) - low;
    return static_cast<int>(low + static_cast<qint64>(generator.generate() % static_cast<quint64>(span)));
}

QString Utf8RoundTrip(const QString& text)
{
    // constData hands fromUtf8 a terminated string, and that is what stops the text at its first
    // U+0000.
    return QString::fromUtf8(text.toUtf8().constData());
}
