#pragma once

#include "C_KZTableHead.h"

// A table header whose columns cannot be resized: its cells are disabled, so their grips
// ignore the mouse.
class C_KZTableHead_Unchange final : public C_KZTableHead
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(C_KZTableHead_Unchange)

public:
    C_KZTableHead_Unchange(int value, bool variant);

    void SetColumns(const QStringList& titles) override;
};
