/*
 * Records what the pomelo client reports on its own thread so that a test thread can read or await
 * it. Recorder's static callbacks copy each event or request/notify completion into a plain
 * struct, then append it through add, which takes the one mutex and wakes every waiter. Readers
 * get copies under that mutex, and the waits re-check their predicate under it until it holds or
 * the time-out passes. Storage plays the client's local-storage callback in memory, counting reads
 * and writes and staging a file that changes or misreports its size between the length query and
 * the read.
 */
#pragma once

// Recorders for what the pomelo client reports on its network thread, with waits that the
// test thread can block on (every wait has a time-out).

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pomelo/pomelo.h"

namespace pomelo_test {

using Clock = std::chrono::steady_clock;

// One event callback, copied. Null arguments become "" with the matching has flag false, so a null
// argument can be told apart from an empty string.
struct Event
{
    int type = -1;
    bool hasArg1 = false;
    std::string arg1;
    bool hasArg2 = false;
    std::string arg2;
    int state = -1; // pc_client_state() inside the callback
    Clock::time_point at;
};

struct Completion
{
    // Overwritten with the callback's rc. hasResp stays false for notifies, because onNotify never
    // sets it.
    int rc = 1;
    bool hasResp = false;
    std::string resp;
    std::string route;
    std::string msg;
    int timeout = 0;
    Clock::time_point at;
};

// Collects events and request/notify completions. Register onEvent with ex_data = this, and
// pass onRequest/onNotify with ex_data = this.
class Recorder
{
public:
    // Copies every string before taking the lock, so the library's pointers are used only during
    // the call. The state is read inside the callback, so it shows the state the client had when
    // it reported the event.
    static void onEvent(pc_client_t* client, int type, void* exData, const char* arg1, const char* arg2)
    {
        Event event;
        event.type = type;
        event.hasArg1 = arg1 != nullptr;
        event.arg1 = arg1 != nullptr ? arg1 : "";
        event.hasArg2 = arg2 != nullptr;
        event.arg2 = arg2 != nullptr ? arg2 : "";
        event.state = pc_client_state(client);
        event.at = Clock::now();
        // Capturing event by reference works because add calls the lambda before onEvent returns.
        static_cast<Recorder*>(exData)->add([&](Recorder* self) { self->m_events.push_back(event); });
    }

    // The request must have been made with a Recorder as its ex_data, because the completion is
    // routed through that pointer.
    static void onRequest(const pc_request_t* req, int rc, const char* resp)
    {
        Completion done;
        done.rc = rc;
        done.hasResp = resp != nullptr;
        done.resp = resp != nullptr ? resp : "";
        done.route = pc_request_route(req);
        done.msg = pc_request_msg(req);
        done.timeout = pc_request_timeout(req);
        done.at = Clock::now();
        static_cast<Recorder*>(pc_request_ex_data(req))->add([&](Recorder* self) {
            self->m_completions.push_back(done);
        });
    }

    static void onNotify(const pc_notify_t* notify, int rc)
    {
        Completion done;
        done.rc = rc;
        done.route = pc_notify_route(notify);
        done.msg = pc_notify_msg(notify);
        done.timeout = pc_notify_timeout(notify);
        done.at = Clock::now();
        static_cast<Recorder*>(pc_notify_ex_data(notify))->add([&](Recorder* self) {
            self->m_completions.push_back(done);
        });
    }

    // Returns a copy taken under the lock, so the caller can iterate while the network thread
    // keeps appending.
    std::vector<Event> events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

    // Filters one snapshot, so the result can already be stale when it returns.
    std::vector<Event> eventsOfType(int type) const
    {
        std::vector<Event> out;
        for (const Event& event : events()) {
            if (event.type == type) {
                out.push_back(event);
            }
        }
        return out;
    }

    int count(int type) const { return static_cast<int>(eventsOfType(type).size()); }

    std::vector<Completion> completions() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_completions;
    }

    // Counts every event of that type so far, so count 2 waits for the second one. The predicate
    // reads m_events directly because waitUntil holds the mutex while it runs. Returns false if
    // fewer than count have arrived by the time-out.
    bool waitForEvent(int type, int count = 1, int timeoutMs = 5000) const
    {
        return waitUntil(
            [&] {
                int seen = 0;
                for (const Event& event : m_events) {
                    seen += event.type == type ? 1 : 0;
                }
                return seen >= count;
            },
            timeoutMs);
    }

    // Counts request and notify completions together.
    bool waitForCompletions(size_t count, int timeoutMs = 5000) const
    {
        return waitUntil([&] { return m_completions.size() >= count; }, timeoutMs);
    }

private:
    // The change and notify_all happen under the same lock, so a waiter that is between checking
    // its predicate and sleeping cannot miss the wake-up.
    void add(const std::function<void(Recorder*)>& change)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        change(this);
        m_changed.notify_all();
    }

    // pred runs with the mutex held.
    bool waitUntil(const std::function<bool()>& pred, int timeoutMs) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // wait_for with a predicate checks it first, so it returns at once if the predicate
        // already holds. At the time-out it returns the predicate's last value.
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
    }

    // Mutable so that the const readers and waits can lock.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Event> m_events;
    std::vector<Completion> m_completions;
};

// A local storage in memory, with the ways a file can misbehave between the two reads.
struct Storage
{
    std::mutex mutex;
    bool exists = false;
    std::string data;
    int reads = 0;
    int writes = 0;
    std::optional<std::string> changeAfterLengthQuery; // the file is rewritten between the reads
    bool overReport = false; // reports the full size, not what it copied

    // A write replaces the whole file. A read comes in two calls: a null buffer asks for the
    // length, then a buffer of *len bytes is filled. With 40 bytes stored and a 40-byte buffer, 40
    // are copied. If data has meanwhile become 240 bytes, 40 are copied and *len reports 40, or
    // 240 when overReport is set.
    static int callback(int op, char* buffer, size_t* len, void* exData)
    {
        auto* self = static_cast<Storage*>(exData);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (op == PC_LOCAL_STORAGE_OP_WRITE) {
            self->data.assign(buffer, *len);
            self->exists = true;
            ++self->writes;
            return 0;
        }
        // Counted before the existence check, so a missing file costs one read and a full read
        // costs two.
        ++self->reads;
        if (!self->exists) {
            return -1;
        }
        if (buffer == nullptr) {
            *len = self->data.size();
            if (self->changeAfterLengthQuery) {
                self->data = *self->changeAfterLengthQuery;
                self->changeAfterLengthQuery.reset();
            }
            return 0;
        }
        const size_t copied = std::min(*len, self->data.size());
        std::memcpy(buffer, self->data.data(), copied);
        *len = self->overReport ? self->data.size() : copied;
        return 0;
    }
};

// Whole milliseconds, truncated, and negative when to precedes from.
inline long long msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

} // namespace pomelo_test
