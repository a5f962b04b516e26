#pragma once

class QString;

// What the UI hub asks of the action notice (UI code 403), the toast over the main window.
// The notice derives from QWidget and from this interface; the hub casts the registered
// widget. GUI thread only.
class ActionNoticeCommands
{
public:
    virtual ~ActionNoticeCommands() = default;

    // The icon shown beside the next text notice (a resource path).
    virtual void SetNoticeIcon(const QString& path) = 0;
    // A text notice; offset moves it sideways (0 or 220).
    virtual void ShowNotice(const QString& text, int offset) = 0;
    // A text notice that stays until the user closes it (a failure); offset as for ShowNotice.
    virtual void ShowLastingNotice(const QString& text, int offset) = 0;
    // Takes back a lasting notice with this text that the user has not closed yet (advice that
    // no longer stands); the next one not yet closed, if any, takes its place.
    virtual void WithdrawLastingNotice(const QString& text) = 0;
    // A picture notice in the named mode; offset as for ShowNotice.
    virtual void ShowNoticePic(const QString& mode, int offset) = 0;
};
