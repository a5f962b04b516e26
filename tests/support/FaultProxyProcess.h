#pragma once

#include <QString>
#include <QtGlobal>

class QProcess;

// Runs the fault proxy (tests/servers/fault-proxy/proxy.js) in front of a local server for
// end-to-end tests: `node proxy.js --target <port> --port 0`, which forwards every request
// to 127.0.0.1:<port> and spoils the requests its control route names (see its README).
// start() waits until the proxy reports its port; stop() (also run by the destructor) stops
// it by its process id. Standard input stays an open pipe, so a test binary that dies first
// leaves no proxy behind.
class FaultProxyProcess
{
public:
    // What the proxy does to a matching request.
    enum class Action {
        Fail, // HTTP 500 without reaching the target
        Cut, // the reply's head and half its body, then the connection closes
        Stall, // no answer (for delaySeconds, when given)
        Html500, // HTTP 500 with an HTML page, without reaching the target
        Flip, // the reply with one byte in the middle of its body inverted
        Garble, // the reply with its whole body replaced by noise of the same length
    };

    FaultProxyProcess();
    ~FaultProxyProcess();
    FaultProxyProcess(const FaultProxyProcess&) = delete;
    FaultProxyProcess& operator=(const FaultProxyProcess&) = delete;

    // Starts the proxy in front of 127.0.0.1:targetPort and waits (at most 15 s) for its
    // "listening <port>" line. False with a reason when node or the script is missing or the
    // proxy does not come up; a half-started proxy is stopped again.
    bool start(quint16 targetPort, QString* error);
    void stop();

    // The proxy's port on 127.0.0.1; 0 when it does not run.
    quint16 port() const { return m_port; }

    // The JSON body of a fault for POST /__proxy/faults: requests whose path begins with
    // prefix, the next times of them (0: every one); delaySeconds below 0 stalls for ever.
    static QByteArray faultBody(const QString& prefix, Action action, int times = 1, int delaySeconds = -1);
    // "http://127.0.0.1:<port>/__proxy/faults", the control route.
    QString controlUrl() const;

    static QString proxyScript();

private:
    QProcess* m_process = nullptr;
    quint16 m_port = 0;
};
