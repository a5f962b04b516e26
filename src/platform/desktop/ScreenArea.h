#pragma once

class QRect;

// The part of the primary screen that windows may use (without panels and docks), in
// global coordinates. Windows are placed with this rectangle's own origin, which is not
// (0, 0) when a panel sits at the top or left or the primary screen is not the first.
namespace platform {

class ScreenArea
{
public:
    virtual ~ScreenArea() = default;

    // GUI thread only. An empty rectangle when there is no screen.
    virtual QRect availableGeometry() const = 0;
};

ScreenArea& screenArea();
void setScreenArea(ScreenArea* area); // not owned; nullptr restores the default

} // namespace platform
