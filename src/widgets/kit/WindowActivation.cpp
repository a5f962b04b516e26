/*
 * Both helpers work on the top-level window of the given widget and restore, raise and activate it
 * through one shared routine. ActivateWindow may then lower the window again.
 * ActivateWindowTopMost changes the stay-on-top flag only when it differs from the request.
 */
#include "WindowActivation.h"

#include <QWidget>

namespace {

// The restore-and-focus steps shared by both helpers.
void RestoreAndActivate(QWidget* window)
{
    // showNormal comes first, so a minimised or hidden window is visible before it is raised and
    // activated.
    window->showNormal();
    window->raise();
    window->activateWindow();
}

} // namespace

bool ActivateWindow(QWidget* widget, bool top)
{
    if (widget == nullptr) {
        return false;
    }
    QWidget* window = widget->window();
    RestoreAndActivate(window);
    if (!top) {
        // The window is lowered after activation, so it is first restored and shown, then stacked
        // under the others.
        window->lower();
    }
    // showNormal above creates the native window for a window never shown before, so false points
    // to a failed creation.
    return window->windowHandle() != nullptr;
}

bool ActivateWindowTopMost(QWidget* widget, bool topMost)
{
    if (widget == nullptr) {
        return false;
    }
    QWidget* window = widget->window();
    RestoreAndActivate(window);
    const bool isTopMost = window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    if (isTopMost != topMost) {
        // Changing a window flag re-creates the native window and hides it.
        window->setWindowFlag(Qt::WindowStaysOnTopHint, topMost);
        // The flag change leaves a new native window hidden, so show, raise and activate are
        // repeated for it.
        window->show();
        window->raise();
        window->activateWindow();
    }
    return true;
}
