// Requests and notifies of Client: queueing while connecting, sending with the dictionary,
// the answers and pushes coming back, time-outs, completions and socket writes.
#include "Client.h"

#include "Client_p.h"
#include "JsonText.h"
#include "Message.h"

namespace pomelo {

namespace {

    // Built once and shared, for decoding when the handshake did not enable the dictionary.
    const RouteDictionary& noDictionary()
    {
        static const RouteDictionary empty;
        return empty;
    }

} // namespace

void Client::accept(Outgoing* outgoing)
{
    // Idle rejects, Stopping resets, Connected sends at once; the connecting and retry-waiting
    // phases queue the outgoing until onHandshake flushes it or an ending fails it.
    switch (m_phase) {
    case Phase::Idle:
        complete(outgoing, PC_RC_INVALID_STATE, nullptr);
        break;
    case Phase::Stopping:
        complete(outgoing, PC_RC_RESET, nullptr);
        break;
    case Phase::Connected:
        send(outgoing);
        break;
    default:
        m_queued.push_back(outgoing);
        break;
    }
}

// Takes over the outgoing: it ends in m_waiting, in a write that completes it, or completed here.
// Ids are given on sending, so a queued request gets its id only when it leaves.
void Client::send(Outgoing* outgoing)
{
    const bool isRequest = outgoing->kind == Outgoing::Kind::Request;
    if (m_useProto && m_cache.isProtoRoute(outgoing->route, false)) {
        logLine(PC_LOG_WARN, "route \"%s\" needs protobuf, which this client does not speak", outgoing->route.c_str());
        complete(outgoing, PC_RC_ERROR, nullptr);
        return;
    }
    if (isRequest) {
        // Notifies keep their id; only requests are matched against answers.
        outgoing->id = nextRequestId();
    }
    std::string message;
    std::string package;
    if (!encodeMessage(isRequest ? MessageRequest : MessageNotify,
            outgoing->id,
            outgoing->route,
            m_useDict ? &m_cache.dictionary() : nullptr,
            outgoing->msg,
            &message)
        || !encodePackage(PackageData, message, &package)) {
        complete(outgoing, PC_RC_ERROR, nullptr);
        return;
    }
    if (isRequest) {
        // A request's write carries no notify: it completes by its answer in onData, its deadline
        // in checkTimeouts or failAll at an ending.
        m_waiting[outgoing->id] = outgoing;
        write(package, nullptr);
    } else {
        // The write callback completes a notify with PC_RC_OK once written, PC_RC_RESET otherwise.
        write(package, outgoing);
    }
}

void Client::flushQueued()
{
    std::deque<Outgoing*> queued;
    // Taking the list out first leaves m_queued empty before any send, and the loop walks a list
    // nothing else changes.
    queued.swap(m_queued);
    for (Outgoing* outgoing : queued) {
        send(outgoing);
    }
}

// Run by m_checkTimer. Only outgoings with a deadline expire; an answer arriving after its request
// expired finds no id in onData and is ignored.
void Client::checkTimeouts()
{
    const SteadyClock::time_point now = SteadyClock::now();
    std::vector<Outgoing*> expired;
    for (auto it = m_queued.begin(); it != m_queued.end();) {
        if ((*it)->hasDeadline && (*it)->deadline <= now) {
            expired.push_back(*it);
            it = m_queued.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (it->second->hasDeadline && it->second->deadline <= now) {
            expired.push_back(it->second);
            it = m_waiting.erase(it);
        } else {
            ++it;
        }
    }
    // Callbacks run only after both containers are updated.
    for (Outgoing* outgoing : expired) {
        complete(outgoing, PC_RC_TIMEOUT, nullptr);
    }
}

void Client::failAll(int rc)
{
    // Sent requests fail first, in id order, then queued ones in arrival order; both containers
    // are cleared before any callback runs.
    std::vector<Outgoing*> all;
    for (const auto& entry : m_waiting) {
        all.push_back(entry.second);
    }
    all.insert(all.end(), m_queued.begin(), m_queued.end());
    m_waiting.clear();
    m_queued.clear();
    for (Outgoing* outgoing : all) {
        complete(outgoing, rc, nullptr);
    }
}

// Deletes the outgoing, so every path drops it from m_waiting or m_queued before calling this. The
// response text is passed only with PC_RC_OK; exceptions from user callbacks stop here instead of
// unwinding into libuv.
void Client::complete(Outgoing* outgoing, int rc, const char* resp)
{
    try {
        if (outgoing->kind == Outgoing::Kind::Request) {
            auto* request = static_cast<pc_request_s*>(outgoing);
            if (request->requestCb != nullptr) {
                request->requestCb(request, rc, rc == PC_RC_OK ? resp : nullptr);
            }
            delete request;
        } else {
            auto* notify = static_cast<pc_notify_s*>(outgoing);
            if (notify->notifyCb != nullptr) {
                notify->notifyCb(notify, rc);
            }
            delete notify;
        }
    } catch (...) {
        logLine(PC_LOG_ERROR, "a completion callback threw an exception; ignored");
    }
}

uint32_t Client::nextRequestId()
{
    // Id 0 belongs to notifies and pushes; after a wrap, skip ids still waiting.
    for (;;) {
        // At 0xFFFFFFFF the id is returned and the counter wraps to 0, then 1; if id 1 still
        // waits, the next call skips it.
        const uint32_t id = m_nextId++;
        if (m_nextId == 0) {
            m_nextId = 1;
        }
        if (id != 0 && m_waiting.find(id) == m_waiting.end()) {
            return id;
        }
    }
}

// Returns false when there is no connection or uv_write fails; a notify is completed with
// PC_RC_RESET in both cases.
bool Client::write(const std::string& bytes, Outgoing* notify)
{
    if (m_connection == nullptr) {
        if (notify != nullptr) {
            complete(notify, PC_RC_RESET, nullptr);
        }
        return false;
    }
    auto* request = new WriteRequest;
    // The bytes are copied into the record because libuv reads them after this returns.
    request->bytes = bytes;
    request->owner = this;
    request->connection = m_connection;
    request->notify = notify;
    request->request.data = request;
    const uv_buf_t buf = uv_buf_init(&request->bytes[0], static_cast<unsigned>(request->bytes.size()));
    const int rc = uv_write(&request->request,
        reinterpret_cast<uv_stream_t*>(&m_connection->tcp),
        &buf,
        1,
        [](uv_write_t* done, int status) {
            auto* finished = static_cast<WriteRequest*>(done->data);
            Client* self = finished->owner;
            Connection* connection = finished->connection;
            Outgoing* written = finished->notify;
            // The record is freed before the completion callback runs.
            delete finished;
            if (written != nullptr) {
                self->complete(written, status == 0 ? PC_RC_OK : PC_RC_RESET, nullptr);
            }
            // UV_ECANCELED writes and writes on closed or replaced connections come from an ending
            // already under way; only a real failure on the current connection ends it.
            if (status < 0 && status != UV_ECANCELED && !connection->closed && connection == self->m_connection) {
                logLine(
                    PC_LOG_WARN, "cannot write to %s:%d: %s", self->m_host.c_str(), self->m_port, uv_strerror(status));
                self->endConnection(
                    self->m_phase == Phase::Connected ? PC_EV_UNEXPECTED_DISCONNECT : PC_EV_CONNECT_ERROR,
                    PC_REASON_CLOSED,
                    true);
            }
        });
    if (rc != 0) {
        logLine(PC_LOG_WARN, "cannot write to %s:%d: %s", m_host.c_str(), m_port, uv_strerror(rc));
        delete request;
        if (notify != nullptr) {
            complete(notify, PC_RC_RESET, nullptr);
        }
        return false;
    }
    return true;
}

// Used for the handshake, its ack and heartbeats; a package that fails to encode is not sent.
void Client::sendPackage(int type, const std::string& body)
{
    std::string package;
    if (encodePackage(type, body, &package)) {
        write(package, nullptr);
    }
}

void Client::onData(const std::string& body)
{
    Message message;
    std::string why;
    // Messages are decoded with the handshake's dictionary when it enabled one, otherwise with an
    // empty one.
    if (!decodeMessage(body, m_useDict ? m_cache.dictionary() : noDictionary(), &message, &why)) {
        logLine(PC_LOG_WARN, "undecodable message from %s:%d: %s", m_host.c_str(), m_port, why.c_str());
        endConnection(PC_EV_PROTO_ERROR, PC_REASON_DECODE, true);
        return;
    }
    std::string text;
    if (message.type == MessageResponse) {
        const auto found = m_waiting.find(message.id);
        if (found == m_waiting.end()) {
            logLine(PC_LOG_DEBUG, "answer to unknown request %u ignored", message.id);
            return;
        }
        Outgoing* request = found->second;
        m_waiting.erase(found);
        // Answers on protobuf routes cannot be turned into JSON here; the request fails and the
        // connection ends with a retry.
        if ((m_useProto && m_cache.isProtoRoute(request->route, true)) || !minifyJson(message.body, &text)) {
            logLine(PC_LOG_WARN, "undecodable answer on \"%s\"", request->route.c_str());
            complete(request, PC_RC_ERROR, nullptr);
            endConnection(PC_EV_PROTO_ERROR, PC_REASON_DECODE, true);
            return;
        }
        complete(request, PC_RC_OK, text.c_str());
        return;
    }
    if (message.type == MessagePush) {
        // A push that cannot be turned into JSON ends the connection like a bad answer; good
        // pushes reach the handlers as route and minified JSON.
        if ((m_useProto && m_cache.isProtoRoute(message.route, true)) || !minifyJson(message.body, &text)) {
            logLine(PC_LOG_WARN, "undecodable push on \"%s\"", message.route.c_str());
            endConnection(PC_EV_PROTO_ERROR, PC_REASON_DECODE, true);
            return;
        }
        fire(PC_EV_USER_DEFINED_PUSH, message.route.c_str(), text.c_str());
        return;
    }
    // Requests and notifies from the server are not expected and end the connection as a protocol
    // error.
    logLine(PC_LOG_WARN, "message of type %d from the server", message.type);
    endConnection(PC_EV_PROTO_ERROR, PC_REASON_DECODE, true);
}

} // namespace pomelo
