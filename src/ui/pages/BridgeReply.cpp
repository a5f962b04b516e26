/*
 * Builds the bridge's reply texts with jsoncpp's StyledWriter; a status reply is {"status":1} or
 * {"status":0}. LoadingBracket emits the hub's loading start when constructed and its close when
 * destroyed, so one scope brackets a slow call.
 */
#include "BridgeReply.h"

#include <json/writer.h>

#include "UiDriverManager.h"

namespace BridgeReply {

QString Styled(const Json::Value& value)
{
    return QString::fromStdString(Json::StyledWriter().write(value));
}

Json::Value StatusObject(int status)
{
    Json::Value reply(Json::objectValue);
    reply["status"] = status;
    return reply;
}

QString Status(bool ok)
{
    return Styled(StatusObject(ok ? 1 : 0));
}

LoadingBracket::LoadingBracket()
{
    emit UiDriverManager::instance()->signal_api_start_loading();
}

LoadingBracket::~LoadingBracket()
{
    emit UiDriverManager::instance()->signal_api_close_loading();
}

} // namespace BridgeReply
