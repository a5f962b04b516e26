#pragma once

// The sending driver's own names, shared by the files of PrintRequestActionDataDriver.

#include <QString>

namespace Json {
class Value;
}

namespace senddriver {

// This side's own members of a request, never sent to the host: when the job was printed and
// when its host allowed it, since the epoch.
inline constexpr const char* PRINTED_AT_MEMBER = "printedAtMs";
inline constexpr const char* ALLOWED_AT_MEMBER = "allowedAtMs";

// The request as command 100 to its host: without this side's own members.
QString RequestCommandText(const Json::Value& request);

// The entry of a non-empty hash whose time (the member at) is the smallest.
template <typename Hash, typename Entry>
typename Hash::iterator oldestEntry(Hash& entries, qint64 Entry::*at)
{
    auto oldest = entries.begin();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if ((*it).*at < (*oldest).*at) {
            oldest = it;
        }
    }
    return oldest;
}

void log(const QString& text, int level = 2);

} // namespace senddriver
