#pragma once

#include <QRect>

#include <atomic>

#include "ScreenArea.h"

// A ScreenArea with a chosen rectangle that counts how often it is asked. It installs
// itself as the process-wide screen area for its lifetime.
class FakeScreenArea final : public platform::ScreenArea
{
public:
    explicit FakeScreenArea(const QRect& available);
    ~FakeScreenArea() override;
    Q_DISABLE_COPY_MOVE(FakeScreenArea)

    QRect availableGeometry() const override;

    void setAvailableGeometry(const QRect& available);
    int queries() const;

private:
    QRect m_available;
    mutable std::atomic<int> m_queries{0};
};
