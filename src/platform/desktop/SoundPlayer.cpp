#include "SoundPlayer.h"

#include <atomic>

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSound>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "Overridable.h"

namespace platform {

namespace {

constexpr int SERVER_PROBE_MS = 200;

// Whether a PulseAudio server (or PipeWire's stand-in for one) answers: the server PULSE_SERVER
// names, else the user's own socket in the runtime folder. A server reached over the network
// ("tcp:", a host name) is taken on trust.
bool soundServerAnswers()
{
    QString socketPath;
    const QString named = qEnvironmentVariable("PULSE_SERVER").trimmed();
    if (!named.isEmpty()) {
        // A list of servers, tried in order; the first local one decides.
        const QString first = named.split(QLatin1Char(' '), Qt::SkipEmptyParts).value(0);
        if (first.startsWith(QLatin1String("unix:"))) {
            socketPath = first.mid(5);
        } else if (first.startsWith(QLatin1Char('/'))) {
            socketPath = first;
        } else {
            return true;
        }
    } else {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty()) {
            return false;
        }
        socketPath = QDir(runtime).filePath(QStringLiteral("pulse/native"));
    }
    if (!QFileInfo::exists(socketPath)) {
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    const bool answers = socket.waitForConnected(SERVER_PROBE_MS);
    socket.abort();
    return answers;
}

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
        // Without a sound server Qt's audio back end fails to connect and then tries again
        // every 30 s for the rest of the run, a warning each time: nothing plays, and the user
        // hears of it once.
        if (!soundServerAnswers()) {
            if (!m_toldNoServer.exchange(true)) {
                qWarning("No sound server (PulseAudio) answers; notice sounds stay silent.");
            }
            return true;
        }
        QSound::play(filePath);
        return true;
    }

private:
    std::atomic<bool> m_toldNoServer { false };
};

} // namespace

std::unique_ptr<SoundPlayer> createSystemSoundPlayer()
{
    return std::make_unique<QtSoundPlayer>();
}

SoundPlayer& soundPlayer()
{
    return Overridable<SoundPlayer, QtSoundPlayer>::get();
}

void setSoundPlayer(SoundPlayer* player)
{
    Overridable<SoundPlayer, QtSoundPlayer>::set(player);
}

} // namespace platform
