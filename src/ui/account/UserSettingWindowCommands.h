#pragma once

// What the UI hub asks of the user-settings window before it shows it: set the ticks from the
// stored settings, so they show what is stored each time. Implemented next to QWidget; the hub
// casts the widget it created. GUI thread only.
class UserSettingWindowCommands
{
public:
    virtual ~UserSettingWindowCommands() = default;

    virtual void LoadSettingStates() = 0;
};
