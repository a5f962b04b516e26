/*
 * Fakes the screen area, registering itself while alive and counting queries.
 */
#include "FakeScreenArea.h"

FakeScreenArea::FakeScreenArea(const QRect& available)
    : m_available(available)
{
    platform::setScreenArea(this);
}

FakeScreenArea::~FakeScreenArea()
{
    platform::setScreenArea(nullptr);
}

QRect FakeScreenArea::availableGeometry() const
{
    // The counter is atomic and mutable so a const query can count safely.
    ++m_queries;
    return m_available;
}

void FakeScreenArea::setAvailableGeometry(const QRect& available)
{
    m_available = available;
}

int FakeScreenArea::queries() const
{
    return m_queries;
}
