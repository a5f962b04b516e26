/*
 * Checks the GUID helpers and the local and wide text conversions. The GUID tests pin the
 * in-memory byte order and the text form, and show that a replacement source is used until an
 * empty function restores the default. The code page tests expect GBK as the local encoding. They
 * compare fromLocal with iconv over every one- and two-byte input and check how malformed bytes
 * and characters GBK lacks are handled.
 */
#include <gtest/gtest.h>

#include <iconv.h>

#include <QUuid>

#include "CodePage.h"
#include "Guid.h"

TEST(Guid, MemoryBytesFollowWindowsLayout)
{
    const QUuid guid(QStringLiteral("{00112233-4455-6677-8899-aabbccddeeff}"));
    const QByteArray bytes = platform::guidMemoryBytes(guid);
    // The first three groups come out byte-reversed and the last eight bytes in order; for
    // example, 00112233 becomes 33221100.
    EXPECT_EQ(bytes.toHex(), QByteArray("33221100554477668899aabbccddeeff"));
    // The text form has braces and upper-case hex digits.
    EXPECT_EQ(platform::guidWindowsText(guid), QStringLiteral("{00112233-4455-6677-8899-AABBCCDDEEFF}"));
}

TEST(Guid, SourceCanBeReplacedAndRestored)
{
    const QUuid fixed(QStringLiteral("{01020304-0506-0708-090a-0b0c0d0e0f10}"));
    platform::setGuidSource([fixed] { return fixed; });
    EXPECT_EQ(platform::newGuid(), fixed);
    // An empty function restores the default source, which must give a new GUID on each call.
    platform::setGuidSource({});
    const QUuid a = platform::newGuid();
    EXPECT_NE(a, fixed);
    EXPECT_NE(a, platform::newGuid());
}

TEST(CodePage, LocalIsGbk)
{
    const QString text = QStringLiteral("打印机");
    const QByteArray gbk = platform::toLocal(text);
    EXPECT_EQ(gbk.toHex(), QByteArray("b4f2d3a1bbfa"));
    EXPECT_EQ(platform::fromLocal(gbk), text);
    // A character GBK lacks becomes "?" rather than failing.
    EXPECT_EQ(platform::toLocal(QStringLiteral("a\U0001F600b")), QByteArray("a?b"));
}

TEST(CodePage, BadGbkBytesBecomeReplacementCharacters)
{
    const struct
    {
        const char* what;
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"lone lead byte at the end", QByteArray::fromHex("b4f2b4"), QStringLiteral("\u6253\uFFFD")},
        {"lone lead byte only", QByteArray::fromHex("b4"), QStringLiteral("\uFFFD")},
        {"lead before an ASCII byte", QByteArray::fromHex("8120b4f2"), QStringLiteral("\uFFFD \u6253")},
        {"lead before 0x7F", QByteArray::fromHex("817f"), QStringLiteral("\uFFFD\u007F")},
        {"lead before 0xFF", QByteArray::fromHex("81ff"), QStringLiteral("\uFFFD\uFFFD")},
        {"0xFF", QByteArray::fromHex("41ff42"), QStringLiteral("A\uFFFDB")},
        {"four-byte sequence GBK lacks", QByteArray::fromHex("81308130"), QStringLiteral("\uFFFD0\uFFFD0")},
        // 0x80 is the euro sign of the Windows code page (and of iconv's GBK); toLocal writes it.
        {"0x80", QByteArray::fromHex("418042"), QStringLiteral("A\u20ACB")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::fromLocal(c.bytes), c.text) << c.what;
    }
    EXPECT_EQ(platform::toLocal(QStringLiteral("\u20AC")), QByteArray::fromHex("80"));
}

// Every one- and two-byte sequence that iconv's GBK decodes comes out as iconv has it, and
// a mixed text makes the round trip.
TEST(CodePage, WellFormedGbkDecodesAsIconvDoes)
{
    const QString mixed = QStringLiteral("Tavrin 打印机：第1页，共3页。\u20AC\u3000end");
    // Mixed text must survive toLocal followed by fromLocal unchanged.
    EXPECT_EQ(platform::fromLocal(platform::toLocal(mixed)), mixed);

    const iconv_t converter = iconv_open("UTF-8", "GBK");
    ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1));
    const auto viaIconv = [converter](QByteArray bytes, QString* text) {
        char out[16];
        char* in = bytes.data();
        size_t inLeft = static_cast<size_t>(bytes.size());
        char* outAt = out;
        size_t outLeft = sizeof out;
        // Calling iconv with null input resets the converter, so no state from an earlier failed
        // input carries into this one.
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        // Inputs that iconv rejects are skipped; only inputs it decodes are compared.
        if (iconv(converter, &in, &inLeft, &outAt, &outLeft) == static_cast<size_t>(-1)) {
            return false;
        }
        *text = QString::fromUtf8(out, static_cast<int>(outAt - out));
        return true;
    };
    int compared = 0;
    for (int first = 0; first <= 0xFF; ++first) {
        // second = -1 stands for the one-byte input, so the loops cover all 256 single bytes and
        // all 65536 pairs.
        for (int second = -1; second <= 0xFF; ++second) {
            QByteArray bytes(1, static_cast<char>(first));
            if (second >= 0) {
                bytes += static_cast<char>(second);
            }
            QString expected;
            if (viaIconv(bytes, &expected)) {
                ASSERT_EQ(platform::fromLocal(bytes), expected) << bytes.toHex().constData();
                ++compared;
            }
        }
    }
    iconv_close(converter);
    // The minimum count makes sure the comparison really ran, instead of iconv rejecting nearly
    // everything and the loop passing with little checked.
    EXPECT_GT(compared, 20000);
}

TEST(CodePage, WideIsUtf16)
{
    const QString text = QStringLiteral("A\u6253\U0001F600");
    const std::u16string wide = platform::toWide(text);
    ASSERT_EQ(wide.size(), 4u); // the emoji takes a surrogate pair
    EXPECT_EQ(wide[1], u'\u6253');
    EXPECT_EQ(platform::fromWide(wide), text);
    // A null pointer converts to an empty string.
    EXPECT_EQ(platform::fromWide(static_cast<const char16_t*>(nullptr)), QString());
}
