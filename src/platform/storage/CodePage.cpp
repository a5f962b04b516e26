#include "CodePage.h"

#include <QTextCodec>

namespace platform {

QTextCodec* localCodec()
{
    static QTextCodec* const codec = [] {
        QTextCodec* gbk = QTextCodec::codecForName("GBK");
        return gbk ? gbk : QTextCodec::codecForName("UTF-8");
    }();
    return codec;
}

QByteArray toLocal(const QString& text)
{
    return localCodec()->fromUnicode(text);
}

QString fromLocal(const QByteArray& bytes)
{
    QTextCodec* const codec = localCodec();
    static QTextCodec* const gbk = QTextCodec::codecForName("GBK");
    if (codec != gbk) {
        return codec->toUnicode(bytes); // the UTF-8 stand-in replaces bad bytes itself
    }

    // The GBK codec turns some bad bytes into private-use characters and drops a lead byte
    // at the end, so the byte structure is checked here: a lead byte 0x81-0xFE takes a trail
    // byte 0x40-0x7E or 0x80-0xFE. A byte that fits nowhere becomes U+FFFD and the next byte
    // starts afresh (an ASCII byte after a bad lead stays itself). Runs of well-formed bytes
    // go to the codec whole. 0x80 alone is the euro sign of the Windows code page, which
    // toLocal also writes.
    const auto isTrail = [](uchar byte) { return byte >= 0x40 && byte <= 0xFE && byte != 0x7F; };
    QString text;
    text.reserve(bytes.size());
    const int size = bytes.size();
    int runStart = 0;
    int i = 0;
    while (i < size) {
        const uchar byte = static_cast<uchar>(bytes.at(i));
        if (byte <= 0x80) {
            ++i;
            continue;
        }
        if (byte != 0xFF && i + 1 < size && isTrail(static_cast<uchar>(bytes.at(i + 1)))) {
            i += 2;
            continue;
        }
        text += codec->toUnicode(bytes.constData() + runStart, i - runStart);
        text += QChar(QChar::ReplacementCharacter);
        runStart = ++i;
    }
    text += codec->toUnicode(bytes.constData() + runStart, size - runStart);
    return text;
}

std::u16string toWide(const QString& text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

QString fromWide(const std::u16string& text)
{
    return QString::fromUtf16(text.data(), static_cast<int>(text.size()));
}

QString fromWide(const char16_t* text)
{
    return text ? QString::fromUtf16(text) : QString();
}

QString fromUtf8(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes);
}

} // namespace platform
