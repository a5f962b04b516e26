#pragma once

// The fake peer service shared by every test of this binary (started once, stopped at exit),
// expected packet bytes, and a way to make the service unreachable for a while.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "PeerServiceProcess.h"

// The shared fake service; the tests fail when it cannot start.
PeerServiceProcess& peerService();

// Signs in once so that the library knows the service's address.
void signInOnce();

// Base of the tests: signs in and forgets what the service received before the test.
class ClientCoreTest : public ::testing::Test
{
protected:
    void SetUp() override;
    PeerServiceProcess& service() { return peerService(); }
};

// Expected packet bytes: a zero-filled record with fields put at their offsets.
class Bytes
{
public:
    explicit Bytes(size_t size)
        : m_bytes(size, '\0')
    {
    }
    Bytes& text(size_t offset, const std::string& value)
    {
        m_bytes.replace(offset, value.size(), value);
        return *this;
    }
    Bytes& number(size_t offset, int32_t value)
    {
        std::memcpy(&m_bytes[offset], &value, sizeof(value));
        return *this;
    }
    const std::string& str() const { return m_bytes; }

private:
    std::string m_bytes;
};

// A request packet: head {command, flag, payload size} and the payload.
std::string requestPacket(int32_t command, const std::string& payload, int32_t flag = 1);

// While alive, the service's ports point at a UDP port where nobody answers, so every
// connection attempt fails.
class UnreachableService
{
public:
    UnreachableService();
    ~UnreachableService();

private:
    int m_silent = -1;
    std::vector<std::pair<std::string, std::string>> m_saved;
};

// A reply buffer of the library's full capacity, filled with a marker to show untouched bytes.
struct ReplyBuffer
{
    ReplyBuffer() { buffer.assign(65535, '\x7f'); }
    char* data() { return &buffer[0]; }
    std::string textValue() const { return std::string(buffer.c_str()); }
    bool untouched() const { return buffer.find_first_not_of('\x7f') == std::string::npos; }
    std::string buffer;
    int length = -7;
};

// Standard output of a call.
std::string captureStdout(const std::function<void()>& call);

// A UDT socket connected to the fake service's file server, as a caller of the download holds
// one; -1 on failure.
int connectToFileServer();
