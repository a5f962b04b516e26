/*
 * Converts texts to and from Base64 of their UTF-8 bytes, and pulls the JSON command out of a
 * pushed envelope, adding the envelope's sender and receiver to it.
 */
#include "ChatEnvelope.h"

#include <utility>

#include <json/json.h>

#include <QByteArray>

#include "JsonReader.h"

namespace ChatEnvelope {

QString Encode(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

QString Decode(const QString& text)
{
    // Aborting on errors gives an empty text for malformed input instead of a partial decode; e.g.
    // Encode of "hi" is "aGk=", and Decode of that is "hi".
    const QByteArray::FromBase64Result decoded
        = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
        return QString();
    }
    return QString::fromUtf8(decoded.decoded);
}

QString CommandText(const Json::Value& command)
{
    return QString::fromStdString(Json::StyledWriter().write(command));
}

bool UnwrapCommand(const QString& msg, Json::Value* command)
{
    try {
        // Anything but an object leaves every member of the envelope absent.
        Json::Value envelope;
        if (msg.isNull() || !JsonReader::Parse(msg.toStdString(), &envelope)) {
            // The envelope is reset so a failed parse leaves no partial content to read.
            envelope = Json::Value();
        }
        const Json::Value& encoded = JsonReader::Member(envelope, "msg");
        const QString text = Decode(encoded.isString() ? JsonReader::ToText(encoded) : QString());

        Json::Value inner;
        if (text.isEmpty() || !JsonReader::Parse(text.toStdString(), &inner) || !JsonReader::IsObject(inner)) {
            return false;
        }
        // The envelope's values replace any "from" or "target" that the inner command carries.
        inner["from"] = JsonReader::Text(envelope, "from").toStdString();
        inner["target"] = JsonReader::Text(envelope, "target").toStdString();
        *command = std::move(inner);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace ChatEnvelope
