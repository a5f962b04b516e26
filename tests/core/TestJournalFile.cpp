// The one writer and reader of the journals: a write is whole or fails and leaves what was
// there, and a read tells a missing file from a spoilt one.
#include <gtest/gtest.h>

#include <json/json.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "FileSizeLimit.h"
#include "JournalFile.h"
#include "JsonReader.h"

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(JournalFile, AWriteIsWholeOrFailsAndLeavesWhatWasThere)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("entry.json"));
    ASSERT_TRUE(JournalFile::WriteWhole(path, QByteArrayLiteral("{\"a\":1}")));
    EXPECT_EQ(readAll(path), QByteArrayLiteral("{\"a\":1}"));
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_FALSE(QFileInfo(path).permissions() & others) << "private to the user";

    // A full disk, at the first byte and in the middle: the write fails with its reason, the
    // old content stays and no temporary is left behind.
    for (const rlim_t room : { rlim_t(0), rlim_t(4) }) {
        SCOPED_TRACE(room);
        QString error;
        bool written = true;
        {
            FileSizeLimit limit(room);
            ASSERT_TRUE(limit.isSet());
            written = JournalFile::WriteWhole(path, QByteArray(64, 'x'), &error);
        }
        EXPECT_FALSE(written);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(readAll(path), QByteArrayLiteral("{\"a\":1}"));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("entry.json") });
    }

    // A write that a crash cut off leaves its temporary; the next reader of the folder removes it.
    ASSERT_TRUE(JournalFile::WriteWhole(dir.filePath(QStringLiteral("entry.json.partial-1-1")), "{"));
    JournalFile::RemoveLeftovers(dir.path());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("entry.json") });
}

TEST(JournalFile, AReadTellsMissingFromSpoilt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct
    {
        const char* content; // nullptr: no file
        JournalFile::ReadState state;
    } cases[] = {
        { nullptr, JournalFile::ReadState::Missing },
        { "", JournalFile::ReadState::Spoilt },
        { "{\"uuid\":\"a\"", JournalFile::ReadState::Spoilt },
        { "[1,2]", JournalFile::ReadState::Spoilt },
        { "{\"pad\":\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"}",
            JournalFile::ReadState::Spoilt }, // beyond the limit
        { "{\"uuid\":\"a\"}", JournalFile::ReadState::Read },
    };
    int index = 0;
    for (const auto& item : cases) {
        SCOPED_TRACE(index);
        const QString path = dir.filePath(QString::number(index++));
        if (item.content != nullptr) {
            ASSERT_TRUE(JournalFile::WriteWhole(path, item.content));
        }
        Json::Value value;
        EXPECT_EQ(JournalFile::ReadObject(path, 64, &value), item.state);
        if (item.state == JournalFile::ReadState::Read) {
            EXPECT_EQ(JsonReader::Text(value, "uuid"), QStringLiteral("a"));
        }
    }
}
