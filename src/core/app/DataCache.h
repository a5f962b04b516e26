#pragma once

#include <mutex>

#include <json/json.h>

#include <QMap>
#include <QString>

// Mixin that gives an object two thread-safe, two-level keyed stores: texts and JSON values.
// By convention the group is the owning class's name and the key the operation that
// produced the value. Entries are only added or overwritten, never removed. Groups and keys
// compare as exact, case-sensitive texts.
//
// Every operation may be called from any thread. Each store has its own non-recursive lock,
// held for the whole operation; no operation holds both. An override must not call back into
// the cache while it holds one of the locks. Readers return copies, so callers may keep or
// change what they get without touching the store.
class DataCache
{
public:
    DataCache() = default;
    DataCache(const DataCache&) = delete;
    DataCache& operator=(const DataCache&) = delete;

    virtual void SetCacheValue(const QString& group, const QString& key, const QString& text);
    // Empty text when the group or the key is absent.
    virtual QString GetCacheValue(const QString& group, const QString& key) const;
    // Copy of the group's key-to-text map; empty when the group is absent.
    virtual QMap<QString, QString> GetCacheGroup(const QString& group) const;

    virtual void SetJsonCache(const QString& group, const QString& key, Json::Value value);
    // Deep copy of the stored value; a null value (not an empty object) when absent.
    virtual Json::Value GetJsonCache(const QString& group, const QString& key) const;
    virtual bool HasJsonCache(const QString& group, const QString& key) const;

    virtual ~DataCache() = default;

private:
    QMap<QString, QMap<QString, QString>> m_textStore;
    mutable std::mutex m_textLock;
    QMap<QString, QMap<QString, Json::Value>> m_jsonStore;
    mutable std::mutex m_jsonLock;
};
