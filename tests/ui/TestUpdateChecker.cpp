// The update checker against a scripted print service: which published versions count as
// newer, what the updater is started with, what is trusted and what is refused, and the
// periodic download with its digest and signature checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTest>
#include <QUrl>

#include "RecordingProcessLauncher.h"
#include "ScopedDataDir.h"
#include "ScriptedHttpServer.h"

#include "DowmUrlFile.h"
#include "LogoLoad.h"

namespace {

// A package, an Ed25519 key pair's public half and that key's signature over the version line
// of 1.3.0.0 and the package ("openssl pkeyutl -sign -rawin" over
// "tavrin-update-package 1.3.0.0.0.0\n" + PACKAGE); then the same key's signatures over the
// package as version 1.2.0.0 and over the package's bytes alone.
const QByteArray PACKAGE = "PACKAGE-1.3.0.0\n";
// Upper-case hex digest of PACKAGE, as getFileMd5 reports it. Some cases lower-case it to show the
// comparison ignores case, and a wrong digest must reject the package.
const char* const PACKAGE_MD5 = "09B36EC37E61371473B052CA9B6030C4";
// Only the download tests hand this key to SetPublicKey. MakeChecker sets an empty key, so
// elsewhere no signature can be checked.
const QByteArray PUBLIC_KEY = QByteArray::fromBase64("MCowBQYDK2VwAyEArOBuFjGhPxoGK50AnRmUHJBesQHnwvuke8Ti82pMIX0=");
const char* const PACKAGE_SIGNATURE =
    "pH3n1AMTSdUFn+ZyDDLwHKKU2FLEOdOTgK6+OFxylmW02SLRnxx2enZfaWrdn1EqcuDgsNAepMjsqmwbiHeNBQ==";
const char* const OLDER_VERSION_SIGNATURE =
    "RAj6Um8IHvqTRfZAhm+vIB9LpHfO5gATpLfOYQOh24O5gPZEmXVcFLi43IpzWAAPae95cHwcAASZe65laqkCBQ==";
const char* const BYTES_ONLY_SIGNATURE =
    "HeK0uV5SLrSOtNwjxHmM+VlnlugXM4FIHbO28FwQgdM0fgY8c5LMff4YZZo9KYTrhbXHVR3PW5jQseubFM22Dw==";
// Upper bound in milliseconds for each qWaitFor, so a check that never reports fails its assertion
// instead of holding up the run.
constexpr int WAIT_MS = 10000;

// Counts the reply as authenticated, as an HTTPS reply with a good certificate would be.
class TrustingLogoLoad final : public LogoLoad
{
public:
    using LogoLoad::LogoLoad;

protected:
    // Any reply that arrived without a network error passes as authenticated here, so replies of
    // the plain-HTTP loopback server count the way HTTPS ones would. The plain LogoLoad keeps
    // treating the same replies as unauthenticated.
    bool IsAuthenticatedReply(QNetworkReply* reply) const override { return reply->error() == QNetworkReply::NoError; }
};

QByteArray Version(const QByteArray& parts)
{
    const QList<QByteArray> p = parts.split('.');
    return "{\"Major\":" + p[0] + ",\"Minor\":" + p[1] + ",\"Build\":" + p[2] + ",\"Revision\":" + p[3]
        + ",\"MajorRevision\":0,\"MinorRevision\":0}";
}

// One member of a version's files array. The signature member is written only for a non-empty sig.
// Every field goes in unescaped, which lets cases put a '#', a blank or a quote into a field.
QByteArray FileRecord(const QByteArray& path, const QByteArray& url, const QByteArray& md5, const QByteArray& sig = {})
{
    return "{\"fileRelativePath\":\"" + path + "\",\"url\":\"" + url + "\",\"MD5\":\"" + md5 + "\""
        + (sig.isEmpty() ? QByteArray() : ",\"signature\":\"" + sig + "\"") + "}";
}

// Wraps one version and its records in a standAloneVersion array with installArgs ["-q"]. Commas
// go only between records, so two records give "files":[r1,r2] and none gives "files":[].
QByteArray Published(const QByteArray& version, const QList<QByteArray>& files, const QByteArray& desc = "new")
{
    QByteArray list;
    for (const QByteArray& f : files) {
        list += (list.isEmpty() ? "" : ",") + f;
    }
    return "{\"standAloneVersion\":[{\"ver\":" + Version(version) + ",\"files\":[" + list + "],\"exterDesc\":\""
        + desc + "\",\"installArgs\":[\"-q\"]}]}";
}

class UpdateCheckerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.start());
        // The handler reads m_published and m_package when each request arrives, so a test may
        // change them between checks without touching the server. Any path not listed gets a 404
        // with a JSON body.
        m_server.setHandler([this](const ScriptedHttpServer::Request& request) {
            if (request.path == "/pub/published/") {
                return ScriptedHttpServer::Reply::json(m_published);
            }
            if (request.path == "/stall") {
                return ScriptedHttpServer::Reply::stalled();
            }
            if (request.path == "/compressed") {
                return ScriptedHttpServer::Reply::gzipBomb();
            }
            if (request.path == "/pkg" || request.path == "/.bashrc" || request.path == "/unsized") {
                ScriptedHttpServer::Reply reply;
                reply.body = m_package;
                reply.contentType = "application/octet-stream";
                if (request.path == "/unsized") {
                    // -2 makes the server send the body with no announced length, so a size limit
                    // can only act on the bytes as they arrive.
                    reply.announcedLength = -2;
                }
                return reply;
            }
            return ScriptedHttpServer::Reply::json("{}", 404);
        });
    }

    template<typename Checker = LogoLoad>
    std::unique_ptr<LogoLoad> MakeChecker(int currentVersion = 126400, bool updaterFlag = false)
    {
        auto checker = std::make_unique<Checker>(updaterFlag);
        checker->SetRequestUrl(m_server.baseUrl() + QStringLiteral("pub/published/"));
        checker->SetClientInfoSource([this, currentVersion] {
            return LogoLoad::ClientInfo{m_account, currentVersion, QStringLiteral("1.2.6.4")};
        });
        checker->SetPublicKey(QByteArray());
        checker->SetTimeouts(2000, 500);
        return checker;
    }

    // path starts with "/".
    QByteArray Url(const char* path) const { return (m_server.baseUrl() + QLatin1String(path + 1)).toUtf8(); }

    // Runs one periodic check and waits until it has been answered.
    static void RunOnePeriodicCheck(LogoLoad& checker)
    {
        checker.StartPeriodicCheck(1);
        // Waits for LastResult to leave None rather than for a signal, so any outcome, good or
        // failed, ends the wait.
        ASSERT_TRUE(QTest::qWaitFor([&] { return checker.LastResult() != LogoLoad::Result::None; }, WAIT_MS));
    }

    // The tests expect the description file and PackagePath below this directory's path.
    ScopedDataDir m_dataDir;
    ScriptedHttpServer m_server;
    // calls() shows whether, and with what, the updater was started. setResult chooses whether a
    // start reports success.
    RecordingProcessLauncher m_launcher;
    // A list without standAloneVersion until a test writes its own.
    QByteArray m_published = "{}";
    QByteArray m_package = PACKAGE;
    QString m_account = QStringLiteral("alice@example.com");
};

TEST_F(UpdateCheckerTest, StartsTheUpdaterOnlyForANewerVersionComparedPartByPart)
{
    struct Case
    {
        int current;
        QByteArray published;
        bool started;
    };
    const Case cases[] = {
        {126400, "1.2.6.4", false},  // equal is not newer
        {126400, "1.2.6.5", true},
        {126400, "1.2.5.9", false},
        {130000, "1.2.12.0", false}, // 12 in one part must not outweigh the part before it
        {126400, "1.2.10.0", true},
    };
    for (const Case& c : cases) {
        // Every case lists two file records, since a version with one record ends in NoUpdate
        // instead of a start.
        m_published = Published(c.published, {FileRecord("a", "http://h/a", "M1"), FileRecord("b", "http://h/b", "M2")});
        auto checker = MakeChecker<TrustingLogoLoad>(c.current);
        // The recorder lives in the fixture across cases, so each case counts only the calls it
        // added.
        const int before = m_launcher.calls().size();
        EXPECT_EQ(checker->CheckNow(), c.started) << c.published.constData() << " over " << c.current;
        EXPECT_EQ(m_launcher.calls().size() - before, c.started ? 1 : 0) << c.published.constData();
    }
}

TEST_F(UpdateCheckerTest, CheckNowPostsAnEncodedFormAndStartsTheUpdaterWithTheFirstVersion)
{
    // The account holds '+', '&', '=', '@' and a non-ASCII character, each of which must be
    // percent-encoded in the form body. The non-ASCII one goes out as its three UTF-8 bytes.
    m_account = QStringLiteral("a+b&c=d@例.com");
    m_published = "{\"standAloneVersion\":[{\"ver\":" + Version("1.3.0.0") + ",\"files\":["
        + FileRecord("bin/Tavrin", "http://h/p1", "m1") + "," + FileRecord("etc/x", "http://h/p2", "m2")
        + "],\"exterDesc\":\"first\"},{\"ver\":" + Version("1.2.9.0") + ",\"files\":[],\"exterDesc\":\"second\"}]}";
    auto checker = MakeChecker<TrustingLogoLoad>();

    ASSERT_TRUE(checker->CheckNow());

    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].body, "name=a%2Bb%26c%3Dd%40%E4%BE%8B.com&ver=126400");
    ASSERT_EQ(m_launcher.calls().size(), 1);
    // The updater's program name ends with the client's version text from ClientInfo, 1.2.6.4.
    EXPECT_TRUE(m_launcher.calls()[0].program.endsWith(QStringLiteral("TavrinPrint_Updater_1.2.6.4.exe")));
    // A single argument joined by '#': a leading NO, then path, url and MD5 of each record in
    // order, then the description file name v. That joining is why a '#' in any field is refused
    // with BadFields.
    EXPECT_EQ(m_launcher.calls()[0].arguments,
        QStringList{QStringLiteral("NO#bin/Tavrin#http://h/p1#m1#etc/x#http://h/p2#m2#v")});
    // The description handed over is the one of the version being installed.
    QFile description(m_dataDir.path() + QStringLiteral("v"));
    ASSERT_TRUE(description.open(QIODevice::ReadOnly));
    EXPECT_EQ(description.readAll(), "first");
    EXPECT_EQ(checker->LastResult(), LogoLoad::Result::UpdaterStarted);
}

TEST_F(UpdateCheckerTest, CheckNowStartsNothingItCannotVouchFor)
{
    struct Case
    {
        const char* name;
        bool trusted;
        QList<QByteArray> files;
        bool launcherStarts;
        LogoLoad::Result result;
    };
    const QByteArray good1 = FileRecord("a", "http://h/a", "M1");
    const QByteArray good2 = FileRecord("b", "http://h/b", "M2");
    // launcherStarts is what the recorder will report. Only the last case gets as far as starting
    // the updater, so one call is expected exactly there and none where the check refuses first.
    const Case cases[] = {
        {"plain HTTP", false, {good1, good2}, true, LogoLoad::Result::Unverifiable},
        {"one file record", true, {good1}, true, LogoLoad::Result::NoUpdate},
        {"'#' in a field", true, {FileRecord("a#YES", "http://h/a", "M1"), good2}, true, LogoLoad::Result::BadFields},
        {"blank in a field", true, {good1, FileRecord("b", "http://h/b x", "M2")}, true, LogoLoad::Result::BadFields},
        {"quote in a field", true, {good1, FileRecord("b", "http://h/b", "M2\\\"")}, true, LogoLoad::Result::BadFields},
        {"updater missing", true, {good1, good2}, false, LogoLoad::Result::UpdaterNotStarted},
    };
    for (const Case& c : cases) {
        m_published = Published("1.3.0.0", c.files);
        m_launcher.setResult(c.launcherStarts);
        // Only the plain HTTP case uses the unauthenticated checker. It must end Unverifiable and
        // emit signal_UpdateUnverifiable exactly once.
        auto checker = c.trusted ? MakeChecker<TrustingLogoLoad>() : MakeChecker();
        QSignalSpy unverifiable(checker.get(), &LogoLoad::signal_UpdateUnverifiable);
        const int before = m_launcher.calls().size();

        EXPECT_FALSE(checker->CheckNow()) << c.name;
        EXPECT_EQ(checker->LastResult(), c.result) << c.name;
        EXPECT_EQ(unverifiable.count(), c.result == LogoLoad::Result::Unverifiable ? 1 : 0) << c.name;
        EXPECT_EQ(m_launcher.calls().size() - before, c.launcherStarts ? 0 : 1) << c.name;
    }
}

TEST_F(UpdateCheckerTest, MalformedRepliesStartNothing)
{
    const QByteArray twoFiles = ",\"files\":[" + FileRecord("a", "u", "m") + "," + FileRecord("b", "u", "m") + "]";
    // Each reply fails at a different point: empty, not JSON, standAloneVersion not an array,
    // entries not objects, ver as a text, a version part that is not a number, files as an object,
    // and files holding numbers.
    const QByteArray replies[] = {
        "",
        "not json",
        "{\"standAloneVersion\":5}",
        "{\"standAloneVersion\":[7,\"x\",null]}",
        "{\"standAloneVersion\":[{\"ver\":\"1.3\"" + twoFiles + "}]}",
        "{\"standAloneVersion\":[{\"ver\":{\"Major\":\"one\",\"Minor\":3}" + twoFiles + "}]}",
        "{\"standAloneVersion\":[{\"ver\":" + Version("1.3.0.0") + ",\"files\":{\"a\":1}}]}",
        "{\"standAloneVersion\":[{\"ver\":" + Version("1.3.0.0") + ",\"files\":[1,2]}]}",
    };
    for (const QByteArray& reply : replies) {
        m_published = reply;
        auto checker = MakeChecker<TrustingLogoLoad>();
        EXPECT_FALSE(checker->CheckNow()) << reply.constData();
        // No entry is kept from a reply that fails, not even the parts read before the failure.
        EXPECT_TRUE(checker->Entries().empty()) << reply.constData();
    }
    EXPECT_TRUE(m_launcher.calls().isEmpty());
}

TEST_F(UpdateCheckerTest, LongFileRecordFieldsAreCutToTheirFields)
{
    // A 150-character path read by the unauthenticated checker: the entry is still parsed and
    // kept, and its path comes back as its first 99 characters.
    m_published = Published("1.3.0.0", {FileRecord(QByteArray(150, 'p'), "u", "m"), FileRecord("b", "u", "m")});
    auto checker = MakeChecker();
    checker->CheckNow();
    ASSERT_EQ(checker->Entries().size(), 1u);
    EXPECT_EQ(std::string(checker->Entries().front().Files()[0].path), std::string(99, 'p'));
}

TEST_F(UpdateCheckerTest, PeriodicCheckDownloadsAVerifiedPackageIntoItsOwnFolder)
{
    struct Case
    {
        const char* name;
        bool trusted;
        const char* path; // of the package's url
        QByteArray md5;
        QByteArray signature;
        QByteArray package;
        LogoLoad::Result result;
    };
    // A signature over the version line and the package is enough even over plain HTTP and without
    // an MD5. A signature over another version, or over the bytes alone, is rejected even with an
    // authenticated reply and a right digest. An MD5 alone counts only with an authenticated
    // reply, in either letter case.
    const Case cases[] = {
        {"signed", false, "/pkg", "", PACKAGE_SIGNATURE, PACKAGE, LogoLoad::Result::PackageReady},
        {"signed as an older version", true, "/pkg", PACKAGE_MD5, OLDER_VERSION_SIGNATURE, PACKAGE,
            LogoLoad::Result::PackageRejected},
        {"signed over the bytes alone", true, "/pkg", PACKAGE_MD5, BYTES_ONLY_SIGNATURE, PACKAGE,
            LogoLoad::Result::PackageRejected},
        {"server-named dot file", false, "/.bashrc", "", PACKAGE_SIGNATURE, PACKAGE, LogoLoad::Result::PackageReady},
        {"tampered, signed", false, "/pkg", PACKAGE_MD5, PACKAGE_SIGNATURE, "PACKAGE-6.6.6.6\n",
            LogoLoad::Result::PackageRejected},
        {"digest over a trusted channel, lower case", true, "/pkg", QByteArray(PACKAGE_MD5).toLower(), "", PACKAGE,
            LogoLoad::Result::PackageReady},
        {"bad digest over a trusted channel", true, "/pkg", "00000000000000000000000000000000", "", PACKAGE,
            LogoLoad::Result::PackageRejected},
        {"digest over plain HTTP only", false, "/pkg", PACKAGE_MD5, "", PACKAGE, LogoLoad::Result::Unverifiable},
        {"missing package", true, "/nothing", PACKAGE_MD5, "", PACKAGE, LogoLoad::Result::DownloadFailed},
        {"stalled download", true, "/stall", PACKAGE_MD5, "", PACKAGE, LogoLoad::Result::DownloadFailed},
    };
    for (const Case& c : cases) {
        m_package = c.package;
        m_published = Published("1.3.0.0", {FileRecord("pkg", Url(c.path), c.md5, c.signature)});
        auto checker = c.trusted ? MakeChecker<TrustingLogoLoad>() : MakeChecker();
        // Set after MakeChecker, which clears the key.
        checker->SetPublicKey(PUBLIC_KEY);
        QSignalSpy ready(checker.get(), &LogoLoad::signal_ReadyToSoftUpdate);

        RunOnePeriodicCheck(*checker);

        const bool good = c.result == LogoLoad::Result::PackageReady;
        EXPECT_EQ(checker->LastResult(), c.result) << c.name;
        EXPECT_EQ(ready.count(), good ? 1 : 0) << c.name;
        EXPECT_EQ(checker->IsReadyToUpdate(), good) << c.name;
        // The file lands under the data directory's update folder whatever the url's last part is,
        // so a package fetched from /.bashrc still ends up at PackagePath.
        EXPECT_TRUE(LogoLoad::PackagePath().startsWith(m_dataDir.path() + QStringLiteral("update/"))) << c.name;
        // Only a verified package stays on disk; a failed one is fetched again later.
        EXPECT_EQ(QFile::exists(LogoLoad::PackagePath()), good) << c.name;
        // Checking keeps going after a failed download or a rejected package. It stops once a
        // package is ready or once the reply could not be vouched for.
        EXPECT_EQ(checker->IsPeriodicCheckRunning(), !good && c.result != LogoLoad::Result::Unverifiable) << c.name;
        // Removes the file so the next case starts with nothing on disk.
        QFile::remove(LogoLoad::PackagePath());
    }
}

TEST_F(UpdateCheckerTest, NothingIsDownloadedThatCouldNotBeVerifiedOrIsTooLarge)
{
    struct Case
    {
        const char* name;
        bool trusted;
        QByteArray url;
        QByteArray md5;
        qint64 packageBytes;
        bool fetched;
        LogoLoad::Result result;
    };
    QTemporaryDir elsewhere;
    const QString local = elsewhere.filePath(QStringLiteral("local-file"));
    QFile localFile(local);
    ASSERT_TRUE(localFile.open(QIODevice::WriteOnly));
    localFile.write(PACKAGE);
    localFile.close();
    const Case cases[] = {
        {"digest over plain HTTP only", false, Url("/pkg"), PACKAGE_MD5, 16, false, LogoLoad::Result::Unverifiable},
        {"local file", true, "file://" + local.toUtf8(), PACKAGE_MD5, 16, false, LogoLoad::Result::BadFields},
        {"larger than its limit", true, Url("/pkg"), PACKAGE_MD5, 4000, true, LogoLoad::Result::DownloadFailed},
        {"larger than its limit, no length given", true, Url("/unsized"), PACKAGE_MD5, 4000, true,
            LogoLoad::Result::DownloadFailed},
        {"compressed far beyond its limit", true, Url("/compressed"), PACKAGE_MD5, 16, true,
            LogoLoad::Result::DownloadFailed},
    };
    for (const Case& c : cases) {
        // The served body is packageBytes of 'x', which never matches PACKAGE_MD5, so every
        // outcome here is decided before a digest could pass. 4000 bytes exceed the 1000-byte
        // limit set below.
        m_package = QByteArray(static_cast<int>(c.packageBytes), 'x');
        m_published = Published("1.3.0.0", {FileRecord("pkg", c.url, c.md5)});
        auto checker = c.trusted ? MakeChecker<TrustingLogoLoad>() : MakeChecker();
        checker->SetMaximumPackageSize(1000);
        const int before = m_server.requests().size();

        RunOnePeriodicCheck(*checker);

        EXPECT_EQ(checker->LastResult(), c.result) << c.name;
        // One version list; the package is asked for only when it may be fetched (Qt asks again
        // for a body without length whose connection the server closes, so it is not counted).
        const auto seen = m_server.requests().mid(before);
        const auto lists = std::count_if(
            seen.begin(), seen.end(), [](const auto& request) { return request.path == "/pub/published/"; });
        EXPECT_EQ(lists, 1) << c.name;
        // Any request besides the version list is the package download.
        EXPECT_EQ(seen.size() > lists, c.fetched) << c.name;
        EXPECT_FALSE(QFile::exists(LogoLoad::PackagePath())) << c.name;
        EXPECT_FALSE(checker->IsReadyToUpdate()) << c.name;
    }
}

TEST_F(UpdateCheckerTest, AnOversizedVersionListIsDropped)
{
    // The description alone is MAX_PUBLISHED_REPLY_BYTES long, so with the JSON around it the
    // reply exceeds the bound and the whole list is dropped.
    m_published = Published("1.3.0.0",
        {FileRecord("a", "http://h/a", "M1"), FileRecord("b", "http://h/b", "M2")},
        QByteArray(static_cast<int>(LogoLoad::MAX_PUBLISHED_REPLY_BYTES), 'd'));
    auto checker = MakeChecker<TrustingLogoLoad>();
    EXPECT_FALSE(checker->CheckNow());
    EXPECT_EQ(checker->LastResult(), LogoLoad::Result::BadReply);
    EXPECT_TRUE(m_launcher.calls().isEmpty());
}

TEST_F(UpdateCheckerTest, AVersionListFarBeyondItsBoundIsDroppedBeforeMuchOfItArrives)
{
    // 300 MiB after an opening brace, announced or sent without a length: the announcement
    // drops it at its head, the bytes once the reply holds more than the bound, and the check
    // returns at once. What the server could send until then is what the network thread read
    // before the window saw the head (tens of MiB on a loopback with every core busy), never
    // the whole body: a manager destroyed right after the drop read on to its end, for seconds.
    constexpr qint64 BODY_BYTES = 300LL * 1024 * 1024;
    // Both ways of sending are tried. With an announced length the head alone already exceeds the
    // bound; without one only the counted bytes can.
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "announced" : "no length");
        m_server.setHandler([announced](const ScriptedHttpServer::Request&) {
            ScriptedHttpServer::Reply reply = ScriptedHttpServer::Reply::json("{");
            reply.fillerBytes = BODY_BYTES;
            // 1 + BODY_BYTES counts the opening brace together with the filler.
            reply.announcedLength = announced ? 1 + BODY_BYTES : -2;
            return reply;
        });
        auto checker = MakeChecker<TrustingLogoLoad>();
        // The first timeout is raised far past the 2000 ms allowed below, so only the size bound
        // can end the check in time.
        checker->SetTimeouts(20000, 500);
        const qint64 before = m_server.fillerBytesSent();
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(checker->CheckNow());
        EXPECT_LT(clock.elapsed(), 2000);
        EXPECT_EQ(checker->LastResult(), LogoLoad::Result::BadReply);
        // Less than a third, about 100 MiB of the 300 MiB, may have left the server.
        EXPECT_LT(m_server.fillerBytesSent() - before, BODY_BYTES / 3);
    }
    EXPECT_TRUE(m_launcher.calls().isEmpty());
}

TEST_F(UpdateCheckerTest, ACompressedVersionListIsDropped)
{
    // A megabyte of gzip that inflates to a gigabyte: asked for unencoded, refused encoded.
    auto checker = MakeChecker<TrustingLogoLoad>();
    checker->SetRequestUrl(m_server.baseUrl() + QStringLiteral("compressed"));
    EXPECT_FALSE(checker->CheckNow());
    EXPECT_EQ(checker->LastResult(), LogoLoad::Result::BadReply);
    EXPECT_TRUE(m_launcher.calls().isEmpty());
    ASSERT_FALSE(m_server.requests().isEmpty());
    for (const ScriptedHttpServer::Request& request : m_server.requests()) {
        // Every request asks for identity encoding, so a compressed reply is refused rather than
        // inflated.
        EXPECT_EQ(request.header("accept-encoding"), QByteArray("identity"));
    }
}

TEST_F(UpdateCheckerTest, TheUpdaterGetsOnlyRelativePathsBelowItsFolderAndWebUrls)
{
    const QByteArray good = FileRecord("b/c.dll", "http://h/b", "M2");
    // Each record breaks one rule: climbing above the folder, an absolute or drive path, a
    // backslash share, an empty path step, or a file or ftp url.
    const QByteArray refused[] = {
        FileRecord("../../../../home/user/.bashrc", "http://h/a", "M1"),
        FileRecord("/usr/bin/evil", "http://h/a", "M1"),
        FileRecord("a/../../x", "http://h/a", "M1"),
        FileRecord("C:\\\\Windows\\\\evil.exe", "http://h/a", "M1"),
        FileRecord("\\\\server\\\\share", "http://h/a", "M1"),
        FileRecord("a//b", "http://h/a", "M1"),
        FileRecord("a", "file:///etc/passwd", "M1"),
        FileRecord("a", "file://localhost/etc/passwd", "M1"),
        FileRecord("a", "ftp://h/a", "M1"),
    };
    for (const QByteArray& record : refused) {
        // Paired with a good record, so only the bad one can produce BadFields.
        m_published = Published("1.3.0.0", {record, good});
        auto checker = MakeChecker<TrustingLogoLoad>();
        EXPECT_FALSE(checker->CheckNow()) << record.constData();
        EXPECT_EQ(checker->LastResult(), LogoLoad::Result::BadFields) << record.constData();
    }
    EXPECT_TRUE(m_launcher.calls().isEmpty());
}

TEST_F(UpdateCheckerTest, TheDownloadIsMarkedOnStandardOutput)
{
    m_published = Published("1.3.0.0", {FileRecord("pkg", Url("/pkg"), PACKAGE_MD5, PACKAGE_SIGNATURE)});
    auto checker = MakeChecker();
    checker->SetPublicKey(PUBLIC_KEY);
    QTemporaryDir capture;
    const QString outPath = capture.filePath(QStringLiteral("stdout"));
    // Flushed before the switch so earlier buffered output does not land in the capture. It is
    // flushed again before stdout goes back.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int out = ::open(outPath.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(out, 0);
    // Points stdout at the capture file; the saved descriptor restores it afterwards.
    dup2(out, STDOUT_FILENO);
    ::close(out);
    RunOnePeriodicCheck(*checker);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    ::close(saved);
    EXPECT_EQ(checker->LastResult(), LogoLoad::Result::PackageReady);
    QFile captured(outPath);
    ASSERT_TRUE(captured.open(QIODevice::ReadOnly));
    // Exactly two marker lines, ending in 0 and then 1, around the one download.
    EXPECT_EQ(captured.readAll(), "###loop.exec();0\n###loop.exec();1\n");
}

TEST_F(UpdateCheckerTest, PeriodicCheckWithoutANewerVersionKeepsTicking)
{
    m_published = Published("1.2.6.4", {FileRecord("pkg", Url("/pkg"), PACKAGE_MD5, PACKAGE_SIGNATURE)});
    auto checker = MakeChecker();
    checker->StartPeriodicCheck(1);
    // Two list requests show the check ran twice and was still ticking.
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_server.requests().size() >= 2; }, WAIT_MS));
    EXPECT_TRUE(checker->IsPeriodicCheckRunning());
    checker->StopPeriodicCheck();
    for (const auto& request : m_server.requests()) {
        EXPECT_EQ(request.path, "/pub/published/");
    }
    EXPECT_FALSE(QFile::exists(LogoLoad::PackagePath()));
}

TEST_F(UpdateCheckerTest, AStalledServerEndsTheCheck)
{
    m_server.setHandler([](const ScriptedHttpServer::Request&) { return ScriptedHttpServer::Reply::stalled(); });
    auto checker = MakeChecker<TrustingLogoLoad>();
    // Short timeouts let the stalled reply end the check quickly, as BadReply.
    checker->SetTimeouts(300, 300);
    EXPECT_FALSE(checker->CheckNow());
    EXPECT_EQ(checker->LastResult(), LogoLoad::Result::BadReply);
}

TEST(DowmUrlFileTest, DigestsAreUpperCaseAndAnUnreadableFileMatchesNothing)
{
    ScopedDataDir dir;
    const QString path = dir.path() + QStringLiteral("p");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(PACKAGE);
    file.close();

    // getFileMd5 gives upper-case hex, and CheckFileMd5 accepts the lower-case form of the same
    // digest.
    EXPECT_EQ(DowmUrlFile::getFileMd5(path), QLatin1String(PACKAGE_MD5));
    EXPECT_TRUE(DowmUrlFile::CheckFileMd5(path, QString::fromLatin1(PACKAGE_MD5).toLower()));
    EXPECT_FALSE(DowmUrlFile::CheckFileMd5(path, QString()));
    // A missing file gives an empty digest, yet an empty expected digest still matches nothing,
    // not even that.
    EXPECT_EQ(DowmUrlFile::getFileMd5(dir.path() + QStringLiteral("missing")), QString());
    EXPECT_FALSE(DowmUrlFile::CheckFileMd5(dir.path() + QStringLiteral("missing"), QString()));
}

TEST(DowmUrlFileTest, AnUnwritableTargetEndsTheDownloadAtOnce)
{
    // The target folder does not exist.
    DowmUrlFile download(QStringLiteral("/nonexistent-folder/p"), QStringLiteral("http://127.0.0.1:1/p"));
    QSignalSpy finished(&download, &DowmUrlFile::dowm_finish);
    EXPECT_FALSE(download.StartDownload());
    // The finish signal has already fired once when StartDownload returns, with no wait on the
    // network.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(download.Succeeded());
}

} // namespace
