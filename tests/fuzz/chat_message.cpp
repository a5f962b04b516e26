// The chat message driver's way in: a pushed message (JSON envelope, the command as Base64 of
// its JSON text in "msg") unwrapped into the command that is dispatched.
//
// Input: one byte of mode, then text. Mode bit 0 clear: the text is the whole pushed message.
// Mode bit 0 set: the text is the command, put into an envelope here, so that the runs reach
// the command's JSON rather than stopping at the Base64.
//
// Checks: nothing throws; an unwrapped command is an object with text "from" and "target";
// its styled text, as the driver hands it on, reads back to the same command; a refused
// message leaves the output alone.

#include <cstddef>
#include <cstdint>
#include <string>

#include <json/json.h>

#include <QByteArray>
#include <QString>

#include "ChatEnvelope.h"
#include "FuzzSupport.h"
#include "JsonReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The chat library hands the message over as UTF-8 text.
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data) + 1, static_cast<int>(size - 1));
    QString msg = text;
    if (data[0] & 1) {
        Json::Value envelope(Json::objectValue);
        envelope["msg"] = ChatEnvelope::Encode(text).toStdString();
        envelope["from"] = "mid-peer";
        envelope["target"] = "mid-me";
        msg = QString::fromStdString(Json::FastWriter().write(envelope));
    }

    Json::Value command(7);
    if (!ChatEnvelope::UnwrapCommand(msg, &command)) {
        FUZZ_CHECK(command == Json::Value(7));
        return 0;
    }
    FUZZ_CHECK(command.isObject());
    FUZZ_CHECK(command["from"].isString() && command["target"].isString());
    if (data[0] & 1) {
        FUZZ_CHECK(command["from"] == "mid-peer" && command["target"] == "mid-me");
    }

    const std::string styled = Json::StyledWriter().write(command);
    Json::Value reread;
    FUZZ_CHECK(JsonReader::Parse(styled, &reread));
    FUZZ_CHECK(reread == command);
    (void)JsonReader::Int(command, "cmd", 0);
    return 0;
}
