/*
 * Stores the hub's registration function in a function-local atomic pointer. registerUi loads it
 * once per call and forwards the widget and UI code, or does nothing when no hook is installed.
 */
#include "UiRegistrationHook.h"

#include <atomic>

namespace {

std::atomic<UiRegistrationHook::Function>& hook()
{
    static std::atomic<UiRegistrationHook::Function> function{nullptr};
    return function;
}

} // namespace

void UiRegistrationHook::set(Function function)
{
    hook().store(function, std::memory_order_release);
}

void UiRegistrationHook::registerUi(QWidget* widget, int uiCode)
{
    if (Function function = hook().load(std::memory_order_acquire)) {
        function(widget, uiCode);
    }
}
