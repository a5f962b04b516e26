#include "SoundPlayer.h"

#include <QFileInfo>
#include <QSound>
#include <QString>

#include "Overridable.h"

namespace platform {

namespace {

class QtSoundPlayer final : public SoundPlayer
{
public:
    bool play(const QString& filePath) override
    {
        // QSound reports nothing about a missing file, so check it here.
        const QFileInfo file(filePath);
        if (!file.isFile() || !file.isReadable()) {
            return false;
        }
        QSound::play(filePath);
        return true;
    }
};

} // namespace

SoundPlayer& soundPlayer()
{
    return Overridable<SoundPlayer, QtSoundPlayer>::get();
}

void setSoundPlayer(SoundPlayer* player)
{
    Overridable<SoundPlayer, QtSoundPlayer>::set(player);
}

} // namespace platform
