#pragma once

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
    // exist or cannot be read; playing itself fails silently on a machine without sound.
    virtual bool play(const QString& filePath) = 0;
};

SoundPlayer& soundPlayer();
void setSoundPlayer(SoundPlayer* player); // not owned; nullptr restores the default

} // namespace platform
