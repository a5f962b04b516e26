#pragma once

#include <functional>
#include <mutex>

#include <json/value.h>

// Where the chat message driver hands the command messages that other parts of the program
// handle: command 1 (UI action) to the UI hub, command 100 (print request) to the printer
// host's request handler and command 101 (permission answer) to the client's print request
// driver. Those parts live above the chat driver, so each registers its handler here when it
// is created; a command without a registered handler is dropped.
//
// Handlers run on the chat library's network thread and receive their own copy of the
// command (with "from" and "target"). Command 1 is handled right there and must touch no
// widget; commands 100 and 101 are expected to start their own worker. Setting and
// dispatching may happen on different threads.
class ChatCommandRoutes
{
public:
    using Handler = std::function<void(Json::Value command)>;

    // UiDriverManager::Slot_Common_Action_Msg_Handle (command 1).
    void SetUiActionHandler(Handler handler);
    // PrintServerSideRequestHandler::StartHandleRequest (command 100).
    void SetPrintRequestHandler(Handler handler);
    // PrintRequestActionDataDriver::StartHandleResponce (command 101).
    void SetPermissionAnswerHandler(Handler handler);

    // Calls the handler of cmd (1, 100 or 101) with command. False when cmd has no route or
    // no handler is registered for it.
    bool Dispatch(int cmd, const Json::Value& command) const;

private:
    mutable std::mutex m_lock; // guards the handlers; never held while one runs
    Handler m_uiAction;
    Handler m_printRequest;
    Handler m_permissionAnswer;
};
