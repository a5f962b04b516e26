#include <gtest/gtest.h>

#include <string>

#include <QByteArray>
#include <QList>
#include <QString>

#include "BackendLog.h"

namespace {

// The lines message() wrote for the text.
QList<QByteArray> messageLines(const char* level, const QString& text)
{
    testing::internal::CaptureStderr();
    backend::message(level, text);
    const QByteArray written = QByteArray::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_TRUE(written.endsWith('\n')) << written.constData();
    return written.left(written.size() - 1).split('\n');
}

} // namespace

// The scheduler takes an ERROR, WARNING or INFO line as the job's state message and keeps at most
// 1023 bytes of it: whatever a document or Ghostscript wrote, each line is plain UTF-8 text that
// fits, cut after a whole character, and the rest follows on DEBUG lines.
TEST(BackendLog, TheSchedulerGetsPlainTextThatFitsItsMessage)
{
    const QString steering = QStringLiteral("Failed to open file /x\x1b]0;title\x07\r\nINFO: forged ") + QChar(0x202e)
        + QStringLiteral("fdp.exe") + QChar(0) + QStringLiteral("end");
    const QString plain = QStringLiteral("Failed to open file /x]0;title  INFO: forged fdp.exeend");
    const QString longText = QStringLiteral("x") + QString(1500, QChar(0x62a5)); // 4501 bytes
    const struct
    {
        const char* level;
        QString text;
        QString shown; // the lines' texts together
        int lines;
    } cases[] = {
        { "ERROR", steering, plain, 1 },
        { "INFO", QString(), QString(), 1 },
        { "WARNING", longText, longText, 5 },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.level);
        const QList<QByteArray> lines = messageLines(test.level, test.text);
        ASSERT_EQ(lines.size(), test.lines);
        QString shown;
        for (int index = 0; index < lines.size(); ++index) {
            const QByteArray prefix = (index == 0 ? QByteArray(test.level) : QByteArray("DEBUG")) + ": ";
            ASSERT_TRUE(lines.at(index).startsWith(prefix)) << lines.at(index).constData();
            const QByteArray text = lines.at(index).mid(prefix.size());
            EXPECT_LE(text.size(), 1000);
            EXPECT_EQ(QString::fromUtf8(text).toUtf8(), text) << "not whole UTF-8";
            for (const char byte : text) {
                EXPECT_TRUE(static_cast<unsigned char>(byte) >= 0x20 && byte != 0x7f) << int(byte);
            }
            shown += QString::fromUtf8(text);
        }
        EXPECT_EQ(shown, test.shown);
    }
}
