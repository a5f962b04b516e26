#include "BackendLog.h"

#include <cstdio>

namespace backend {

void message(const char* level, const QString& text)
{
    std::fprintf(stderr, "%s: %s\n", level, qUtf8Printable(text));
}

} // namespace backend
