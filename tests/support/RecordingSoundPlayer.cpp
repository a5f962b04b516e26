#include "RecordingSoundPlayer.h"

#include <QMutexLocker>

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
    QMutexLocker lock(&m_mutex);
    m_played.append(filePath);
    return m_result;
}

void RecordingSoundPlayer::setResult(bool result)
{
    QMutexLocker lock(&m_mutex);
    m_result = result;
}

QStringList RecordingSoundPlayer::played() const
{
    QMutexLocker lock(&m_mutex);
    return m_played;
}

void RecordingSoundPlayer::clear()
{
    QMutexLocker lock(&m_mutex);
    m_played.clear();
}
