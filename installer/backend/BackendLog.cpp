#include "BackendLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <QByteArray>

#include "PlainText.h"

namespace backend {
namespace {

    // The most bytes of text on one line: the scheduler keeps at most 1023 bytes of a message as
    // the job's state message, and a message cut inside a character is no text it can show.
    constexpr int MAX_LINE_TEXT_BYTES = 1000;

} // namespace

// What a document, Ghostscript or the PDF library says can hold anything: the scheduler gets
// it as plain text, a line's text at most MAX_LINE_TEXT_BYTES of whole characters, and what
// does not fit follows on debug lines, for the log only.
void message(const char* level, const QString& text)
{
    QString rest = plainText(text);
    const char* prefix = level;
    do {
        const QByteArray line = leftWholeUtf8(rest, MAX_LINE_TEXT_BYTES);
        std::fprintf(stderr, "%s: %s\n", prefix, line.constData());
        rest = rest.mid(QString::fromUtf8(line).size());
        prefix = "DEBUG";
    } while (!rest.isEmpty());
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace backend
