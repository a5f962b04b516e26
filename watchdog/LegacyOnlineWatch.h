#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

// The older watch loop of the watchdog: besides watching the main program it counts its
// on-line minutes into the data folder's "loadtime.kz" (OnlineTimeRecord). When the program
// has ended it either starts the sibling program "Brindle" (launch flag 1) or adds the counted
// minutes to the record, and then emits signal_close. The watchdog's own start uses
// SoftWatchStart; nothing starts this loop.
//
// The looks run from a timer on the owning thread, like SoftWatchStart's.
class LegacyOnlineWatch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LegacyOnlineWatch)

public:
    // Looks per counted minute: at the usual 5000 ms, twelve looks are a minute.
    static constexpr int LOOKS_PER_MINUTE = 12;

    // dataDir with a trailing "/"; pollMs between looks.
    LegacyOnlineWatch(const QString& dataDir, int pollMs, QObject* parent = nullptr);

    // Resets the minute count, loads the record (a new day starts it at 0 hours 0 minutes) and
    // starts the looks. False, with nothing started, when the record cannot be loaded.
    bool startLegacy(const QString& exeName);
    int onlineMinutes() const { return m_onlineMinutes; }

signals:
    void signal_close();

private:
    // One look; the last one, after the program has ended, settles the record.
    void watchLoopLegacy();

    QString m_dataDir;
    QString m_exeName;
    QTimer m_timer;
    int m_looks = 0;
    int m_onlineMinutes = 0;
};
