/*
 * Each method holds its store's mutex for its whole body through a lock_guard, so calls on one
 * store never overlap. The text and JSON stores are separate maps of maps with separate mutexes.
 */
#include "DataCache.h"

#include <mutex>
#include <utility>

void DataCache::SetCacheValue(const QString& group, const QString& key, const QString& text)
{
    std::lock_guard<std::mutex> locker(m_textLock);
    // operator[] creates an absent group, and insert overwrites an existing key.
    m_textStore[group].insert(key, text);
}

QString DataCache::GetCacheValue(const QString& group, const QString& key) const
{
    std::lock_guard<std::mutex> locker(m_textLock);
    const auto groupIt = m_textStore.constFind(group);
    if (groupIt == m_textStore.constEnd()) {
        return QString();
    }
    // QMap::value gives an empty QString for an absent key.
    return groupIt->value(key);
}

QMap<QString, QString> DataCache::GetCacheGroup(const QString& group) const
{
    std::lock_guard<std::mutex> locker(m_textLock);
    return m_textStore.value(group);
}

void DataCache::SetJsonCache(const QString& group, const QString& key, Json::Value value)
{
    std::lock_guard<std::mutex> locker(m_jsonLock);
    // The parameter is taken by value and moved in, so an rvalue argument is not copied again.
    m_jsonStore[group].insert(key, std::move(value));
}

Json::Value DataCache::GetJsonCache(const QString& group, const QString& key) const
{
    std::lock_guard<std::mutex> locker(m_jsonLock);
    const auto groupIt = m_jsonStore.constFind(group);
    if (groupIt == m_jsonStore.constEnd()) {
        return Json::Value();
    }
    const auto keyIt = groupIt->constFind(key);
    if (keyIt == groupIt->constEnd()) {
        return Json::Value();
    }
    // Json::Value copies deeply, so the caller's value shares nothing with the store.
    return *keyIt;
}

bool DataCache::HasJsonCache(const QString& group, const QString& key) const
{
    std::lock_guard<std::mutex> locker(m_jsonLock);
    const auto groupIt = m_jsonStore.constFind(group);
    // contains is reached only when the group exists; unlike the setters, no reader here adds a
    // group.
    return groupIt != m_jsonStore.constEnd() && groupIt->contains(key);
}
