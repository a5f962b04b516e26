/*
 * Runs the peer-service program as a child process with its standard input and output on pipes,
 * and talks to it in lines. The child first prints "ports name=number ...", then answers commands
 * ("push", "set", "release", "reset", "sync <token>") and reports each packet it got as "rec
 * <channel> <connection> <hex>". Every scripting call ends with sync(), which reads up to the
 * matching "synced <token>" line and keeps the "rec" lines in m_records until takeRecords() hands
 * them over. start() must succeed before anything else; stop() kills and reaps the child.
 */
#include "PeerServiceProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// The three arrays share an index: the i-th port on the "ports" line lands in m_ports[i], is found
// by port() under PORT_NAMES[i], and is exported as PEERVANE_PORT_<SERVICE_PORTS[i]>. For example,
// the third port, "control", goes to PEERVANE_PORT_9014.
const char* const PORT_NAMES[5] = { "request", "picture", "control", "relay", "files" };
const char* const SERVICE_PORTS[5] = { "9013", "9015", "9014", "9016", "9017" };

// Two lowercase digits per byte, high half first, so "\x01\xff" becomes "01ff". An empty string
// becomes "-" so that the command line still has a word in that place.
std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    if (bytes.empty())
        return "-";
    std::string out;
    for (unsigned char byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// Reverses hex(): "-" gives an empty string, and each pair of digits is read in base 16. A single
// digit left over at the end is ignored.
std::string unhex(const std::string& text)
{
    std::string out;
    if (text == "-")
        return out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// The folder of the running executable, read from /proc/self/exe. If readlink fails, the result is
// empty and the program path becomes "/peer-service".
std::string binaryFolder()
{
    char path[PATH_MAX] = {};
    const ssize_t len = readlink("/proc/self/exe", path, sizeof(path) - 1);
    std::string exe(path, len > 0 ? static_cast<size_t>(len) : 0);
    return exe.substr(0, exe.rfind('/'));
}

} // namespace

PeerServiceProcess::~PeerServiceProcess()
{
    stop();
}

bool PeerServiceProcess::start(std::string* error)
{
    int toChild[2];
    int fromChild[2];
    // Both pipes are close-on-exec. The child keeps only descriptors 0 and 1, because dup2 does
    // not copy that flag to the new descriptor.
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
        *error = "pipe failed";
        return false;
    }
    const std::string program = binaryFolder() + "/peer-service";
    m_pid = fork();
    if (m_pid == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent closes the child's ends. Once the child is gone, a read on m_output then sees end
    // of file and readLine returns false at once instead of waiting for the timeout.
    close(toChild[0]);
    close(fromChild[1]);
    m_input = toChild[1];
    m_output = fromChild[0];
    if (m_pid < 0) {
        *error = "fork failed";
        return false;
    }
    std::string line;
    if (!readLine(line, 10000) || line.compare(0, 6, "ports ") != 0) {
        *error = "peer-service did not report its ports: " + line;
        stop();
        return false;
    }
    std::istringstream words(line.substr(6));
    std::string word;
    // Ports are taken by position; only the text after each '=' is read.
    for (int i = 0; i < 5 && words >> word; ++i)
        m_ports[i] = std::atoi(word.substr(word.find('=') + 1).c_str());
    setenv("PEERVANE_SERVER", "127.0.0.1", 1);
    for (int i = 0; i < 5; ++i)
        setenv((std::string("PEERVANE_PORT_") + SERVICE_PORTS[i]).c_str(), std::to_string(m_ports[i]).c_str(), 1);
    return true;
}

void PeerServiceProcess::stop()
{
    // waitpid reaps the child. Resetting every descriptor to -1 makes a second stop(), such as the
    // destructor's after a failed start, do nothing.
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    if (m_input >= 0)
        close(m_input);
    if (m_output >= 0)
        close(m_output);
    m_input = m_output = -1;
}

void PeerServiceProcess::push(const std::string& key, const std::string& bytes)
{
    // Hex text never contains '!', so the "!close" and "!silent" words cannot be mistaken for
    // bytes.
    command("push " + key + " " + hex(bytes));
    sync();
}

void PeerServiceProcess::pushClose(const std::string& key)
{
    command("push " + key + " !close");
    sync();
}

void PeerServiceProcess::set(const std::string& key, const std::string& bytes)
{
    command("set " + key + " " + hex(bytes));
    sync();
}

void PeerServiceProcess::setSilent(const std::string& key)
{
    command("set " + key + " !silent");
    sync();
}

void PeerServiceProcess::release()
{
    command("release");
    sync();
}

void PeerServiceProcess::reset()
{
    command("reset");
    sync();
}

std::vector<PeerRecord> PeerServiceProcess::takeRecords()
{
    sync();
    std::vector<PeerRecord> records;
    records.swap(m_records);
    return records;
}

void PeerServiceProcess::sync()
{
    // A fresh token each time means that a "synced" line from an earlier sync cannot end this one.
    // If no line comes for 10 s or the child closes, the loop ends with the records read so far.
    const std::string token = std::to_string(++m_syncs);
    command("sync " + token);
    std::string line;
    while (readLine(line, 10000) && line != "synced " + token) {
        std::istringstream words(line);
        std::string kind, bytes;
        PeerRecord record;
        words >> kind >> record.channel >> record.connection >> bytes;
        if (kind != "rec")
            continue;
        record.bytes = unhex(bytes);
        m_records.push_back(record);
    }
}

// 0 for a name that is not in PORT_NAMES.
int PeerServiceProcess::port(const std::string& name) const
{
    for (int i = 0; i < 5; ++i) {
        if (name == PORT_NAMES[i])
            return m_ports[i];
    }
    return 0;
}

void PeerServiceProcess::command(const std::string& line)
{
    const std::string data = line + "\n";
    size_t done = 0;
    while (done < data.size()) {
        // Writes again after a partial write and stops silently on an error.
        const ssize_t written = write(m_input, data.data() + done, data.size() - done);
        if (written <= 0)
            return;
        done += static_cast<size_t>(written);
    }
}

// m_buffer keeps bytes read past the last newline, so one read can serve several lines. The
// timeout applies to each wait, not to the whole line.
bool PeerServiceProcess::readLine(std::string& line, int timeoutMs)
{
    for (;;) {
        const size_t end = m_buffer.find('\n');
        if (end != std::string::npos) {
            line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return true;
        }
        pollfd wait { m_output, POLLIN, 0 };
        if (poll(&wait, 1, timeoutMs) != 1)
            return false;
        char chunk[65536];
        const ssize_t got = read(m_output, chunk, sizeof(chunk));
        if (got <= 0)
            return false;
        m_buffer.append(chunk, static_cast<size_t>(got));
    }
}

std::string text(const std::string& value)
{
    return value + std::string(1, '\0');
}

std::vector<PeerRecord> requests(const std::vector<PeerRecord>& records)
{
    std::vector<PeerRecord> out;
    for (const PeerRecord& record : records) {
        if (record.channel == "req")
            out.push_back(record);
    }
    return out;
}

// Reads in host byte order. Returns 0 when fewer than four bytes remain at offset.
int intAt(const std::string& bytes, size_t offset)
{
    int value = 0;
    if (offset + sizeof(value) <= bytes.size())
        std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}
