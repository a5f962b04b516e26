#include <gtest/gtest.h>

#include <QUuid>

#include "CodePage.h"
#include "Guid.h"

TEST(Guid, MemoryBytesFollowWindowsLayout)
{
    const QUuid guid(QStringLiteral("{00112233-4455-6677-8899-aabbccddeeff}"));
    const QByteArray bytes = platform::guidMemoryBytes(guid);
    EXPECT_EQ(bytes.toHex(), QByteArray("33221100554477668899aabbccddeeff"));
    EXPECT_EQ(platform::guidWindowsText(guid), QStringLiteral("{00112233-4455-6677-8899-AABBCCDDEEFF}"));
}

TEST(Guid, SourceCanBeReplacedAndRestored)
{
    const QUuid fixed(QStringLiteral("{01020304-0506-0708-090a-0b0c0d0e0f10}"));
    platform::setGuidSource([fixed] { return fixed; });
    EXPECT_EQ(platform::newGuid(), fixed);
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

TEST(CodePage, WideIsUtf16)
{
    const QString text = QStringLiteral("A\u6253\U0001F600");
    const std::u16string wide = platform::toWide(text);
    ASSERT_EQ(wide.size(), 4u); // the emoji takes a surrogate pair
    EXPECT_EQ(wide[1], u'\u6253');
    EXPECT_EQ(platform::fromWide(wide), text);
    EXPECT_EQ(platform::fromWide(static_cast<const char16_t*>(nullptr)), QString());
}
