#pragma once

#include <functional>

#include <QString>

// The desktop's notification service: a short notice (title and message) shown by the
// desktop itself, the way to reach the user on a desktop without a system tray. Behind an
// interface so tests can record the notices or answer them as a missing service would.
namespace platform {

class DesktopNotifier
{
public:
    // Whether the service took the notice; when not, a short reason for the log.
    using Done = std::function<void(bool shown, const QString& reason)>;

    // What a notice tells, each shown in a way of its own: something done, a wait (a job that
    // waits for a paused printer, for a sign-in) or a failure.
    enum class Kind { Done, Waiting, Failure };

    struct Notice
    {
        QString title;
        QString message;
        int msecs = 0;
        Kind kind = Kind::Done;
    };

    virtual ~DesktopNotifier() = default;

    // GUI thread only. Asks the service to show the notice (a failure until the user closes it, a wait until the next
    // notice of its title; msecs is a hint the service may ignore) and returns without waiting for it. The notice takes
    // the place of the notification shown last under the same title, unless that one reported a failure, so that the
    // steps of one job do not pile up while a failure stays until the user closes it. done (may be empty) is called
    // exactly once on the GUI thread, possibly before notify returns; a service that does not answer within a few
    // seconds counts as missing.
    virtual void notify(const Notice& notice, Done done) = 0;
    // GUI thread only. Takes back the notification shown last under title when it tells message
    // (a notice that no longer holds); nothing when another took its place or none was shown.
    virtual void withdraw(const QString& title, const QString& message) = 0;
};

DesktopNotifier& desktopNotifier();
void setDesktopNotifier(DesktopNotifier* notifier); // not owned; nullptr restores the default

} // namespace platform
