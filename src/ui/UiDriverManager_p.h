#pragma once

// The UI hub's own names, shared by the files of UiDriverManager.

#include <QString>

class MainWindowCommands;
class QWidget;

namespace uihub {

constexpr int LOGOUT_MODE_KEEP_WINDOWS = 1;

void logInfo(const QString& text);
void logWarning(const QString& text);
MainWindowCommands* mainCommands(QWidget* window);

} // namespace uihub
