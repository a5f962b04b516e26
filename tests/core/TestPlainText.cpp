/*
 * Tests plainText, which turns any QString into one line of printable text, and
 * leftWholeCharacters and leftWholeUtf8, which cut text to a length in UTF-16 units or UTF-8 bytes
 * without splitting a character. Both tests are tables of input and expected result run in a loop,
 * with SCOPED_TRACE naming the failing row. The expectations show that line breaks, tabs, vertical
 * tab, form feed, U+0085 and the line and paragraph separators each become one space, other
 * controls and invisible or direction-changing characters are dropped, and a lone surrogate
 * becomes U+FFFD.
 */
#include <gtest/gtest.h>

#include <QString>

#include "PlainText.h"

namespace {

// Builds text from raw UTF-16 code units, which lets a row hold lone surrogates and control units
// that the UTF-8 literals elsewhere cannot express.
QString units(std::initializer_list<ushort> codes)
{
    QString text;
    for (const ushort code : codes) {
        text += QChar(code);
    }
    return text;
}

} // namespace

// Whatever a document or a peer writes, what is shown or logged is one line of printable text:
// nothing in it rings, steers a terminal, turns the text around or hides characters.
TEST(PlainText, KeepsPrintableTextAndNothingThatSteersOrHides)
{
    // Each break-like unit maps to its own space, so "\r\n" gives two spaces; in the terminal row
    // only ESC, BEL, DEL, U+0001 and NUL go, leaving "[31m" because it is printable; in the C1 row
    // U+0085 becomes a space while U+009B and U+0080 are dropped.
    const struct
    {
        const char* what;
        QString text;
        QString plain;
    } cases[] = {
        { "printable text of any script",
            QString::fromUtf8("报告 Ärzte \xF0\x9F\x96\xA8 ١٢٣ ÿ"),
            QString::fromUtf8("报告 Ärzte \xF0\x9F\x96\xA8 ١٢٣ ÿ") },
        { "line breaks and tabs", QStringLiteral("a\nb\tc\r\nd\x0b\x0c"), QStringLiteral("a b c  d  ") },
        { "terminal controls", QStringLiteral("\x1b[31mred\x07\x7f\x01!") + QChar(0), QStringLiteral("[31mred!") },
        { "C1 controls", units({ 'a', 0x85, 'b', 0x9b, '2', 'J', 0x80 }), QStringLiteral("a b2J") },
        { "bidirectional controls",
            units({ 'x', 0x202e, 'f', 'd', 'p', 0x202c, 0x2066, 0x2069, 0x200f, 0x061c }),
            QStringLiteral("xfdp") },
        { "zero-width and byte-order marks",
            units({ 'a', 0x200b, 0x200d, 0xfeff, 'b', 0x2060 }),
            QStringLiteral("ab") },
        { "line and paragraph separators", units({ 'a', 0x2028, 'b', 0x2029 }), QStringLiteral("a b ") },
        { "tag characters beyond U+FFFF",
            QString::fromUtf8("\xF3\xA0\x80\x81ok\xF3\xA0\x81\xBF"),
            QStringLiteral("ok") },
        { "unpaired surrogates", units({ 0xd83d, 'a', 0xdc00, 'b' }), units({ 0xfffd, 'a', 0xfffd, 'b' }) },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(plainText(test.text), test.plain);
    }
}

// A cut keeps whole characters: a surrogate pair stays whole, and so does a UTF-8 sequence.
TEST(PlainText, CutsTakeWholeCharacters)
{
    // By the expectations below, pair is two UTF-16 units and four UTF-8 bytes and "报" one unit
    // and three bytes, so text is 5 units and 9 bytes long.
    const QString pair = QString::fromUtf8("\xF0\x9F\x96\xA8");
    const QString text = QStringLiteral("ab") + pair + QStringLiteral("报");
    // Length 3 ends between the pair's two units, so the cut falls back to "ab"; -1 and 0 give
    // empty text, and any length past 5 gives the whole text.
    const struct
    {
        int length;
        QString left;
    } characters[] = {
        { -1, QString() },
        { 0, QString() },
        { 2, QStringLiteral("ab") },
        { 3, QStringLiteral("ab") },
        { 4, QStringLiteral("ab") + pair },
        { 5, text },
        { 50, text },
    };
    for (const auto& test : characters) {
        SCOPED_TRACE(test.length);
        EXPECT_EQ(leftWholeCharacters(text, test.length), test.left);
    }
    // Bytes 3 to 6 hold the pair and 7 to 9 hold "报": a cut at 5 lands inside the pair and keeps
    // "ab", a cut at 8 lands inside "报" and keeps "ab" plus the pair, and 9 keeps everything.
    const struct
    {
        int bytes;
        QByteArray left;
    } utf8[] = {
        { 0, QByteArray() },
        { 2, "ab" },
        { 5, "ab" },
        { 6, "ab\xF0\x9F\x96\xA8" },
        { 8, "ab\xF0\x9F\x96\xA8" },
        { 9, "ab\xF0\x9F\x96\xA8\xE6\x8A\xA5" },
        { 100, "ab\xF0\x9F\x96\xA8\xE6\x8A\xA5" },
    };
    for (const auto& test : utf8) {
        SCOPED_TRACE(test.bytes);
        // Takes a QString and returns bytes, so the UTF-8 encoding happens inside the call.
        EXPECT_EQ(leftWholeUtf8(text, test.bytes), test.left);
    }
}
