/*
 * Checks the SystemCommon helpers: text files in the local code page, picture-URL and file-name
 * parsing, HMAC-SHA1 and MD5 digests, file comparison and lookup, small text helpers, program
 * launching and the autostart Run value. File tests work in a temporary folder through
 * SystemCommonFiles. Autostart tests install a FileRegistryStore kept in a temporary folder and
 * set g_appDir, and both are undone when the fixture is destroyed.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "CodePage.h"
#include "FileRegistryStore.h"
#include "ProcessGlobals.h"
#include "RecordingProcessLauncher.h"
#include "ServiceUrlTable.h"
#include "SystemCommon.h"

namespace {

// Converts to std::string so that failures print readable text.
std::string s(const QString& text)
{
    return text.toStdString();
}

class SystemCommonFiles : public ::testing::Test
{
protected:
    // Every file lives under the temporary folder, which is removed with the fixture.
    QString path(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }

    void put(const QString& name, const QByteArray& bytes) const
    {
        const QString full = path(name);
        // Creates missing parent folders so that nested names such as "chair/scene/chair.max" can
        // be written.
        QDir().mkpath(QFileInfo(full).absolutePath());
        QFile file(full);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QTemporaryDir m_dir;
};

// A registry that refuses every write, as a read-only store would.
class ReadOnlyRegistry final : public platform::RegistryStore
{
public:
    // Every read finds nothing, and every write or delete fails.
    bool readValue(View, const QString&, const QString&, QString*) const override { return false; }
    bool writeValue(View, const QString&, const QString&, const QString&) override { return false; }
    bool deleteValue(View, const QString&, const QString&) override { return false; }
};

// A throw-away registry and install folder for the Run value tests.
class SystemCommonAutoStart : public ::testing::Test
{
protected:
    // The store keeps values in an ini file and autostart entries in a folder, both inside m_dir,
    // which is built first because it is declared first.
    SystemCommonAutoStart()
        : m_store(m_dir.path() + QStringLiteral("/registry.ini"), m_dir.path() + QStringLiteral("/autostart"))
        , m_savedAppDir(g_appDir)
    {
        platform::setRegistryStore(&m_store);
        // A fixed install folder makes the expected Run values predictable.
        g_appDir = QStringLiteral("/opt/tavrin/");
    }
    ~SystemCommonAutoStart() override
    {
        // Uninstalls the store before m_store is destroyed, and restores the saved folder for
        // later tests.
        platform::setRegistryStore(nullptr);
        g_appDir = m_savedAppDir;
    }

    QString value(platform::RegistryStore::View view) const
    {
        QString text;
        return m_store.readValue(view, platform::RUN_KEY, QStringLiteral("TAVRIN"), &text) ? text
                                                                                           : QStringLiteral("<none>");
    }

    QTemporaryDir m_dir;
    platform::FileRegistryStore m_store;
    QString m_savedAppDir;
};

} // namespace

TEST_F(SystemCommonFiles, TextFilesUseGbkUnlessMarked)
{
    const QString text = QStringLiteral("打印 settings\n第二行");
    ASSERT_TRUE(SystemCommon::WriteTextFile(path(QStringLiteral("set.set")), text));
    QFile written(path(QStringLiteral("set.set")));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The file holds the text in the local code page given by platform::toLocal, and reading
    // converts it back.
    EXPECT_EQ(written.readAll(), platform::toLocal(text));
    EXPECT_EQ(s(SystemCommon::ReadTextFile(path(QStringLiteral("set.set")))), s(text));

    // A UTF-8 byte-order mark switches reading to UTF-8, and the mark itself is dropped.
    put(QStringLiteral("bom.txt"), QByteArray("\xEF\xBB\xBF") + QStringLiteral("中文").toUtf8());
    EXPECT_EQ(s(SystemCommon::ReadTextFile(path(QStringLiteral("bom.txt")))), s(QStringLiteral("中文")));

    // A missing file reads as empty text, and writing into a missing folder fails without creating
    // it.
    EXPECT_TRUE(SystemCommon::ReadTextFile(path(QStringLiteral("missing"))).isEmpty());
    EXPECT_FALSE(SystemCommon::WriteTextFile(path(QStringLiteral("no/such/folder.txt")), text));
}

TEST(SystemCommon, UrlRelativePathMapsPictureUrls)
{
    const QString image = QString::fromUtf8(KV_IMAGE_URL);
    const QString staticFile = QString::fromUtf8(KV_STATIC_FILE_URL);
    const struct
    {
        QString url;
        QString path;
    } cases[] = {
        { image + QStringLiteral("/abc/2018/07/01/name.jpg"), QStringLiteral("abc/2018/07/01/name.jpg") },
        { image + QStringLiteral("/avatar/x.png"), QStringLiteral("avatar/x.png") },
        { staticFile + QStringLiteral("/model/20180701AB/07/01/chair.png"),
            QStringLiteral("model/20180701AB/07/01/chair.png") },
        { QStringLiteral("http://example.com/a/b.jpg"), QStringLiteral("a/b.jpg") },
        { QStringLiteral("https://example.com/a//b.jpg?v=2"), QStringLiteral("a/b.jpg?v=2") },
        // Paths that would leave the picture cache are refused.
        { QStringLiteral("http://example.com/../../etc/passwd"), QString() },
        { QStringLiteral("http://example.com/a/../../b.jpg"), QString() },
        { image + QStringLiteral("/abc/2018/07/01/../../../../../x.jpg"), QString() },
        { QStringLiteral("http://example.com//etc/passwd"), QString() },
        { QStringLiteral("http://example.com///etc/passwd"), QString() },
        { QStringLiteral("http://example.com/a\\..\\..\\b.jpg"), QString() },
        { QStringLiteral("http://example.com/C:/Windows/x.jpg"), QString() },
        { QStringLiteral("http://example.com/a\nb.jpg"), QString() },
    };
    // The host is dropped and the rest kept as a relative path, with doubled slashes collapsed and
    // the query kept. A path that could leave the picture cache through "..", a leading slash,
    // backslashes, a drive letter or a newline gives empty text.
    for (const auto& c : cases) {
        EXPECT_EQ(s(SystemCommon::GetUrlRelativePath(c.url)), s(c.path)) << s(c.url);
    }
}

TEST(SystemCommon, FileNameFromUrl)
{
    // Only http URLs give a name; "ftp" gives empty text.
    EXPECT_EQ(s(SystemCommon::GetFileNameFromUrl(QStringLiteral("ftp://h/a.jpg"))), "");
    // The scheme matches in any case and may follow other text, and the last path part is
    // percent-decoded with the query dropped.
    EXPECT_EQ(s(SystemCommon::GetFileNameFromUrl(QStringLiteral("src=HTTP://h/p/a%20b.jpg?x=1"))), "a b.jpg");
    // A name that decodes to ".." is refused, as is the empty last part after a trailing slash.
    EXPECT_EQ(s(SystemCommon::GetFileNameFromUrl(QStringLiteral("http://h/p/%2E%2E"))), "");
    EXPECT_EQ(s(SystemCommon::GetFileNameFromUrl(QStringLiteral("http://h/p/"))), "");
}

TEST(SystemCommon, HmacSha1MatchesRfc2202)
{
    const QByteArray longKey(80, '\xaa');
    const struct
    {
        QByteArray key;
        QByteArray message;
        const char* digest;
    } vectors[] = {
        { QByteArray(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00" },
        { "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79" },
        { QByteArray(20, '\xaa'), QByteArray(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3" },
        { QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"),
            QByteArray(50, '\xcd'),
            "4c9007f4026250c6bc8414f9bf50c86c2d7235da" },
        { QByteArray(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04" },
        { longKey,
            "Test Using Larger Than Block-Size Key - Hash Key First",
            "aa4ae5e15272d00e95705637ce8a3b55ed402112" },
        { longKey,
            "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
            "e8e99d0f45237d786d6bbaa7965c7808bbff1a91" },
    };
    // The Base64 result is decoded to hex so that it can be compared with the listed digests,
    // which include keys longer than the 64-byte SHA-1 block.
    for (const auto& v : vectors) {
        const QString base64 = SystemCommon::HmacSha1Base64(v.key, v.message);
        EXPECT_EQ(QByteArray::fromBase64(base64.toLatin1()).toHex(), QByteArray(v.digest)) << v.message.constData();
    }
}

TEST(SystemCommon, HmacSha1TextKeyBytes)
{
    const QString message = QStringLiteral("签名 message");
    // Short keys are Latin-1 bytes, the message UTF-8.
    EXPECT_EQ(SystemCommon::HmacSha1Text(message, QStringLiteral("clé")),
        SystemCommon::HmacSha1Base64(QByteArray("cl\xE9"), message.toUtf8()));
    // Long keys are hashed from their UTF-8 bytes.
    const QString longKey = QString(QChar(0xAA)).repeated(80);
    EXPECT_EQ(SystemCommon::HmacSha1Text(message, longKey),
        SystemCommon::HmacSha1Base64(
            QCryptographicHash::hash(longKey.toUtf8(), QCryptographicHash::Sha1), message.toUtf8()));
}

TEST(SystemCommon, Md5OfTextCoversTheFirst1024Bytes)
{
    const auto md5 = [](const QByteArray& bytes) {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    };
    // Empty text gives the digest of no bytes.
    EXPECT_EQ(s(SystemCommon::Md5OfText(QString())), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(s(SystemCommon::Md5OfText(QStringLiteral("abc"))), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(SystemCommon::Md5OfText(QStringLiteral("中文")), md5(QStringLiteral("中文").toUtf8()));
    // 2000 copies of 'a' hash like their first 1024 bytes only, and the UTF-8 variant cuts at the
    // same length.
    EXPECT_EQ(SystemCommon::Md5OfText(QString(2000, QLatin1Char('a'))), md5(QByteArray(1024, 'a')));
    EXPECT_EQ(SystemCommon::Md5OfTextUtf8(QString(2000, QLatin1Char('a'))), md5(QByteArray(1024, 'a')));
}

TEST_F(SystemCommonFiles, FileChecks)
{
    put(QStringLiteral("a.bin"), "abc");
    put(QStringLiteral("b.bin"), "abc");
    put(QStringLiteral("c.bin"), "abd");
    const QString a = path(QStringLiteral("a.bin"));
    const QString md5 = QStringLiteral("900150983cd24fb0d6963f7d28e17f72");

    // The size is compared as decimal text, so "4" fails for a 3-byte file.
    EXPECT_TRUE(SystemCommon::CheckFileMd5AndSize(a, md5, QStringLiteral("3")));
    EXPECT_FALSE(SystemCommon::CheckFileMd5AndSize(a, md5, QStringLiteral("4")));
    // The digest is compared case-sensitively, so the upper-case form is refused.
    EXPECT_FALSE(SystemCommon::CheckFileMd5AndSize(a, md5.toUpper(), QStringLiteral("3")));
    EXPECT_FALSE(SystemCommon::CheckFileMd5AndSize(path(QStringLiteral("gone")), md5, QStringLiteral("3")));

    // Separate files with equal contents count as the same; different or missing ones do not.
    EXPECT_TRUE(SystemCommon::IsSameFile(a, path(QStringLiteral("b.bin"))));
    EXPECT_FALSE(SystemCommon::IsSameFile(a, path(QStringLiteral("c.bin"))));
    EXPECT_FALSE(SystemCommon::IsSameFile(a, path(QStringLiteral("gone"))));

    // An empty path never exists.
    EXPECT_FALSE(SystemCommon::FileExists(QString()));
    EXPECT_TRUE(SystemCommon::FileExists(a));
    EXPECT_FALSE(SystemCommon::FileExists(path(QStringLiteral("gone"))));
}

TEST_F(SystemCommonFiles, FindMaxFileLooksInTheArchiveFolder)
{
    put(QStringLiteral("chair.zip"), "zip");
    put(QStringLiteral("chair/textures/wood.jpg"), "jpg");
    put(QStringLiteral("chair/scene/chair.max"), "max");
    put(QStringLiteral("sofa.tar.zip"), "zip");
    put(QStringLiteral("sofa/s.max"), "max");
    put(QStringLiteral("table.zip"), "zip");
    put(QStringLiteral("table/readme.txt"), "txt");

    // For an archive, the folder named by the text before the first dot is searched, subfolders
    // included, for a .max file, so "sofa.tar.zip" looks in "sofa".
    EXPECT_EQ(s(SystemCommon::FindMaxFile(path(QStringLiteral("chair.zip")))),
        s(path(QStringLiteral("chair/scene/chair.max"))));
    EXPECT_EQ(
        s(SystemCommon::FindMaxFile(path(QStringLiteral("sofa.tar.zip")))), s(path(QStringLiteral("sofa/s.max"))));
    // With no .max file in the folder, or no folder at all, the archive's own path comes back.
    EXPECT_EQ(s(SystemCommon::FindMaxFile(path(QStringLiteral("table.zip")))), s(path(QStringLiteral("table.zip"))));
    EXPECT_EQ(s(SystemCommon::FindMaxFile(path(QStringLiteral("lamp.zip")))), s(path(QStringLiteral("lamp.zip"))));
}

TEST(SystemCommon, SmallTextHelpers)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        { "C:/models/a.max", "/models/a.max" },
        { "/models/a.max", "/models/a.max" },
        { ":x", "x" },
        { "abcde:f", "f" },
        { "abcdef:g", "abcdef:g" },
        { "", "" },
    };
    // A ':' within the first six characters drops everything through it: at index 5 in "abcde:f"
    // it is cut, while at index 6 in "abcdef:g" the text stays whole.
    for (const auto& c : cases) {
        EXPECT_EQ(s(SystemCommon::TextAfterShortPrefix(QLatin1String(c.in))), c.out) << c.in;
    }
    // The table suffix entry is empty, so the name comes back unchanged.
    EXPECT_EQ(s(SystemCommon::AppendTableSuffix(QStringLiteral("t_user"))), "t_user");
    EXPECT_FALSE(SystemCommon::IsWow64());

    char16_t wide[4] = { u'#', u'#', u'#', u'#' };
    // The four-unit buffer takes three characters and a terminator: the three UTF-8 bytes make one
    // unit, then "ab" follows, and "c" is dropped.
    SystemCommon::TextToWideBuffer("\xE4\xB8\xAD"
                                   "abc",
        wide,
        4);
    EXPECT_EQ(std::u16string(wide), u"\u4E2Dab");
}

TEST(SystemCommon, RunExePassesArgumentsAsAList)
{
    RecordingProcessLauncher launcher;
    const QStringList arguments { QStringLiteral("-f"), QStringLiteral("a b; rm -rf ~"), QStringLiteral("$(id)") };
    EXPECT_TRUE(SystemCommon::RunExe(QStringLiteral("/opt/tool/run.exe"), arguments));
    ASSERT_EQ(launcher.calls().size(), 1);
    EXPECT_EQ(launcher.calls()[0].program, QStringLiteral("/opt/tool/run.exe"));
    // The arguments arrive as the same list, with no shell quoting or splitting, so "; rm" and
    // "$(id)" stay literal text.
    EXPECT_EQ(launcher.calls()[0].arguments, arguments);

    launcher.setResult(false);
    // A failed launch is reported as false.
    EXPECT_FALSE(SystemCommon::RunExe(QStringLiteral("/opt/tool/run.exe"), {}));
}

TEST_F(SystemCommonAutoStart, SetAndRemoveAutoStart)
{
    using View = platform::RegistryStore::View;
    // The fresh store starts with no Run value.
    EXPECT_FALSE(SystemCommon::IsAutoStart());

    ASSERT_TRUE(SystemCommon::SetAutoStart());
    // The Default view gets the program path under g_appDir with backslashes for slashes, followed
    // by the /autoStart switch, and the 64-bit view is left alone.
    EXPECT_EQ(s(value(View::Default)), "\\opt\\tavrin\\Tavrin.exe /autoStart");
    EXPECT_EQ(s(value(View::Native64)), "<none>");
    EXPECT_TRUE(SystemCommon::IsAutoStart());
    // Setting also adds an autostart entry under the same name, and removing deletes it again.
    EXPECT_TRUE(m_store.autostart().hasEntry(QStringLiteral("TAVRIN")));

    EXPECT_TRUE(SystemCommon::RemoveAutoStart());
    EXPECT_EQ(s(value(View::Default)), "<none>");
    EXPECT_FALSE(SystemCommon::IsAutoStart());
    EXPECT_FALSE(m_store.autostart().hasEntry(QStringLiteral("TAVRIN")));
}

TEST_F(SystemCommonAutoStart, ValueOnlyInThe64BitView)
{
    using View = platform::RegistryStore::View;
    ASSERT_TRUE(m_store.writeValue(View::Native64,
        platform::RUN_KEY,
        QStringLiteral("TAVRIN"),
        QStringLiteral("C:\\Tavrin\\Tavrin.exe /autoStart")));
    // IsAutoStart also checks the 64-bit view, and RemoveAutoStart clears the value there.
    EXPECT_TRUE(SystemCommon::IsAutoStart());
    EXPECT_TRUE(SystemCommon::RemoveAutoStart());
    EXPECT_EQ(s(value(View::Native64)), "<none>");

    // A value naming another program does not count.
    ASSERT_TRUE(m_store.writeValue(
        View::Native64, platform::RUN_KEY, QStringLiteral("TAVRIN"), QStringLiteral("C:\\Other\\Other.exe")));
    // Only a value that names this program counts.
    EXPECT_FALSE(SystemCommon::IsAutoStart());
}

TEST_F(SystemCommonAutoStart, SettingsVariantWritesThePlainProgramPath)
{
    using View = platform::RegistryStore::View;
    ASSERT_TRUE(SystemCommon::SetAutoStartSettings());
    // Unlike SetAutoStart, the path keeps its forward slashes and has no switch.
    EXPECT_EQ(s(value(View::Default)), "/opt/tavrin/Tavrin.exe");
    EXPECT_TRUE(SystemCommon::IsAutoStart());
    EXPECT_TRUE(SystemCommon::RemoveAutoStartSettings());
    EXPECT_EQ(s(value(View::Default)), "<none>");
}

TEST_F(SystemCommonAutoStart, FailedWriteIsReported)
{
    ReadOnlyRegistry readOnly;
    // Every write now fails, so both setters report false and no value is found.
    platform::setRegistryStore(&readOnly);
    EXPECT_FALSE(SystemCommon::SetAutoStart());
    EXPECT_FALSE(SystemCommon::SetAutoStartSettings());
    EXPECT_FALSE(SystemCommon::IsAutoStart());
    // Put back before readOnly goes out of scope, so the installed store never points at a
    // destroyed object.
    platform::setRegistryStore(&m_store);
}
