#pragma once

#include <functional>
#include <mutex>

#include <json/value.h>

#include <QList>
#include <QPair>
#include <QObject>
#include <QString>
#include <QStringList>

#include "BaseChatsHandler.h"

// Shared by the chat tests.
namespace ChatTest {

constexpr int WAIT_MS = 10000;

// Points g_dataDir at the test home's data folder (the local store binds to it for the whole
// binary) and creates it.
void PrepareDataFolder();
// config.ini's chat server address (group "TV" of the settings cache).
void SetChatServer(const QString& host, const QString& port);
void SetChatServer(quint16 port);
// A print-service login as account whose chat id is chatId (the stored client id), against a
// scripted service: what Chat_DataDriver reads from Login_DataDriver.
bool LoginAs(const QString& account, const QString& chatId);
// Runs the event loop until pred holds; false after timeoutMs.
bool WaitFor(const std::function<bool()>& pred, int timeoutMs = WAIT_MS);
// Runs the event loop until pred holds, for as long as the work goes on: false only once
// progress (a count of what is done) stood still for stallMs. For much work on a busy machine,
// where the whole takes no time one can name.
bool WaitWhileProgressing(const std::function<bool()>& pred,
    const std::function<qint64()>& progress,
    int stallMs = WAIT_MS);
// A command message as the program writes it, wrapped in the envelope a push carries.
QByteArray Envelope(const Json::Value& command, const QString& from, const QString& target);
// Styled JSON text of value.
QString Styled(const Json::Value& value);
// Parses text (the test's own data) into an object; a null value when it is not JSON.
Json::Value ParseObject(const QString& text);

} // namespace ChatTest

// A chat event sink that records what the transport delivers, from the library's thread.
class RecordingChatsHandler final : public BaseChatsHandler
{
public:
    struct Push
    {
        QString route;
        QString msg;
    };

    void OnChatMsg(QString route, QString msg) override;
    void OnChatConnected() override;
    void OnChatDisconnected() override;
    void OnChatConnectError() override;
    void OnChatEntryResult(EntryResult result) override;

    QList<Push> pushes() const;
    // Commands decoded from the pushes' envelopes, with "from" and "target" added.
    QList<Json::Value> commands() const;
    // "connected", "disconnected", "connect-error", "entry-accepted", "entry-refused",
    // "entry-no-answer", in order.
    QStringList events() const;
    int count(const QString& event) const;

private:
    mutable std::mutex m_lock;
    QList<Push> m_pushes;
    QStringList m_events;
};

// Records what Chat_DataDriver hands on, on the main thread (the driver's signals arrive
// queued) or under a lock (the command handlers run on the chat thread). Registers itself as
// the handler of commands 1, 100 and 101 and clears them again when destroyed.
class DriverRecorder final : public QObject
{
public:
    DriverRecorder();
    ~DriverRecorder() override;

    QList<int> states() const { return m_states; }
    QStringList fileReady() const { return m_fileReady; }
    QStringList heartbeats() const { return m_heartbeats; }
    // (cmd, command) as handed to the registered handlers.
    QList<QPair<int, Json::Value>> handled() const;

private:
    QList<int> m_states;
    QStringList m_fileReady;
    QStringList m_heartbeats;
    mutable std::mutex m_lock;
    QList<QPair<int, Json::Value>> m_handled;
};
