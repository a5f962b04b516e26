#pragma once

#include <QString>

// The program's automatic-start values under the Run key (platform::RUN_KEY), looked up
// in both registry views through platform::registryStore(). On Linux the store turns a
// default-view Run value into a desktop autostart entry of the same name. Each step
// prints its outcome to standard output (UTF-8), one line each. Any thread.
//
// A value counts as present whenever the store holds it, whatever its length: a
// fixed-size read buffer would make a long install folder's own value look absent, so
// that the test for it fails and the removal leaves it behind.

struct RunValuePresence
{
    bool in64 = false;
    QString value64;
    bool inDefault = false;
    QString valueDefault;
};

// Reads the value in the 64-bit view and then in the default view, printing
// "64位中存在存在！" / "64位中不存在！" and then "32位中存在存在！" / "32位中不存在！".
RunValuePresence ProbeRunValue(const QString& name);

// Writes the value in the default view only. False when it was not written.
bool WriteRunValue(const QString& name, const QString& command);

// Deletes the value from the default view and then from the 64-bit view where it is
// present, printing the probe lines and "删除成功" or "删除失败" after each deletion.
// True when every deletion worked and the value is absent from both views afterwards.
bool RemoveRunValue(const QString& name);

// The command a Run value holds: install folder (g_appDir) + "Tavrin.exe" with every "/"
// turned into "\", followed by " /autoStart".
QString AutoStartCommand();
