/*
 * Tests how Cache_DataDriver uploads a bug log to the scripted server. The upload goes out as a
 * URL-encoded POST form with the signed-in account and the log text, and it must return within a
 * bounded time when the server never answers. SetUp points every service root at the server and
 * saves the request timeout; TearDown signs out and restores the timeout, the roots and the data
 * folder.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>

#include "Cache_DataDriver.h"
#include "Login_DataDriver.h"
#include "ProcessGlobals.h"
#include "ScriptedHttpServer.h"
#include "ServiceRoots.h"

namespace {

using Reply = ScriptedHttpServer::Reply;

class Cache_DataDriverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.start());
        m_savedDataDir = g_dataDir;
        g_dataDir = QDir::homePath() + QStringLiteral("/TavrinPrint_Data/");
        m_savedRoots = {
            ServiceRoots::WebUrl(), ServiceRoots::LoginUrl(), ServiceRoots::UserApiUrl(), ServiceRoots::RegisterApiUrl()
        };
        const std::string base = m_server.baseUrl().toStdString();
        // The login root drops the base URL's last character, so the login request must still
        // reach the server from a root without it.
        ServiceRoots::SetRoots({ base, base.substr(0, base.size() - 1), base, base });
        // The request timeout is process-wide, so it is saved here for TearDown.
        m_savedTimeout = DataDriver::RequestTimeoutMs();
    }

    void TearDown() override
    {
        Login_DataDriver::instance()->ResetUser();
        DataDriver::SetRequestTimeoutMs(m_savedTimeout);
        ServiceRoots::SetRoots(m_savedRoots);
        g_dataDir = m_savedDataDir;
    }

    ScriptedHttpServer m_server;
    QString m_savedDataDir;
    ServiceRoots::Roots m_savedRoots;
    int m_savedTimeout = 0;
};

} // namespace

TEST_F(Cache_DataDriverTest, UploadsTheAccountAndLogAsAnEncodedForm)
{
    m_server.enqueue(Reply::json(R"({"status":1,"token":"t0k","nick":"n"})"));
    // The login e-mail holds "+", "&" and "@", which the upload must percent-encode in the
    // clientIdentifie field.
    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(QStringLiteral("a+b&c@x.y"), QStringLiteral("pw")));
    m_server.enqueue(Reply::json("ok"));

    Cache_DataDriver::instance()->UploadBugLog(QStringLiteral("崩溃 a=1&b=2+3%"));

    const QList<ScriptedHttpServer::Request> requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2);
    const ScriptedHttpServer::Request& upload = requests[1];
    EXPECT_EQ(upload.method, QByteArray("POST"));
    EXPECT_EQ(upload.path, QByteArray("/soft/bug_log"));
    EXPECT_EQ(upload.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    // Though the account is signed in, the upload carries no Authorization header; the account
    // travels in the form only.
    EXPECT_TRUE(upload.header("Authorization").isEmpty());
    // The log's CJK characters travel as UTF-8 bytes, the space as %20, and "=", "&", "+" and "%"
    // as escapes, so the form keeps exactly two fields.
    EXPECT_EQ(upload.body, QByteArray("clientIdentifie=a%2Bb%26c%40x.y&log=%E5%B4%A9%E6%BA%83%20a%3D1%26b%3D2%2B3%25"));
}

TEST_F(Cache_DataDriverTest, SilentServerDoesNotHoldTheCallerForever)
{
    DataDriver::SetRequestTimeoutMs(300);
    // A stalled reply never answers. With a 300 ms timeout the call must return well within 5
    // seconds, after sending the request only once.
    m_server.enqueue(Reply::stalled());
    QElapsedTimer timer;
    timer.start();
    Cache_DataDriver::instance()->UploadBugLog(QStringLiteral("log"));
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(m_server.requests().size(), 1);
}
