#pragma once

#include <memory>

class QString;

// Plays a short notice sound from a WAV file without waiting for it to end: the Linux
// counterpart of the Windows notice sounds, behind an interface so tests can record what
// would play (test machines have no audio device).
namespace platform {

class SoundPlayer
{
public:
    virtual ~SoundPlayer() = default;

    // GUI thread only (playback runs in its event loop). False when the file does not
    // exist or cannot be read. Where no sound server answers nothing plays, and the first
    // such call says so in a warning.
    virtual bool play(const QString& filePath) = 0;
};

SoundPlayer& soundPlayer();
// A new player of the kind soundPlayer() gives by default (QSound), with its own "told once".
std::unique_ptr<SoundPlayer> createSystemSoundPlayer();
void setSoundPlayer(SoundPlayer* player); // not owned; nullptr restores the default

} // namespace platform
