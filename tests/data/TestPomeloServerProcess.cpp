// Smoke test of the test helper that runs the local pomelo chat application: it starts with
// and without the route dictionary, answers a raw TCP handshake, restarts on the same port
// (also when that port was taken for a moment), and leaves no process of its tree behind
// once it is destroyed.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include "PomeloServerProcess.h"

namespace
{
constexpr int WAIT_MS = 5000;
// Longer than a TIME_WAIT, which holds a port for 60 s.
constexpr int PORT_TAKEN_WAIT_MS = 70000;

// Sends a handshake package (type 1, 3-byte big-endian length, JSON) and returns the JSON of
// the server's handshake answer; an empty object when none came back in time.
QJsonObject handshake(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!socket.waitForConnected(WAIT_MS)) {
        return {};
    }
    const QByteArray body = R"({"sys":{"type":"smoke-test","version":"0.1.0"}})";
    QByteArray package;
    package.append(char(1));
    package.append(char((body.size() >> 16) & 0xff));
    package.append(char((body.size() >> 8) & 0xff));
    package.append(char(body.size() & 0xff));
    package.append(body);
    socket.write(package);

    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < WAIT_MS) {
        if (received.size() >= 4) {
            const int length = (quint8(received.at(1)) << 16) | (quint8(received.at(2)) << 8) | quint8(received.at(3));
            if (received.size() >= 4 + length) {
                if (received.at(0) != char(1)) {
                    return {};
                }
                return QJsonDocument::fromJson(received.mid(4, length)).object();
            }
        }
        if (!socket.waitForReadyRead(WAIT_MS) && socket.bytesAvailable() == 0) {
            break;
        }
        received.append(socket.readAll());
    }
    return {};
}

// Binds socket to 127.0.0.1:port. Another program on the machine may have taken the port as its
// own local port as soon as the server let it go (a connection of its own, or that connection's
// TIME_WAIT, up to a minute): the bind waits until the port is free again.
bool holdPort(int socket, quint16 port, int* error)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
            return true;
        }
        *error = errno;
        if (*error != EADDRINUSE || clock.elapsed() > PORT_TAKEN_WAIT_MS) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

struct DictCase
{
    bool useDict;
    const char* name;
};

void PrintTo(const DictCase& dictCase, std::ostream* out)
{
    *out << "useDict " << dictCase.name;
}

class PomeloServerProcessTest : public ::testing::TestWithParam<DictCase>
{
};
} // namespace

TEST_P(PomeloServerProcessTest, AnswersHandshakeRestartsOnSamePortAndLeavesNoProcess)
{
    const bool useDict = GetParam().useDict;
    auto server = std::make_unique<PomeloServerProcess>();
    if (!server->startOrSkip(useDict)) {
        return;
    }
    QString error;
    const quint16 port = server->port();
    ASSERT_NE(port, 0);

    const QJsonObject answer = handshake(port);
    EXPECT_EQ(answer.value(QStringLiteral("code")).toInt(), 200);
    const QJsonObject sys = answer.value(QStringLiteral("sys")).toObject();
    EXPECT_EQ(sys.value(QStringLiteral("heartbeat")).toInt(), 3);
    EXPECT_EQ(sys.value(QStringLiteral("useDict")).toBool(), useDict);
    EXPECT_EQ(sys.value(QStringLiteral("codeToRoute")).toObject().value(QStringLiteral("3")).toString(),
        useDict ? QStringLiteral("onChat") : QString());

    // start.js, the master, the connector and the chat backend
    const QList<qint64> firstTree = server->processTree();
    EXPECT_EQ(firstTree.size(), 4);

    // A restart keeps the address that clients were given.
    server->stop();
    for (qint64 pid : firstTree) {
        EXPECT_FALSE(PomeloServerProcess::isRunning(pid)) << "pid " << pid << " still runs after stop()";
    }
    // Meanwhile the port is the local port of another program's socket for a moment, as the
    // system hands it out for outgoing connections too: the start waits for it.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0) << std::strerror(errno);
    int bindError = 0;
    if (!holdPort(holder, port, &bindError)) {
        ::close(holder);
        FAIL() << "cannot hold port " << port << ": " << std::strerror(bindError);
    }
    std::thread release([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ::close(holder);
    });
    const bool restarted = server->start(useDict, &error);
    release.join();
    ASSERT_TRUE(restarted) << error.toStdString();
    EXPECT_EQ(server->port(), port);
    EXPECT_EQ(handshake(port).value(QStringLiteral("code")).toInt(), 200);

    const QList<qint64> secondTree = server->processTree();
    ASSERT_EQ(secondTree.size(), 4);
    server.reset();
    for (qint64 pid : secondTree) {
        EXPECT_FALSE(PomeloServerProcess::isRunning(pid)) << "pid " << pid << " still runs after the helper";
    }
    EXPECT_TRUE(handshake(port).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(RouteDictionary,
    PomeloServerProcessTest,
    ::testing::Values(DictCase{false, "Off"}, DictCase{true, "On"}),
    [](const ::testing::TestParamInfo<DictCase>& info) { return std::string(info.param.name); });
