#pragma once

// The sending driver's own names, shared by the files of PrintRequestActionDataDriver.

#include <QString>

namespace senddriver {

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
