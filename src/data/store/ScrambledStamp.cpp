/*
 * Writes the stamp file: shifts the first count bytes of the text's UTF-8 form, puts the local
 * time and a bar in front, and replaces the file in the data folder.
 */
#include "ScrambledStamp.h"

#include <QDateTime>
#include <QFile>

#include "ProcessGlobals.h"

namespace {

constexpr int STAMP_FIRST_OFFSET = 7;
constexpr int STAMP_OTHER_OFFSET = 3;

} // namespace

bool WriteScrambledStampFile(const QString& text, int count)
{
    QByteArray bytes = text.toUtf8();
    // Clamps count to the byte length: count 10 on "abc" shifts 3 bytes, and a negative count
    // shifts none.
    const int scrambled = qBound(0, count, bytes.size());
    for (int i = 0; i < scrambled; ++i) {
        const int offset = i == 0 ? STAMP_FIRST_OFFSET : STAMP_OTHER_OFFSET;
        // Wraps modulo 256, so 0xFE plus 3 gives 0x01.
        bytes[i] = static_cast<char>((static_cast<unsigned char>(bytes[i]) + offset) & 0xFF);
    }
    const QByteArray line
        = (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QLatin1Char('|')
              + QString::fromUtf8(bytes))
              .toUtf8();

    QFile file(g_dataDir + QStringLiteral("v"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    // A write can be held in the buffer; flushing shows whether it reached the file.
    return file.write(line) == line.size() && file.flush();
}
