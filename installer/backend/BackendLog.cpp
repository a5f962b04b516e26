#include "BackendLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace backend {

void message(const char* level, const QString& text)
{
    std::fprintf(stderr, "%s: %s\n", level, qUtf8Printable(text));
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace backend
