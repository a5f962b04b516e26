#pragma once

// Starts tests/servers/peer-service (from the folder of the test binary) on loopback ports it
// chooses, points the peer layer at them through the environment, scripts its answers and
// reads what it received. Stopped by its process id.

#include <sys/types.h>

#include <string>
#include <vector>

struct PeerRecord
{
    std::string channel; // req, pic, ctl, relay, file
    int connection = 0;
    std::string bytes;
};

class PeerServiceProcess
{
public:
    PeerServiceProcess() = default;
    ~PeerServiceProcess();
    PeerServiceProcess(const PeerServiceProcess&) = delete;
    PeerServiceProcess& operator=(const PeerServiceProcess&) = delete;

    // Starts the service and sets PEERVANE_SERVER and PEERVANE_PORT_<port>. False on failure.
    bool start(std::string* error);
    void stop();

    // Scripting waits until the service has taken the answer.
    // A one-time answer for key (bytes sent as they are), or one that closes the connection.
    void push(const std::string& key, const std::string& bytes);
    void pushClose(const std::string& key);
    void set(const std::string& key, const std::string& bytes);
    // A standing silence for key: the service keeps each such connection open without answering
    // until the client closes it or release() is called.
    void setSilent(const std::string& key);
    // Closes every connection the service holds silent now.
    void release();
    // Forgets every scripted answer.
    void reset();

    // Every packet received since the last call, in the order received.
    std::vector<PeerRecord> takeRecords();

    int port(const std::string& name) const;

private:
    void command(const std::string& line);
    // Waits until the service has handled every earlier line, keeping the records it printed.
    void sync();
    bool readLine(std::string& line, int timeoutMs);

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_buffer;
    std::vector<PeerRecord> m_records;
    int m_syncs = 0;
    int m_ports[5] = {};
};

// A reply text as the service sends it: the text and its NUL.
std::string text(const std::string& value);
// Only the request packets (channel "req") of a record list.
std::vector<PeerRecord> requests(const std::vector<PeerRecord>& records);
// The int32 at offset of a packet.
int intAt(const std::string& bytes, size_t offset);
