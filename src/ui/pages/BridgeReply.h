#pragma once

#include <json/value.h>

#include <QString>

// The reply forms and the loading bracket shared by the commands of WebUI_DataBridge.
namespace BridgeReply {

// The styled form the pages parse: names in ascending order, three-blank indentation, a final
// line break. (toStyledString of this jsoncpp indents with tabs.)
QString Styled(const Json::Value& value);

// {"status": status}
Json::Value StatusObject(int status);
// The styled {"status": 1} or {"status": 0}.
QString Status(bool ok);

// Emits the hub's loading signals around the commands that show the loading overlay.
class LoadingBracket
{
public:
    LoadingBracket();
    ~LoadingBracket();
    LoadingBracket(const LoadingBracket&) = delete;
    LoadingBracket& operator=(const LoadingBracket&) = delete;
};

} // namespace BridgeReply
