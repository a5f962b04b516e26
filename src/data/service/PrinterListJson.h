#pragma once

#include <json/json.h>

#include <QString>

// Reads of the print service's replies shared by the printer-list drivers (Follow_DataDriver,
// PersonPrinter_DataDriver, Search_DataDriver). Every read goes through JsonReader, so a
// member of the wrong type is a failed read, never an exception. All functions are
// stateless and may be called from any thread.
namespace PrinterListJson {

// Parses the whole reply text (any JSON value). False, *out unchanged, when it is not JSON;
// the empty text of a failed request is not JSON.
bool ParseReply(const QString& reply, Json::Value* out);

// An integer (or a decimal text) read so that no fallback can pass for a value: false, *out
// unchanged, for null and for anything that does not convert.
bool ReadInt(const Json::Value& value, int* out);

// The integer "status" of a reply object. False when the reply is not an object or its
// "status" is missing or not an integer, so that no fallback can pass for a success value.
bool ReadStatus(const Json::Value& reply, int* status);

// The integer "id" of a printer object (a decimal text counts too). False when the value is
// not an object or has no usable "id".
bool ReadId(const Json::Value& printer, int* id);

// True when some element of the array has the id. A value that is not an array (nothing
// cached, or an error object) holds no id.
bool ListHasId(const Json::Value& list, int id);

// Warning line "<operation>:bad ret=<reply>" for a reply that failed its test.
void LogBadReply(const QString& operation, const QString& reply);

} // namespace PrinterListJson
