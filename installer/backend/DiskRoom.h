#pragma once

#include <QString>
#include <QtGlobal>

namespace backend {

// The free room, in bytes, that the disk of folder leaves its user (the blocks an unprivileged
// writer may still take); -1 when it cannot be asked.
qint64 freeRoom(const QString& folder);

} // namespace backend
