#pragma once

#include <gtest/gtest.h>

#include <memory>

#include <QByteArray>
#include <QList>
#include <QString>

#include "Login_DataDriver.h"
#include "ScriptedHttpServer.h"
#include "ServiceRoots.h"
#include "SharedStore.h"

// Points the print-service root at baseUrl for its lifetime; on the way out it signs the
// account out and puts the earlier roots back, however the test ends.
class ScopedPrintServiceRoot
{
public:
    explicit ScopedPrintServiceRoot(const QString& baseUrl)
        : m_saved { ServiceRoots::WebUrl(), ServiceRoots::LoginUrl(), ServiceRoots::UserApiUrl(),
            ServiceRoots::RegisterApiUrl() }
    {
        ServiceRoots::SetRoots({ baseUrl.toStdString(), m_saved.login, m_saved.userApi, m_saved.registerApi });
    }
    ~ScopedPrintServiceRoot()
    {
        Login_DataDriver::instance()->ResetUser();
        ServiceRoots::SetRoots(m_saved);
    }
    ScopedPrintServiceRoot(const ScopedPrintServiceRoot&) = delete;
    ScopedPrintServiceRoot& operator=(const ScopedPrintServiceRoot&) = delete;

private:
    const ServiceRoots::Roots m_saved;
};

// A scripted print service behind the print-service root and a signed-in account with the
// token "tok-1", for the tests of the printer-list drivers. The login's own request is not
// counted: requests() holds only what the test itself caused.
class PrinterListDriverFixture : public ::testing::Test
{
protected:
    using Reply = ScriptedHttpServer::Reply;
    using Recorded = ScriptedHttpServer::Request;

    void SetUp() override
    {
        ASSERT_NE(sharedStore(), nullptr);
        ASSERT_TRUE(m_server.start());
        m_root = std::make_unique<ScopedPrintServiceRoot>(m_server.baseUrl());
        m_server.enqueue(Reply::json(R"({"status":1,"token":"tok-1","nick":"Me"})"));
        ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(QStringLiteral("me@example.com"), QStringLiteral("pw")));
        m_loginRequests = m_server.requests().size();
    }

    void TearDown() override { m_root.reset(); }

    QList<Recorded> requests() const { return m_server.requests().mid(m_loginRequests); }

    Recorded lastRequest() const
    {
        const QList<Recorded> all = requests();
        EXPECT_FALSE(all.isEmpty());
        return all.isEmpty() ? Recorded() : all.last();
    }

    // The e-mail, search text and printer names that must arrive intact: "+" and "&" would
    // otherwise change the form, and CJK text must travel as UTF-8.
    static QString trickyText() { return QStringLiteral("a+b&c=d@例子.com"); }
    static QByteArray trickyTextEncoded() { return QByteArrayLiteral("a%2Bb%26c%3Dd%40%E4%BE%8B%E5%AD%90.com"); }

    ScriptedHttpServer m_server;
    std::unique_ptr<ScopedPrintServiceRoot> m_root;
    int m_loginRequests = 0;
};
