/*
 * Converts text between QString and the local eight-bit encoding, UTF-16 strings and UTF-8. The
 * local encoding is GBK, or UTF-8 where no GBK codec exists.
 */
#include "CodePage.h"

#include <QTextCodec>

namespace platform {

QTextCodec* localCodec()
{
    // Looked up once, on first use. The static initialisation is thread-safe, so every later call
    // returns the same codec.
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
    return localCodec()->toUnicode(bytes);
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
