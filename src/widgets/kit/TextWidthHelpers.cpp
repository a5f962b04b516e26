/*
 * Measures texts in weighted UTF-16 units, 2 for a unit in the CJK range and 1 for any other. It
 * shortens a text to its longest prefix that fits, and it also gives a pixel width through
 * QFontMetrics.
 */
#include "TextWidthHelpers.h"

#include <QFont>
#include <QFontMetrics>
#include <QString>

namespace {

const ushort CJK_FIRST = 0x4E00;
const ushort CJK_LAST = 0x9FA5;

int Weight(QChar ch)
{
    // Works on single UTF-16 units, so each half of a surrogate pair weighs 1.
    return (ch.unicode() >= CJK_FIRST && ch.unicode() <= CJK_LAST) ? 2 : 1;
}

int WeightedLength(const QString& text)
{
    int total = 0;
    for (const QChar ch : text) {
        total += Weight(ch);
    }
    return total;
}

} // namespace

int TextPixelWidth(const QString& text)
{
    // The font is built on every call; where it is missing, the measurement uses Qt's substitute.
    const QFont font(QStringLiteral("宋体"), 10);
    return QFontMetrics(font).boundingRect(text).width();
}

QString GetElidedText(const QString& text, int maxLength)
{
    if (WeightedLength(text) <= maxLength) {
        return text;
    }
    // The longest beginning within the limit: walk forward while the next unit still fits.
    int used = 0;
    int end = 0;
    // Example with maxLength 5 and text "ab中文字" (weight 8): a brings used to 1, b to 2, 中 to 4. 文
    // would make 6, so end stops at 3 and the result is "ab中...".
    while (end < text.size() && used + Weight(text.at(end)) <= maxLength) {
        used += Weight(text.at(end));
        ++end;
    }
    // If only the first half of a pair fitted, it is dropped too, so the pair is not split.
    if (end > 0 && text.at(end - 1).isHighSurrogate()) {
        --end;
    }
    return text.left(end) + QStringLiteral("...");
}

QString ElideTextHalfWidth(const QString& text, int n)
{
    return GetElidedText(text, 2 * n);
}
