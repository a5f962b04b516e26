/*
 * Tests the MD5 class and Q_MD5::getFileMd5. A digest is computed from a byte buffer by
 * GenerateMD5, printed as 32 lower-case hex digits by ToString, read back from that text by the
 * const char* constructor, compared with == and combined with ^. HexTextToInt is the narrow hex
 * reader behind the text constructor, and getFileMd5 digests a file read in pieces and returns the
 * hex text as a QByteArray.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include "MD5.h"

namespace {

std::string digestOf(const std::string& text)
{
    MD5 md5;
    // The length is passed explicitly, so the digest covers exactly text.size() bytes, NULs
    // included.
    md5.GenerateMD5(text.data(), static_cast<int>(text.size()));
    return md5.ToString();
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

TEST(MD5, MatchesTheReferenceSuite)
{
    const struct
    {
        const char* message;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(digestOf(c.message), c.digest) << '"' << c.message << '"';
    }
}

TEST(MD5, NewDigestIsZeroAndEachDigestReplacesTheLast)
{
    MD5 md5;
    EXPECT_EQ(md5.ToString(), std::string(32, '0'));

    md5.GenerateMD5("abc", 3);
    // A null buffer with length 0 is the empty message, and its digest replaces the one for abc
    // instead of extending it.
    md5.GenerateMD5(nullptr, 0);
    EXPECT_EQ(md5.ToString(), "d41d8cd98f00b204e9800998ecf8427e");

    // Bytes past a NUL are part of the message.
    md5.GenerateMD5("a\0b", 3);
    EXPECT_NE(md5.ToString(), digestOf("a"));
}

TEST(MD5, HexTextToIntKeepsItsNarrowRules)
{
    // Reading stops at the first character that is not 0-9 or a-f, after skipping a leading 0X: 12
    // 34 stops at the space and gives 0x12, which is 18.
    const struct
    {
        const char* text;
        int value;
    } cases[] = {
        {"0X1f", 31},    // upper-case X prefix is skipped
        {"1F", 1},       // an upper-case digit ends the number
        {"0x10", 0},     // a lower-case x ends it too
        {"ff", 255},
        {"0a", 10},
        {"7fffffff", 0x7fffffff},
        {"", 0},
        {"0X", 0},
        {"g1", 0},
        {"12 34", 0x12},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MD5::HexTextToInt(c.text), c.value) << '"' << c.text << '"';
    }
    EXPECT_EQ(MD5::HexTextToInt(nullptr), 0);
}

// Upper-case text is read pair by pair up to the first upper-case letter in each pair: F9 gives
// 00, 6B gives 06 and 69 stays 69.
TEST(MD5, TextFormRoundTripsAndOnlyFullLengthTextsAreRead)
{
    MD5 generated;
    generated.GenerateMD5("message digest", 14);
    const MD5 parsed(generated.ToString().c_str());
    EXPECT_EQ(parsed, generated);
    EXPECT_EQ(parsed.ToString(), "f96b697d7cb7938d525a2f31aaf161d0");

    const MD5 zero;
    // Only a text of exactly 32 characters is read; these are empty, shorter, one short and one
    // long, and each gives the zero digest.
    for (const char* text : {"", "f96b697d", "f96b697d7cb7938d525a2f31aaf161d", "f96b697d7cb7938d525a2f31aaf161d00"}) {
        EXPECT_EQ(MD5(text), zero) << '"' << text << '"';
    }
    EXPECT_EQ(MD5(static_cast<const char*>(nullptr)), zero);

    // Pairs are read with HexTextToInt, so upper-case digits do not survive.
    EXPECT_EQ(MD5("F96B697D7CB7938D525A2F31AAF161D0").ToString(), "00066907070093085205023100006100");
}

TEST(MD5, ExclusiveOrCombinesByteWise)
{
    const MD5 a("00ff00ff0123456789abcdef00000000");
    const MD5 b("ffff0000fedcba9876543210000000ff");
    // Each byte is XORed with its match, so 00 and ff give ff, and ff and ff give 00.
    EXPECT_EQ((a ^ b).ToString(), "ff0000ffffffffffffffffff000000ff");
    EXPECT_EQ(a ^ a, MD5());
    EXPECT_NE(a, b);
}

TEST(FileMd5, DigestsTheWholeFileAcrossPieces)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct
    {
        const char* name;
        QByteArray content;
        const char* digest;
    } cases[] = {
        {"empty", QByteArray(), "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", QByteArray("abc"), "900150983cd24fb0d6963f7d28e17f72"},
        // Exactly one piece, and a million bytes over many pieces with a short last one.
        {"piece", QByteArray(4096, 'a'), "21a199c53f422a380e20b162fb6ebe9c"},
        {"million", QByteArray(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(writeFile(path, c.content));
        // getFileMd5 returns the lower-case hex text itself, so it compares directly with the
        // digest strings.
        EXPECT_EQ(Q_MD5::getFileMd5(path), QByteArray(c.digest)) << c.name;
    }
}

TEST(FileMd5, MissingFileGivesEmpty)
{
    QTemporaryDir dir;
    // A missing file and an empty path both give an empty result, not the digest of no data.
    EXPECT_TRUE(Q_MD5::getFileMd5(dir.filePath(QStringLiteral("missing.bin"))).isEmpty());
    EXPECT_TRUE(Q_MD5::getFileMd5(QString()).isEmpty());
}
