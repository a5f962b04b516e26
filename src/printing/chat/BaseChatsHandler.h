#pragma once

#include <QString>

// The event sink of the chat transport (ChatsClient). The transport calls it on the chat
// library's network thread, never on the caller's thread, so an implementation hands anything
// that touches objects of other threads over through queued signals.
class BaseChatsHandler
{
public:
    virtual ~BaseChatsHandler();

    // A pushed message: route and message text as the library delivers them (the message as
    // compact JSON). A protocol error of the library arrives here too, with its reason as
    // route and a null message.
    virtual void OnChatMsg(QString route, QString msg) = 0;
    // The connection (handshake included) has come up; every reconnection calls it again.
    virtual void OnChatConnected() = 0;
    // The connection ended: disconnected on request, kicked by the server or lost.
    virtual void OnChatDisconnected() = 0;
    // A connection attempt failed (address, refused handshake, time-out).
    virtual void OnChatConnectError() = 0;

    enum class EntryResult {
        Accepted,
        Refused, // an answer whose "code" is not 200, e.g. the chat id is entered elsewhere
        NoAnswer, // no answer within the entry's time-out
    };
    // The outcome of the entry request of the current connection. Nothing arrives for an
    // entry whose connection ended first. The default does nothing.
    virtual void OnChatEntryResult(EntryResult result);
};
