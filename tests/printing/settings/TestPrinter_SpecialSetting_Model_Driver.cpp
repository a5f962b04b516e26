/*
 * Tests the special-setting store singleton, a QMultiMap from text keys to
 * Printer_SpecialSetting_Model records that is saved to and loaded from a binary file written with
 * QDataStream. The fixture points the data folder at a directory of the test's own through
 * ScopedDataDir and empties the entries. The tests check the exact byte layout and the round trip,
 * and that keys repeated in a file are kept. Files that are cut short or whose counts or lengths
 * overrun must load as an empty store. A last test draws a scaled bitmap onto a white page.
 */
#include <gtest/gtest.h>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "Printer_SpecialSetting_Model_Driver.h"
#include "ScopedDataDir.h"

namespace {

using Entries = QMultiMap<QString, Printer_SpecialSetting_Model>;

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so a missing file compares as no bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // True only when the file opens and every byte is written.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The store singleton on a data folder of the test's own, emptied first.
class SpecialSettingStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dataDir.isValid());
        // The singleton keeps entries across tests, so each test starts from an empty map.
        m_store->SetEntries(Entries());
    }

    ScopedDataDir m_dataDir;
    Printer_SpecialSetting_Model_Driver* m_store = Printer_SpecialSetting_Model_Driver::GetInstance();
};

} // namespace

TEST_F(SpecialSettingStoreTest, SavesGreatestKeyFirstAndLoadsItBack)
{
    // With no entries, saving reports false and writes no file.
    EXPECT_FALSE(m_store->SaveToFile()); // nothing to save: no file
    EXPECT_FALSE(QFile::exists(Printer_SpecialSetting_Model_Driver::FilePath()));

    Entries entries;
    // Key "a" gets a text, a null text, -5, 7, factor 0.25 and flag true.
    entries.insert(QStringLiteral("a"), Printer_SpecialSetting_Model(QStringLiteral("片"), QString(), -5, 7, 0.25, true));
    entries.insert(QStringLiteral("b"), Printer_SpecialSetting_Model());
    m_store->SetEntries(entries);
    ASSERT_TRUE(m_store->SaveToFile());
    EXPECT_EQ(Printer_SpecialSetting_Model_Driver::FilePath(), m_dataDir.path() + QStringLiteral("printer_setting.kz"));

    // Count, then "b" (4-byte length, UTF-16 big-endian) and its record: two null texts, two
    // numbers, the factor, the flag.
    const QByteArray bytes = readAll(Printer_SpecialSetting_Model_Driver::FilePath());
    const QByteArray expectedStart = QByteArray::fromHex("00000002" "00000002" "0062"
                                                         "ffffffff" "ffffffff" "00000000" "00000000"
                                                         "0000000000000000" "00"
                                                         "00000002" "0061");
    EXPECT_EQ(bytes.left(expectedStart.size()).toHex(), expectedStart.toHex());
    // After key "a": text "片" (4-byte length plus 2 bytes), the null text (4), two numbers (4 +
    // 4), the factor (8) and the flag (1), so 27 bytes follow the expected start.
    EXPECT_EQ(bytes.size(), expectedStart.size() + (4 + 2) + 4 + 4 + 4 + 8 + 1);

    m_store->SetEntries(Entries());
    ASSERT_TRUE(m_store->LoadFromFile());
    // Clearing first makes a pass here depend on what the file held.
    EXPECT_EQ(m_store->Entries(), entries);
}

TEST_F(SpecialSettingStoreTest, LoadKeepsEqualKeysAndRefusesBrokenFiles)
{
    const QString path = Printer_SpecialSetting_Model_Driver::FilePath();
    const Printer_SpecialSetting_Model first(QStringLiteral("one"), QString(), 1, 1, 1.0, false);
    const Printer_SpecialSetting_Model second(QStringLiteral("two"), QString(), 2, 2, 2.0, true);
    QByteArray twice;
    {
        QDataStream stream(&twice, QIODevice::WriteOnly);
        // Key "k" appears twice; a multimap load must keep both records.
        stream << quint32(2) << QStringLiteral("k") << first << QStringLiteral("k") << second;
    }
    ASSERT_TRUE(writeAll(path, twice));
    ASSERT_TRUE(m_store->LoadFromFile());
    EXPECT_EQ(m_store->Entries().values(QStringLiteral("k")).size(), 2);

    const struct
    {
        const char* name;
        QByteArray bytes;
    } broken[] = {
        { "last byte missing", twice.left(twice.size() - 1) },
        { "count above the entries", QByteArray::fromHex("00000003") + twice.mid(4) },
        { "text length far beyond the file", QByteArray::fromHex("00000001" "7ffffff0" "0041") },
    };
    for (const auto& c : broken) {
        SCOPED_TRACE(c.name);
        // A non-empty map is seeded so that a failed load must clear it, not leave old entries in
        // place.
        m_store->SetEntries(Entries { { QStringLiteral("kept?"), first } });
        ASSERT_TRUE(writeAll(path, c.bytes));
        EXPECT_FALSE(m_store->LoadFromFile());
        EXPECT_TRUE(m_store->Entries().isEmpty());
    }

    // A missing file is an empty store.
    ASSERT_TRUE(QFile::remove(path));
    m_store->SetEntries(Entries { { QStringLiteral("kept?"), first } });
    EXPECT_TRUE(m_store->LoadFromFile());
    EXPECT_TRUE(m_store->Entries().isEmpty());
}

TEST_F(SpecialSettingStoreTest, ImageTrialDrawsTheScaledBitmapOnAWhitePage)
{
    QTemporaryDir temp;
    const QByteArray savedTemp = qgetenv("TMPDIR");
    // The trial places its folder under TMPDIR, so pointing it at the temporary folder keeps the
    // bitmaps there; the old value is put back after the trial.
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    const QString folder = temp.path() + QStringLiteral("/Fenwarprinter/1377226651/");

    // No source bitmap exists yet, so the trial reports false.
    EXPECT_FALSE(m_store->TrialScaleImage(QString(), 0.5)); // no bitmap
    ASSERT_TRUE(QDir().mkpath(folder));
    QImage bitmap(1200, 1100, QImage::Format_RGB32);
    bitmap.fill(Qt::red);
    ASSERT_TRUE(bitmap.save(folder + QStringLiteral("1.bmp")));
    // Factor 0.1 scales the 1200 by 1100 bitmap to 120 by 110.
    EXPECT_TRUE(m_store->TrialScaleImage(QString(), 0.1));
    qputenv("TMPDIR", savedTemp);

    const QImage page(folder + QStringLiteral("333.bmp"));
    ASSERT_EQ(page.size(), QSize(1200, 1100));
    EXPECT_EQ(page.pixelColor(10, 10), QColor(Qt::white));
    // Point 1100, 1050 lies within x 1000 to 1119 and y 1000 to 1109.
    EXPECT_EQ(page.pixelColor(1100, 1050), QColor(Qt::red)); // the 120 x 110 copy at (1000, 1000)
    // X 1150 is past 1119, the last column of the copy, so the page is white there.
    EXPECT_EQ(page.pixelColor(1150, 1099), QColor(Qt::white));
}
