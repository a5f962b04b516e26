/*
 * Converts a JSON tag list into TagItem values, rejecting the whole input at the first malformed
 * element.
 */
#include "TagItems.h"

#include <json/json.h>

#include "JsonReader.h"

bool ParseTagItems(const std::string& text, QList<TagItem>* out)
{
    Json::Value root;
    if (!JsonReader::Parse(text, &root) || !root.isArray()) {
        return false;
    }
    // Built in a local list and copied to *out only after every element passed, so a failure
    // midway leaves *out as it was.
    QList<TagItem> tags;
    for (Json::ArrayIndex i = 0; i < root.size(); ++i) {
        const Json::Value& element = root[i];
        if (!element.isObject()) {
            return false;
        }
        const Json::Value& id = JsonReader::Member(element, "id");
        if (!id.isNull() && !id.isInt()) {
            return false;
        }
        TagItem tag;
        tag.id = id.isNull() ? 0 : id.asInt();
        tag.name = JsonReader::Text(element, "name");
        tags.append(tag);
    }
    *out = tags;
    return true;
}
