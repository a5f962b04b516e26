#pragma once

#include <string>

#include <QList>
#include <QString>

// A tag of the tag filters.
struct TagItem
{
    int id = 0;
    QString name;
};

// Reads a JSON array of objects {"id": integer, "name": string} into *out, in order. A
// missing "id" reads as 0 and a missing "name" as the empty text. Anything else (not JSON,
// not an array, an element that is not an object, an "id" that is not an integer) gives
// false and leaves *out unchanged. Never throws; any thread.
bool ParseTagItems(const std::string& text, QList<TagItem>* out);
