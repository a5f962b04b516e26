#pragma once

#include <mutex>

#include <QStringList>

#include "SoundPlayer.h"

// A SoundPlayer that records the files it is asked to play and answers with a set result.
// It installs itself as the process-wide player for its lifetime.
class RecordingSoundPlayer final : public platform::SoundPlayer
{
public:
    RecordingSoundPlayer();
    ~RecordingSoundPlayer() override;
    Q_DISABLE_COPY_MOVE(RecordingSoundPlayer)

    bool play(const QString& filePath) override;

    void setResult(bool result);
    QStringList played() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    bool m_result = true;
    QStringList m_played;
};
