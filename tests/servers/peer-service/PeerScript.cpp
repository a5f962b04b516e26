/*
 * Holds per-key scripted answers and a buffer of received-packet records behind one mutex, shared
 * by every connection thread and the input loop. next prefers the one-time answers queued by push,
 * oldest first, then the standing answer from set, then the caller's fallback. record only buffers
 * lines; flush takes them out and writes them before its own text, so a "synced" line always
 * follows every record kept before it. toHex and fromHex are the text form of both those records
 * and scripted answers, with "-" meaning no bytes.
 */
#include "PeerScript.h"

#include <cstdio>

void PeerScript::push(const std::string& key, const Answer& answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queued[key].push_back(answer);
}

void PeerScript::set(const std::string& key, const Answer& answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_standing[key] = answer;
}

void PeerScript::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queued.clear();
    m_standing.clear();
}

Answer PeerScript::next(const std::string& key, const Answer& fallback)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto queued = m_queued.find(key);
    if (queued != m_queued.end() && !queued->second.empty()) {
        Answer answer = queued->second.front();
        // Erasing the front makes pushed answers come out in the order they were pushed.
        queued->second.erase(queued->second.begin());
        return answer;
    }
    auto standing = m_standing.find(key);
    return standing != m_standing.end() ? standing->second : fallback;
}

void PeerScript::record(const char* channel, int connection, const char* data, size_t len)
{
    std::string text = std::string("rec ") + channel + ' ' + std::to_string(connection) + ' ' + toHex(data, len);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.push_back(std::move(text));
}

void PeerScript::flush(const std::string& text)
{
    // The records are swapped out under the lock and written after it is dropped, because line
    // takes the same non-recursive mutex and would deadlock if called while it is held.
    std::vector<std::string> records;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        records.swap(m_records);
    }
    for (const std::string& record : records)
        line(record);
    line(text);
}

void PeerScript::line(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int PeerScript::newConnection()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Numbering starts at 1; the control channel records under connection 0.
    return ++m_connections;
}

void PeerScript::release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_releases;
}

int PeerScript::releases()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_releases;
}

std::string toHex(const char* data, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(len * 2 + 1);
    for (size_t i = 0; i < len; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    // An empty packet becomes "-" so the record line keeps its fourth field; fromHex reads "-"
    // back as no bytes.
    return hex.empty() ? std::string("-") : hex;
}

bool fromHex(const std::string& hex, std::string& bytes)
{
    bytes.clear();
    if (hex == "-")
        return true;
    // Odd-length text is rejected before decoding, since the loop reads two digits at a time.
    if (hex.size() % 2 != 0)
        return false;
    auto value = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = value(hex[i]);
        const int low = value(hex[i + 1]);
        if (high < 0 || low < 0)
            return false;
        // Example: "1f" gives 1*16 + 15 = 31.
        bytes += static_cast<char>(high * 16 + low);
    }
    return true;
}
