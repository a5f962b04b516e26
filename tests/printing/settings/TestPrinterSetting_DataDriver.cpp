/*
 * Tests the printer-settings driver singleton against the shared store. It covers the tables that
 * turn paper size and source numbers into names, and the translation of device paper numbers into
 * page-size numbers. It checks paper-source rows saved, read and deleted per printer code. It also
 * covers readers that pull layout, sound and core values out of a stored JSON record list, and the
 * sync of a seven-member string map to and from that record. The driver is the same object in
 * every test, so SetUp empties both tables and no row from an earlier test can change a count or
 * lookup here.
 */
#include <gtest/gtest.h>

#include <json/json.h>

#include <QMap>
#include <QPrinter>
#include <QString>

#include "../data/SharedStore.h"
#include "JsonReader.h"
#include "LocalStoreDataDriver.h"
#include "PrinterSetting_DataDriver.h"

namespace {

// Records a non-fatal failure naming the text when parsing fails, then returns the value as the
// reader left it, so a bad literal shows up as a failed expectation rather than a crash.
Json::Value parse(const char* text)
{
    Json::Value value;
    EXPECT_TRUE(JsonReader::Parse(text, &value)) << text;
    return value;
}

// The driver singleton on the test home's store, which lives as long as the test binary: each
// test starts with no printer settings and no paper sources, whatever ran before it.
class PrinterSettingDataDriverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // ASSERT inside SetUp stops the test body, so no test runs against a missing store.
        ASSERT_NE(sharedStore(), nullptr);
        // Both tables must start empty: FillPaperKeyMaps lists every row for a code, and
        // GetPaperSourceMap is expected to come back empty.
        ASSERT_TRUE(sharedStore()->ClearTable(QStringLiteral("printer_setting")));
        ASSERT_TRUE(sharedStore()->ClearTable(QStringLiteral("printer_paper_source_setting")));
    }

    // Taken once per fixture; since it is the singleton, all state between calls lives in the
    // store, not in this pointer.
    PrinterSetting_DataDriver* m_driver = PrinterSetting_DataDriver::instance();
};

} // namespace

// Numbers inside a table give names; numbers past it fall back to "CustomID:" plus the number. For
// example, 31 has no size name and reads "CustomID:31", and source 14 lies past MaxPageSource at
// 13, so it reads "CustomID:14".
TEST_F(PrinterSettingDataDriverTest, NameTablesFollowQPrinterNumbers)
{
    const struct
    {
        int number;
        const char* sizeName;
        const char* sourceName;
    } cases[] = {
        { 0, "A4", "OnlyOne" },
        { 1, "B5", "Lower" },
        { 9, "A5", "LargeFormat" },
        { 13, "A9", "MaxPageSource" },
        { 14, "B0", "CustomID:14" },
        { 16, "B10", "CustomID:16" },
        { 30, "Custom", "CustomID:30" },
        { 31, "CustomID:31", "CustomID:31" },
        { -1, "CustomID:-1", "CustomID:-1" },
    };
    for (const auto& c : cases) {
        // The trace puts the failing number into the message, since one loop covers every case.
        SCOPED_TRACE(c.number);
        EXPECT_EQ(m_driver->GetPaperSizeName(c.number), QLatin1String(c.sizeName));
        EXPECT_EQ(m_driver->GetPaperSourceName(c.number), QLatin1String(c.sourceName));
    }

    // The page that lists the sizes walks the copied table in ascending order: 0 to 30, no gap.
    const QMap<int, QString> sizes = m_driver->PaperSizeNames();
    // With 31 keys, the first 0 and the last 30, a QMap can hold no gap: 0 to 30 is exactly 31
    // numbers.
    ASSERT_EQ(sizes.size(), 31);
    EXPECT_EQ(sizes.firstKey(), 0);
    EXPECT_EQ(sizes.lastKey(), 30);
    // Looked up by the QPrinter enum, which ties the table's numbering to Qt's own.
    EXPECT_EQ(sizes.value(QPrinter::Tabloid), QStringLiteral("Tabloid"));
    EXPECT_EQ(m_driver->PaperSourceNames().value(QPrinter::Cassette), QStringLiteral("Cassette"));
    // Fourteen source names are the numbers 0 to 13, the last being MaxPageSource.
    EXPECT_EQ(m_driver->PaperSourceNames().size(), 14);
}

TEST_F(PrinterSettingDataDriverTest, DevicePaperNumbersTranslateToPageSizes)
{
    // Device paper number to page-size number; anything absent, such as 2, 6, negatives or numbers
    // above 14, expects -1 through value's default. For example, 11 gives 9 (A5 in the name
    // table), and both 9 and 10 give 0 (A4).
    const QMap<int, int> expected = {
        { 0, 30 }, { 1, 2 }, { 3, 29 }, { 4, 28 }, { 5, 3 }, { 7, 4 }, { 8, 8 },
        { 9, 0 }, { 10, 0 }, { 11, 9 }, { 12, 19 }, { 13, 1 }, { 14, 27 },
    };
    // The range runs past the lowest and highest mapped keys on both sides, so every unmapped
    // neighbour is checked too.
    for (int devicePaper = -2; devicePaper <= 40; ++devicePaper) {
        SCOPED_TRACE(devicePaper);
        EXPECT_EQ(m_driver->ToQtPaperSize(devicePaper), expected.value(devicePaper, -1));
    }
}

TEST_F(PrinterSettingDataDriverTest, PaperSourceRowsRoundTripThroughTheStore)
{
    // A code from a peer with quote and SQL text must stay a plain key.
    const QString code = QStringLiteral("HP LaserJet 'x\"; DROP TABLE printer_paper_source_setting;--");
    const QString other = QStringLiteral("Other printer");

    m_driver->SavePaperSource(9, 3, code);
    m_driver->SavePaperSource(2, 1, code);
    // Same size number and code: the saved source becomes 4, not a second row.
    m_driver->SavePaperSource(9, 4, code); // replaces the first row
    m_driver->SavePaperSource(11, 7, other);

    EXPECT_EQ(m_driver->GetSavedPaperSource(code, 9), 4);
    // Device paper 2 has no page size: no source, even though a row of type 2 exists.
    EXPECT_EQ(m_driver->GetSavedPaperSource(code, 2), -1);
    // The row for size 11 belongs to another code, so this code gets nothing.
    EXPECT_EQ(m_driver->GetSavedPaperSource(code, 11), -1);
    EXPECT_EQ(m_driver->GetSavedPaperSource(other, 11), 7);

    // The list starts with one element of its own; FillPaperKeyMaps keeps it and appends this
    // code's rows with both numbers as text.
    Json::Value list = parse(R"([{"paperSizeKey":"x","paperSourceKey":"y"}])");
    m_driver->FillPaperKeyMaps(code, &list);
    EXPECT_EQ(list, parse(R"([{"paperSizeKey":"x","paperSourceKey":"y"},
                              {"paperSizeKey":"2","paperSourceKey":"1"},
                              {"paperSizeKey":"9","paperSourceKey":"4"}])"));

    m_driver->DeletePaperSource(9, code);
    EXPECT_EQ(m_driver->GetSavedPaperSource(code, 9), -1);
    Json::Value remaining;
    // A null value is turned into an array holding the one remaining row.
    m_driver->FillPaperKeyMaps(code, &remaining);
    EXPECT_EQ(remaining, parse(R"([{"paperSizeKey":"2","paperSourceKey":"1"}])"));

    // No rows: the caller's list stays null. A list that is not an array is left alone.
    Json::Value none;
    m_driver->FillPaperKeyMaps(QStringLiteral("no such printer"), &none);
    EXPECT_TRUE(none.isNull());
    Json::Value object = parse(R"({"a":1})");
    m_driver->FillPaperKeyMaps(code, &object);
    EXPECT_EQ(object, parse(R"({"a":1})"));

    // The map is emptied, even of the entry it came in with, although rows for two codes are still
    // stored.
    QMap<int, int> relations = { { 1, 2 } };
    m_driver->GetPaperSourceMap(&relations);
    EXPECT_TRUE(relations.isEmpty());
}

TEST_F(PrinterSettingDataDriverTest, DevicePaperFindsTheSourceSavedUnderItsPageSize)
{
    // Rows are saved under page-size numbers (A5 is 9, Letter 2); a job names device papers.
    const QString code = QStringLiteral("device paper printer");
    m_driver->SavePaperSource(QPrinter::A5, QPrinter::Manual, code);
    m_driver->SavePaperSource(QPrinter::Letter, QPrinter::Cassette, code);

    EXPECT_EQ(m_driver->GetSavedPaperSourceForDevicePaper(code, 11), QPrinter::Manual); // DMPAPER_A5
    EXPECT_EQ(m_driver->GetSavedPaperSourceForDevicePaper(code, 1), QPrinter::Cassette); // DMPAPER_LETTER
    EXPECT_EQ(m_driver->GetSavedPaperSourceForDevicePaper(code, 9), -1); // DMPAPER_A4: no row for A4
    EXPECT_EQ(m_driver->GetSavedPaperSourceForDevicePaper(code, 2), -1); // no page size
    EXPECT_EQ(m_driver->GetSavedPaperSourceForDevicePaper(QStringLiteral("other"), 11), -1);
}

TEST_F(PrinterSettingDataDriverTest, ReadersTakeTheStoredRecord)
{
    struct Case
    {
        const char* name;
        const char* record; // stored as is; nullptr: no row
        int width;
        int height;
        int orientation;
        int sound;
    };
    // A value no reader writes, so a reader that leaves an output alone can be told from one that
    // writes 0.
    const int preset = -7;
    // Width and height are written only when paper_size_state is "2", as 0 if the sizes are
    // missing; orientation and sound read 0 when the row exists but the value is absent or not a
    // number; with no row every output keeps the preset.
    const Case cases[] = {
        { "custom", R"([{"paper_size_state":"2","paper_size_w":"100","paper_size_h":"50",
                         "printer_orientation_state":"1","printer_sound_state":"2"}])", 100, 50, 1, 2 },
        { "not custom", R"([{"paper_size_state":"1","paper_size_w":"100","paper_size_h":"50"}])",
            preset, preset, 0, 0 },
        { "sound not a number", R"([{"printer_sound_state":"loud"}])", preset, preset, 0, 0 },
        { "custom, sizes missing", R"([{"paper_size_state":"2"}])", 0, 0, 0, 0 },
        // A row without a record reads as all defaults.
        { "empty array", "[]", preset, preset, 0, 0 },
        { "not an array", R"({"paper_size_state":"2"})", preset, preset, 0, 0 },
        { "no row", nullptr, preset, preset, preset, preset },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString code = QStringLiteral("reader ") + QLatin1String(c.name);
        if (c.record != nullptr) {
            // The record is stored as given, even when it is not an array, which is how the odd
            // cases reach the readers.
            ASSERT_TRUE(m_driver->SavePrinterSettingJson(code, parse(c.record)));
        }
        int width = preset;
        int height = preset;
        int orientation = preset;
        int autoOrientation = preset;
        m_driver->GetPaperLayout(code, &width, &height, &orientation, &autoOrientation);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(orientation, c.orientation);
        // The auto-orientation output is 0 whenever a row exists and untouched otherwise; no case
        // stores a value for it.
        EXPECT_EQ(autoOrientation, c.record ? 0 : preset);

        width = preset;
        height = preset;
        m_driver->GetCustomPaperSize(code, &width, &height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);

        int sound = preset;
        int core = preset;
        m_driver->GetPrinterSoundState(code, &sound);
        m_driver->GetPrinterCoreState(code, &core);
        EXPECT_EQ(sound, c.sound);
        EXPECT_EQ(core, c.record ? 0 : preset);
    }

    int width = preset;
    // An empty code with a null height pointer leaves width untouched.
    m_driver->GetCustomPaperSize(QString(), &width, nullptr);
    EXPECT_EQ(width, preset);
}

TEST_F(PrinterSettingDataDriverTest, SyncSavesAndLoadsTheSevenMembers)
{
    const QString code = QStringLiteral("sync printer");
    QMap<QString, QString> args = { { QStringLiteral("code"), code } };
    // Loading (true) fails when no row exists and adds nothing to the map.
    EXPECT_FALSE(m_driver->SyncPrinterSetting(&args, true)); // no row yet
    EXPECT_EQ(args.size(), 1);

    // A map with only the code stores the seven members as empty texts.
    ASSERT_TRUE(m_driver->SyncPrinterSetting(&args, false));
    Json::Value stored;
    ASSERT_TRUE(m_driver->LoadPrinterSettingJson(code, &stored));
    EXPECT_EQ(stored, parse(R"([{"paper_size_state":"","paper_size_w":"","paper_size_h":"",
        "printer_orientation_state":"","printer_orientation_ai_state":"","printer_core_state":"",
        "printer_sound_state":""}])"));
    QMap<QString, QString> loaded = { { QStringLiteral("code"), code } };
    ASSERT_TRUE(m_driver->SyncPrinterSetting(&loaded, true));
    // The code plus the seven members.
    EXPECT_EQ(loaded.size(), 8);
    // The default "unset" is not returned, so the key is present with empty text.
    EXPECT_EQ(loaded.value(QStringLiteral("printer_sound_state"), QStringLiteral("unset")), QString());
    int sound = -1;
    m_driver->GetPrinterSoundState(code, &sound);
    // Empty stored text reads as sound 0.
    EXPECT_EQ(sound, 0);

    // Saving again replaces the first element and keeps what follows it.
    ASSERT_TRUE(m_driver->SavePrinterSettingJson(code, parse(R"([{"paper_size_state":"1","extra":"x"},{"keep":1}])")));
    args.insert(QStringLiteral("paper_size_state"), QStringLiteral("2"));
    args.insert(QStringLiteral("paper_size_w"), QStringLiteral("80"));
    args.insert(QStringLiteral("paper_size_h"), QStringLiteral("120"));
    args.insert(QStringLiteral("printer_sound_state"), QStringLiteral("2"));
    // The seven members are written into element 0 over what it held; its "extra" key and element
    // 1 survive.
    ASSERT_TRUE(m_driver->SyncPrinterSetting(&args, false));
    ASSERT_TRUE(m_driver->LoadPrinterSettingJson(code, &stored));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1], parse(R"({"keep":1})"));
    EXPECT_EQ(JsonReader::Text(stored[0], "extra"), QStringLiteral("x"));
    int width = 0;
    int height = 0;
    m_driver->GetCustomPaperSize(code, &width, &height);
    // The state is "2", so the custom width and height are read from the saved texts.
    EXPECT_EQ(width, 80);
    EXPECT_EQ(height, 120);
    m_driver->GetPrinterSoundState(code, &sound);
    EXPECT_EQ(sound, 2);

    // A stored row that is no record list is replaced by one on save instead of failing.
    const QString odd = QStringLiteral("odd printer");
    ASSERT_TRUE(m_driver->SavePrinterSettingJson(odd, parse(R"("text")")));
    QMap<QString, QString> oddArgs = { { QStringLiteral("code"), odd },
        { QStringLiteral("printer_core_state"), QStringLiteral("3") } };
    ASSERT_TRUE(m_driver->SyncPrinterSetting(&oddArgs, false));
    int core = 0;
    m_driver->GetPrinterCoreState(odd, &core);
    EXPECT_EQ(core, 3);

    QMap<QString, QString> noCode;
    // Without a "code" key, sync fails in both directions.
    EXPECT_FALSE(m_driver->SyncPrinterSetting(&noCode, false));
    EXPECT_FALSE(m_driver->SyncPrinterSetting(&noCode, true));
}

TEST_F(PrinterSettingDataDriverTest, DefaultCustomSizeAndDialogActions)
{
    int width = 0;
    int height = 0;
    m_driver->GetDefaultCustomPaperSize(&width, &height);
    // The default custom size is fixed at 241 by 91.
    EXPECT_EQ(width, 241);
    EXPECT_EQ(height, 91);

    const QString code = QStringLiteral("dialog printer");
    m_driver->SavePaperSource(9, 6, code);
    m_driver->SavePaperSourceSettings(9, 1);
    // These two take no printer code; the row saved under the code at size 9 still reads 6 after
    // both.
    m_driver->DeleteSavedPaperSource(9);
    EXPECT_EQ(m_driver->GetSavedPaperSource(code, 9), 6);
}
