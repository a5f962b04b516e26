#pragma once

/*
 * pomelo - a small client for the pomelo chat protocol over plain TCP.
 *
 * One client object talks to one server. Each initialised client runs its own network
 * thread (a libuv loop): connecting, the handshake, heartbeats, time-outs, reconnects and
 * every callback happen there. The functions below may be called from any thread unless
 * their comment says otherwise; none of them blocks on the network.
 *
 * What travels on the wire: packages "type:1 | length:3 (big-endian) | body", a JSON
 * handshake answered by an empty ack, empty heartbeats sent on a timer, and data packages
 * holding one message "flag | [id varint] | [route] | body". Message bodies are JSON only:
 * this library has no protobuf codec, and a server that declares protobuf for a route makes
 * every message on that route fail (see PC_EV_PROTO_ERROR and pc_request_with_timeout()).
 *
 * Typical use:
 *
 *     pc_lib_init(NULL, NULL);
 *     pc_client_t* client = (pc_client_t*)malloc(pc_client_size());
 *     pc_client_config_t config;
 *     pc_client_config_init(&config);            // defaults, then change what you need
 *     config.local_storage_cb = my_storage;
 *     if (pc_client_init(client, my_data, &config) != PC_RC_OK) { ... }
 *     pc_client_add_ev_handler(client, my_events, my_event_data, NULL);
 *     pc_client_connect(client, "127.0.0.1", 3010, NULL);
 *     pc_request_with_timeout(client, "connector.entryHandler.entry", "{\"rid\":3}", tag, 10, my_reply);
 *     ...
 *     pc_client_cleanup(client);                  // not from a callback
 *     free(client);
 *     pc_lib_cleanup();
 *
 * Nothing here aborts the process: every failure is a return value or an event.
 */

#include <stddef.h>

#if defined(__GNUC__)
#define PC_EXPORT __attribute__((visibility("default")))
#else
#define PC_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version text this library sends in its handshake ("sys.version"). */
#define PC_LIB_VERSION "1.0.0"

/* Largest package body accepted from the server (bytes); a larger length field is a protocol
 * error. Outgoing messages are limited by the 3-byte length field (16 MiB - 1). */
#define PC_MAX_PACKAGE_BODY (4 * 1024 * 1024)

/* ---- Result codes (return values and request/notify completions) ---- */
#define PC_RC_OK 0
#define PC_RC_ERROR -1 /* any other failure (a route that needs protobuf, no memory) */
#define PC_RC_TIMEOUT -2 /* no answer (request) or not sent (notify) within the time-out */
#define PC_RC_INVALID_JSON -3 /* the message or the handshake options are not valid JSON */
#define PC_RC_INVALID_ARG -4 /* a NULL or out-of-range argument; unsupported configuration */
#define PC_RC_INVALID_THREAD -6 /* called on the client's own network thread where that is not allowed */
#define PC_RC_INVALID_ROUTE -7 /* route empty or longer than 255 bytes */
#define PC_RC_INVALID_STATE -8 /* not possible in the client's current state (see each function) */
#define PC_RC_NOT_FOUND -9 /* no such event handler */
#define PC_RC_RESET -10 /* the connection was closed or reset before completion */

/* ---- Client states (pc_client_state) ---- */
#define PC_ST_NOT_YET_INIT 0 /* block not initialised, or cleaned up */
#define PC_ST_INITED 1 /* initialised and not connected (also after a kick, a refusal, a disconnect) */
#define PC_ST_CONNECTING 2 /* DNS, TCP connect, handshake, or waiting to reconnect */
#define PC_ST_CONNECTED 3 /* handshake done and acknowledged */
#define PC_ST_DISCONNECTING 4 /* pc_client_disconnect() accepted, not yet carried out */
#define PC_ST_UNKNOWN 5 /* a NULL client */

/* ---- Events (pc_event_cb_t ev_type) ----
 * arg1/arg2 are NUL-terminated UTF-8 texts or NULL, valid only during the callback.
 *
 * PC_EV_USER_DEFINED_PUSH      a push: arg1 the route (resolved through the dictionary),
 *                              arg2 the body as compact JSON (member order as sent)
 * PC_EV_CONNECTED              handshake acknowledged; args NULL
 * PC_EV_CONNECT_ERROR          DNS, TCP or time-out failure of one attempt; arg1 the reason;
 *                              a retry follows when allowed
 * PC_EV_CONNECT_FAILED         handshake refused or unreadable; arg1 the reason; no retry
 * PC_EV_DISCONNECT             after pc_client_disconnect(); args NULL; no retry
 * PC_EV_KICKED_BY_SERVER       kick package; arg1 the kick's "reason" text or NULL; no retry
 * PC_EV_UNEXPECTED_DISCONNECT  connection lost or heartbeat time-out; arg1 the reason; a retry
 *                              follows when allowed
 * PC_EV_PROTO_ERROR            undecodable data from the server; arg1 the reason, arg2 NULL;
 *                              the connection is closed and a retry follows when allowed
 */
#define PC_EV_USER_DEFINED_PUSH 0
#define PC_EV_CONNECTED 1
#define PC_EV_CONNECT_ERROR 2
#define PC_EV_CONNECT_FAILED 3
#define PC_EV_DISCONNECT 4
#define PC_EV_KICKED_BY_SERVER 5
#define PC_EV_UNEXPECTED_DISCONNECT 6
#define PC_EV_PROTO_ERROR 7
#define PC_EV_COUNT 8

/* Reasons given in arg1 (stable texts, for logs and tests). */
#define PC_REASON_DNS "DNS Error"
#define PC_REASON_CONNECT "Connect Error"
#define PC_REASON_CONNECT_TIMEOUT "Connect Timeout"
#define PC_REASON_HANDSHAKE "Handshake Error"
#define PC_REASON_HB_TIMEOUT "HB Timeout"
#define PC_REASON_CLOSED "Connection Closed"
#define PC_REASON_DECODE "Decode Error"
#define PC_REASON_PACKAGE "Invalid Package"
#define PC_REASON_TOO_LARGE "Package Too Large"

/* pc_client_add_ev_handler() result when the handler could not be added. */
#define PC_EV_INVALID_HANDLER_ID -1

/* Local-storage operations (pc_local_storage_cb_t op). */
#define PC_LOCAL_STORAGE_OP_READ 0
#define PC_LOCAL_STORAGE_OP_WRITE 1

/* Transports (pc_client_config_t transport_name). */
#define PC_TR_NAME_UV_TCP 0

/* Request/notify time-out meaning "wait as long as the connection lives". */
#define PC_WITHOUT_TIMEOUT -1

/* Log levels (pc_log_cb_t). */
#define PC_LOG_DEBUG 0
#define PC_LOG_INFO 1
#define PC_LOG_WARN 2
#define PC_LOG_ERROR 3

typedef struct pc_client_s pc_client_t;
typedef struct pc_request_s pc_request_t;
typedef struct pc_notify_s pc_notify_t;

/* Receives the library's log lines (no trailing newline). Message bodies are never logged. */
typedef void (*pc_log_cb_t)(int level, const char* msg);

/*
 * Event callback, run on the client's network thread. It may call every function of this
 * header except pc_client_cleanup() and pc_lib_cleanup(); the calls take effect after the
 * callback returns. Requests made from a PC_EV_CONNECTED callback go out before the requests
 * that were queued while connecting, so a login or entry request is the first the server sees.
 */
typedef void (*pc_event_cb_t)(pc_client_t* client, int ev_type, void* ex_data, const char* arg1, const char* arg2);

/* Called with a handler's ex_data when the handler is removed or the client cleaned up. */
typedef void (*pc_ex_data_destructor_t)(void* ex_data);

/*
 * Request completion, run once per accepted request on the network thread. rc is PC_RC_OK
 * with resp the server's answer as compact JSON; otherwise resp is NULL and rc is
 * PC_RC_TIMEOUT, PC_RC_RESET, PC_RC_INVALID_STATE (the client stopped before the request could
 * be sent) or PC_RC_ERROR. req and resp are valid only during the callback.
 */
typedef void (*pc_request_cb_t)(const pc_request_t* req, int rc, const char* resp);

/* Notify completion, run once per accepted notify on the network thread: PC_RC_OK when the
 * notify was written to the socket, else PC_RC_TIMEOUT, PC_RC_RESET, PC_RC_INVALID_STATE or
 * PC_RC_ERROR. notify is valid only during the callback. */
typedef void (*pc_notify_cb_t)(const pc_notify_t* notify, int rc);

/*
 * Local storage of the handshake cache (route dictionary and protobuf declarations), which
 * spares the server from sending them on every connect. Return 0 on success, -1 on failure.
 *
 * PC_LOCAL_STORAGE_OP_WRITE: store exactly *len bytes from data (compact JSON, no NUL).
 * PC_LOCAL_STORAGE_OP_READ: called twice at pc_client_init(). First with data NULL: set *len
 *   to the stored length. Then with a buffer whose capacity is *len: copy at most *len bytes
 *   and set *len to the number copied. The library treats a failure, a length of 0 or text
 *   that is not a JSON object as "no cache"; it NUL-terminates the text itself and never reads
 *   past the capacity it gave, even when the callback reports more.
 * Called on the thread of pc_client_init() for reads and on the network thread for writes.
 */
typedef int (*pc_local_storage_cb_t)(int op, char* data, size_t* len, void* ex_data);

/*
 * Client configuration. Fill it with pc_client_config_init() and change fields after.
 * Every delay below, the heartbeat interval the server announces and the time-out of each
 * request count in seconds of time_unit_ms milliseconds each.
 */
typedef struct
{
    /* Seconds for DNS + TCP connect + handshake; <= 0: no limit. Default 30. */
    int conn_timeout;
    /* Reconnect after CONNECT_ERROR, UNEXPECTED_DISCONNECT and PROTO_ERROR. Default 1. */
    int enable_reconn;
    /* Retries in a row before giving up; -1: unlimited. Default -1. */
    int reconn_max_retry;
    /* Seconds before the first retry. Default 2. */
    int reconn_delay;
    /* Cap of the delay in seconds. Default 30. */
    int reconn_delay_max;
    /* 1: the n-th retry waits reconn_delay * 2^(n-1), capped; 0: always reconn_delay.
     * Default 1. Each wait t is randomised to rand() % t + t / 2. The retry count starts
     * again after a successful handshake. */
    int reconn_exp_backoff;
    /* Must be 0: callbacks always run on the library's own thread. */
    int enable_polling;
    /* NULL: no cache. */
    pc_local_storage_cb_t local_storage_cb;
    /* Handed to local_storage_cb. */
    void* ls_ex_data;
    /* Must be PC_TR_NAME_UV_TCP. */
    int transport_name;
    /* Length of one "second" above, in milliseconds: 1000 in the program, shorter in tests.
     * 0 counts as 1000. Default 1000. */
    int time_unit_ms;
} pc_client_config_t;

/* ---- Library ---- */

/* 'pc_lib_init()' - Set the log sink (NULL: warnings and errors to stderr) and the platform
 * text sent as the handshake's "sys.type" (NULL: "linux"). Call before pc_client_init().
 * Calling it again replaces both. Returns PC_RC_OK. Not thread-safe against client use. */
PC_EXPORT int pc_lib_init(pc_log_cb_t log_cb, const char* platform);

/* 'pc_lib_cleanup()' - Forget the settings of pc_lib_init(). Call after every client has been
 * cleaned up. Returns PC_RC_OK. */
PC_EXPORT int pc_lib_cleanup(void);

/* ---- Client lifetime ---- */

/* 'pc_client_size()' - Bytes the caller allocates (malloc) for one pc_client_t. */
PC_EXPORT size_t pc_client_size(void);

/* 'pc_client_config_init()' - Fill config with the defaults listed in pc_client_config_t. */
PC_EXPORT void pc_client_config_init(pc_client_config_t* config);

/*
 * 'pc_client_init()' - Initialise the block client (pc_client_size() bytes) with ex_data and
 * a copy of config (NULL: the defaults), read the local-storage cache and start the client's
 * network thread. State becomes PC_ST_INITED.
 * time_unit_ms 0 counts as 1000.
 * Fails with PC_RC_INVALID_ARG (client NULL, polling or a transport other than TCP, negative
 * delays), PC_RC_INVALID_STATE (pc_lib_init() not called) or PC_RC_ERROR (the thread or the
 * event loop could not be started); the block is then left uninitialised. Initialise a block
 * only once until pc_client_cleanup(), and from one thread.
 */
PC_EXPORT int pc_client_init(pc_client_t* client, void* ex_data, const pc_client_config_t* config);

/*
 * 'pc_client_cleanup()' - Stop the client: close any connection without an event, complete
 * every outstanding request and notify with PC_RC_RESET (their callbacks run first, on the
 * network thread), remove the event handlers (calling their destructors), end the thread and
 * free what the library holds. The block can then be freed or initialised again.
 * Returns PC_RC_INVALID_THREAD from a callback of this client, PC_RC_INVALID_ARG for NULL,
 * PC_RC_INVALID_STATE for a block that is not initialised. Must not run at the same time as
 * another call on the same client.
 */
PC_EXPORT int pc_client_cleanup(pc_client_t* client);

/* 'pc_client_ex_data()' - The ex_data given to pc_client_init(); NULL when not initialised. */
PC_EXPORT void* pc_client_ex_data(const pc_client_t* client);

/* 'pc_client_state()' - One of PC_ST_*. It changes at once when connect/disconnect are
 * accepted, and otherwise when the network thread moves on. Only for a block that has been
 * through pc_client_init() (PC_ST_NOT_YET_INIT after pc_client_cleanup()). */
PC_EXPORT int pc_client_state(const pc_client_t* client);

/* ---- Events ---- */

/*
 * 'pc_client_add_ev_handler()' - Add an event callback with its ex_data and an optional
 * destructor for ex_data. Returns the handler's id (>= 0) or PC_EV_INVALID_HANDLER_ID.
 * Handlers run in the order added.
 */
PC_EXPORT int
pc_client_add_ev_handler(pc_client_t* client, pc_event_cb_t cb, void* ex_data, pc_ex_data_destructor_t destructor);

/* 'pc_client_rm_ev_handler()' - Remove a handler and call its destructor. Returns PC_RC_OK,
 * PC_RC_NOT_FOUND, or PC_RC_INVALID_ARG for a client that is not initialised. Called from another thread while an event
 * is being delivered, the handler may still receive that one event. */
PC_EXPORT int pc_client_rm_ev_handler(pc_client_t* client, int handler_id);

/* 'pc_client_ev_str()' - "PC_EV_CONNECTED" etc. for an event code; "PC_EV_UNKNOWN" otherwise. */
PC_EXPORT const char* pc_client_ev_str(int ev_type);

/* 'pc_client_rc_str()' - "PC_RC_OK" etc. for a result code; "PC_RC_UNKNOWN" otherwise. */
PC_EXPORT const char* pc_client_rc_str(int rc);

/* ---- Connection ---- */

/*
 * 'pc_client_connect()' - Start connecting to host:port (host name or address text; port
 * 0..65535). handshake_opts is NULL or a JSON object sent as the handshake's "user".
 * Returns at once; the outcome arrives as PC_EV_CONNECTED, PC_EV_CONNECT_ERROR (and retries)
 * or PC_EV_CONNECT_FAILED. Accepted in PC_ST_INITED and PC_ST_DISCONNECTING (it then runs
 * after the disconnect); PC_RC_INVALID_STATE while connecting or connected, PC_RC_INVALID_ARG
 * for a NULL host or a bad port, PC_RC_INVALID_JSON for bad options.
 */
PC_EXPORT int pc_client_connect(pc_client_t* client, const char* host, int port, const char* handshake_opts);

/*
 * 'pc_client_disconnect()' - Close the connection or stop the reconnect attempts. Outstanding
 * requests complete with PC_RC_RESET, then PC_EV_DISCONNECT fires; no reconnect follows.
 * Returns PC_RC_INVALID_STATE unless the client is connecting or connected.
 */
PC_EXPORT int pc_client_disconnect(pc_client_t* client);

/* ---- Requests and notifies ---- */

/*
 * 'pc_request_with_timeout()' - Send a request on route with the JSON text msg (re-written
 * compactly) and wait timeout seconds (PC_WITHOUT_TIMEOUT or <= 0: no limit) for the answer.
 * While connecting, the request is queued and sent after the handshake ack. cb (may be NULL)
 * runs exactly once when PC_RC_OK is returned, never otherwise.
 * Returns PC_RC_INVALID_STATE when the client is neither connecting nor connected (the request
 * is dropped), PC_RC_INVALID_ROUTE, PC_RC_INVALID_JSON, PC_RC_INVALID_ARG (NULL client, route
 * or msg; too large). A route the server declared for protobuf completes with PC_RC_ERROR.
 * Time-outs are checked once a second, so one fires up to a second late.
 */
PC_EXPORT int pc_request_with_timeout(pc_client_t* client,
    const char* route,
    const char* msg,
    void* ex_data,
    int timeout,
    pc_request_cb_t cb);

/* 'pc_notify_with_timeout()' - Like pc_request_with_timeout() for a notify (no answer): cb
 * runs once the notify is written (PC_RC_OK) or has failed. */
PC_EXPORT int pc_notify_with_timeout(pc_client_t* client,
    const char* route,
    const char* msg,
    void* ex_data,
    int timeout,
    pc_notify_cb_t cb);

/* Accessors for the request/notify handed to a completion callback. route and msg are the
 * texts as sent (msg compact); timeout is the value given. */
PC_EXPORT pc_client_t* pc_request_client(const pc_request_t* req);
PC_EXPORT const char* pc_request_route(const pc_request_t* req);
PC_EXPORT const char* pc_request_msg(const pc_request_t* req);
PC_EXPORT int pc_request_timeout(const pc_request_t* req);
PC_EXPORT void* pc_request_ex_data(const pc_request_t* req);

PC_EXPORT pc_client_t* pc_notify_client(const pc_notify_t* notify);
PC_EXPORT const char* pc_notify_route(const pc_notify_t* notify);
PC_EXPORT const char* pc_notify_msg(const pc_notify_t* notify);
PC_EXPORT int pc_notify_timeout(const pc_notify_t* notify);
PC_EXPORT void* pc_notify_ex_data(const pc_notify_t* notify);

#ifdef __cplusplus
}
#endif
