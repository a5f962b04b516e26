#pragma once

class QWidget;

// How widgets of the kit register with the UI hub, which lives in a higher layer that
// the kit cannot include: the hub installs a function here when it is created (before any
// window exists), and widgets that register themselves by UI code (the loading overlay)
// call UiRegistrationHook::registerUi from their constructors. Without a hook (widget
// tests, a widget built before the hub) registering does nothing.
class UiRegistrationHook final
{
public:
    using Function = void (*)(QWidget* widget, int uiCode);

    UiRegistrationHook() = delete;

    // GUI thread, at start-up. nullptr removes the hook.
    static void set(Function function);
    static void registerUi(QWidget* widget, int uiCode);
};
