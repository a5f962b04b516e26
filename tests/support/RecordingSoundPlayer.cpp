/*
 * Appends every requested file path to a mutex-guarded list and returns the result last set by
 * setResult. clear() empties the list but keeps the result, and the object is the process-wide
 * player while it exists.
 */
#include "RecordingSoundPlayer.h"

#include <mutex>

RecordingSoundPlayer::RecordingSoundPlayer()
{
    platform::setSoundPlayer(this);
}

RecordingSoundPlayer::~RecordingSoundPlayer()
{
    platform::setSoundPlayer(nullptr);
}

bool RecordingSoundPlayer::play(const QString& filePath)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_played.append(filePath);
    return m_result;
}

void RecordingSoundPlayer::setResult(bool result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_result = result;
}

QStringList RecordingSoundPlayer::played() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_played;
}

void RecordingSoundPlayer::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_played.clear();
}
