#pragma once

#include <cstring>

#include <QByteArray>
#include <QString>

// What GhostscriptRun's files share.
namespace backend {

// What the drawing program writes to the messages, followed by the page's number, before it
// draws a page.
inline constexpr char GHOSTSCRIPT_PAGE_MARK[] = "%%DrawingPage ";

// The system's words for an error number.
inline QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace backend
