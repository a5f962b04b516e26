#pragma once

#include <cstring>

#include <QByteArray>
#include <QString>

// What GhostscriptRun's files share.
namespace backend {

// The drawing program's own lines in the messages start with the run's marker, followed by one
// of these: PAGE_WORD and the page's number before it draws a page, UNDRAWN_WORD when that page's
// drawing stopped on an error.
inline constexpr char PAGE_WORD[] = " page ";
inline constexpr char UNDRAWN_WORD[] = " undrawn";

// The system's words for an error number.
inline QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace backend
