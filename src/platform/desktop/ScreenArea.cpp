/*
 * The default ScreenArea asks Qt for the primary screen's available geometry on every call, so
 * changes of screens or panels show up at once.
 */
#include "ScreenArea.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>

#include "Overridable.h"

namespace platform {

namespace {

class PrimaryScreenArea final : public ScreenArea
{
public:
    QRect availableGeometry() const override
    {
        const QScreen* screen = QGuiApplication::primaryScreen();
        // A null primary screen (none attached) gives an empty QRect, as the interface promises.
        return screen ? screen->availableGeometry() : QRect();
    }
};

} // namespace

ScreenArea& screenArea()
{
    return Overridable<ScreenArea, PrimaryScreenArea>::get();
}

void setScreenArea(ScreenArea* area)
{
    Overridable<ScreenArea, PrimaryScreenArea>::set(area);
}

} // namespace platform
