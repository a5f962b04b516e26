#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "DesktopNotifier.h"

// A DesktopNotifier that records every notice and answers at once, as a working service (the
// default) or as a missing one. It installs itself as the process-wide notifier for its
// lifetime. GUI thread only, like the real one.
class RecordingDesktopNotifier final : public platform::DesktopNotifier
{
public:
    struct Notice
    {
        QString title;
        QString message;
        int msecs = 0;
        platform::DesktopNotifier::Kind kind = platform::DesktopNotifier::Kind::Done;
    };

    RecordingDesktopNotifier();
    ~RecordingDesktopNotifier() override;
    Q_DISABLE_COPY_MOVE(RecordingDesktopNotifier)

    void notify(const platform::DesktopNotifier::Notice& notice, Done done) override;
    void withdraw(const QString& title, const QString& message) override;

    void setAvailable(bool available);
    QList<Notice> notices() const;
    // The withdrawals asked for, as "<title>|<message>".
    QStringList withdrawals() const;

private:
    bool m_available = true;
    QList<Notice> m_notices;
    QStringList m_withdrawals;
};
