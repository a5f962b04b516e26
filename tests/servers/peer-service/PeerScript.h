#pragma once

// The fake peer service's script and record: scripted answers per key and the event lines
// the tests read on standard output.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// One scripted answer: bytes to send, closing the connection without an answer, or keeping it
// open without an answer (silent) until the client closes it or the test releases it.
struct Answer
{
    bool close = false;
    bool silent = false;
    std::string bytes;
};

class PeerScript
{
public:
    // Queues a one-time answer for key, used before the key's standing answer.
    void push(const std::string& key, const Answer& answer);
    // Sets the standing answer for key.
    void set(const std::string& key, const Answer& answer);
    // Forgets every queued and standing answer.
    void reset();
    // The next answer for key: a queued one, the standing one, or fallback.
    Answer next(const std::string& key, const Answer& fallback);

    // Keeps "rec <channel> <connection> <hex>" for one received packet until the next flush,
    // so that a test that does not read standard output for a while never blocks the service.
    void record(const char* channel, int connection, const char* data, size_t len);
    // Writes the kept records, then text.
    void flush(const std::string& text);
    // Writes one line to standard output, whole.
    void line(const std::string& text);

    int newConnection();

    // Ends every silent hold now open; holds that start later are not affected.
    void release();
    // Counts the releases, so that a hold sees one that came after it started.
    int releases();

private:
    std::mutex m_mutex;
    std::map<std::string, std::vector<Answer>> m_queued;
    std::map<std::string, Answer> m_standing;
    std::vector<std::string> m_records;
    int m_connections = 0;
    int m_releases = 0;
};

std::string toHex(const char* data, size_t len);
bool fromHex(const std::string& hex, std::string& bytes);
