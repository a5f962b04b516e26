#pragma once

#include <json/value.h>

#include <QString>

// The chat envelope of the command messages, apart from the connection, so that it can be
// exercised on its own. A command travels as Base64 of its UTF-8 JSON text in the member
// "msg" of the pushed message; the push also names the sender ("from") and the receiver
// ("target").
namespace ChatEnvelope {

// Base64 of the UTF-8 bytes. It hides nothing; peers rely on the names and the format.
QString Encode(const QString& text);
// The reverse; the empty text when text is not valid Base64.
QString Decode(const QString& text);

// A command message as the program hands it to the chat driver and its listeners: styled JSON.
QString CommandText(const Json::Value& command);

// The command inside a pushed message, with the envelope's "from" and "target" added as texts.
// False, leaving *command as it was, when msg is not a JSON envelope whose "msg" decodes to a
// JSON object. Never throws.
bool UnwrapCommand(const QString& msg, Json::Value* command);

} // namespace ChatEnvelope
