#include "PlainText.h"

#include <QVector>

namespace {

bool isWhiteSpaceControl(uint code)
{
    return (code >= 0x09 && code <= 0x0d) || code == 0x85 || code == 0x2028 || code == 0x2029;
}

} // namespace

QString plainText(const QString& text)
{
    QString plain;
    plain.reserve(text.size());
    // By code point: format characters beyond U+FFFF (the tag characters) come as surrogate
    // pairs, whose halves alone are no format characters. An unpaired half comes as U+FFFD.
    const QVector<uint> codes = text.toUcs4();
    for (const uint code : codes) {
        if (isWhiteSpaceControl(code)) {
            plain += QLatin1Char(' ');
            continue;
        }
        const QChar::Category category = QChar::category(code);
        if (category == QChar::Other_Control || category == QChar::Other_Format) {
            continue;
        }
        plain += QString::fromUcs4(&code, 1);
    }
    return plain;
}

QString leftWholeCharacters(const QString& text, int length)
{
    if (length >= text.size()) {
        return text;
    }
    if (length <= 0) {
        return QString();
    }
    const bool splitsPair = text.at(length - 1).isHighSurrogate() && text.at(length).isLowSurrogate();
    return text.left(splitsPair ? length - 1 : length);
}

QByteArray leftWholeUtf8(const QString& text, int bytes)
{
    QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= bytes) {
        return utf8;
    }
    int cut = qMax(0, bytes);
    // Back to the start of the character the cut falls in: continuation bytes are 10xxxxxx.
    while (cut > 0 && (static_cast<unsigned char>(utf8.at(cut)) & 0xc0) == 0x80) {
        --cut;
    }
    utf8.truncate(cut);
    return utf8;
}
