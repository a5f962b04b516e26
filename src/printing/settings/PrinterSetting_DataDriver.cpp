/*
 * Keeps a printer's local settings in the local store, keyed by the printer code, and the fixed
 * tables that name QPrinter page sizes and paper sources and translate Windows device-mode paper
 * numbers. The constructor fills the three tables once, and the name lookups and ToQtPaperSize
 * only read them. Paper-source rows go straight to LocalStoreDataDriver. The settings record goes
 * through SyncPrinterSetting, which reads or writes the first element of the stored JSON array as
 * a map of seven text members. The typed readers build that map through LoadRecordMap, convert
 * members with recordInt, and write their outputs only when the row could be read.
 */
#include "PrinterSetting_DataDriver.h"

#include <mutex>

#include <json/json.h>

#include <QPrinter>

#include "JsonReader.h"
#include "LocalStoreDataDriver.h"
#include "PaperSourceProvider.h"

namespace {

// The member of the argument map that names the printer; SyncPrinterSetting reads it to find the
// row but never stores it inside the record, since RECORD_MEMBERS does not list it.
const QString CODE_KEY = QStringLiteral("code");
const QString PAPER_SIZE_STATE = QStringLiteral("paper_size_state");
const QString PAPER_SIZE_W = QStringLiteral("paper_size_w");
const QString PAPER_SIZE_H = QStringLiteral("paper_size_h");
const QString ORIENTATION_STATE = QStringLiteral("printer_orientation_state");
const QString ORIENTATION_AI_STATE = QStringLiteral("printer_orientation_ai_state");
const QString CORE_STATE = QStringLiteral("printer_core_state");
const QString SOUND_STATE = QStringLiteral("printer_sound_state");

// The members of the settings record, in their stored order.
const QString* const RECORD_MEMBERS[] = {
    &PAPER_SIZE_STATE,
    &PAPER_SIZE_W,
    &PAPER_SIZE_H,
    &ORIENTATION_STATE,
    &ORIENTATION_AI_STATE,
    &CORE_STATE,
    &SOUND_STATE,
};

// The paper_size_state value under which the stored width and height are handed out; under any
// other state the caller's size stays as preset.
const int CUSTOM_PAPER_SIZE_STATE = 2;

// The platform names a printer's trays with these numbers, without linking Qt's printing.
static_assert(platform::PaperSourceNumber::Upper == QPrinter::OnlyOne, "paper source numbers");
static_assert(platform::PaperSourceNumber::EnvelopeManual == QPrinter::EnvelopeManual, "paper source numbers");
static_assert(platform::PaperSourceNumber::Auto == QPrinter::Auto, "paper source numbers");
static_assert(platform::PaperSourceNumber::LargeCapacity == QPrinter::LargeCapacity, "paper source numbers");
static_assert(platform::PaperSourceNumber::FormSource == QPrinter::FormSource, "paper source numbers");
// The custom source numbers begin above QPrinter's last paper source, so a custom number can never
// coincide with an entry of the paper source table.
static_assert(platform::CUSTOM_SOURCE_BASE > QPrinter::LastPaperSource, "paper source numbers");

// Fallback name for numbers missing from a table, e.g. 300 gives "CustomID:300"; as an argument of
// QMap::value it is built on every lookup, even when the table has the number.
QString customIdName(int number)
{
    return QStringLiteral("CustomID:%1").arg(number);
}

// A member of the record as an integer: absent reads as "0", a text that is not a number as 0.
int recordInt(const QMap<QString, QString>& record, const QString& member)
{
    // Example: "241" gives 241, and the empty text that SyncPrinterSetting saves for an absent
    // argument gives 0.
    return record.value(member, QStringLiteral("0")).toInt();
}

} // namespace

PrinterSetting_DataDriver::PrinterSetting_DataDriver()
{
    // Keys are QPrinter::PageSize values; QMap keeps them sorted by number, which is the order in
    // which PaperSizeNames hands them out.
    m_pageSizeNames = {
        { QPrinter::A4, QStringLiteral("A4") },
        { QPrinter::B5, QStringLiteral("B5") },
        { QPrinter::Letter, QStringLiteral("Letter") },
        { QPrinter::Legal, QStringLiteral("Legal") },
        { QPrinter::Executive, QStringLiteral("Executive") },
        { QPrinter::A0, QStringLiteral("A0") },
        { QPrinter::A1, QStringLiteral("A1") },
        { QPrinter::A2, QStringLiteral("A2") },
        { QPrinter::A3, QStringLiteral("A3") },
        { QPrinter::A5, QStringLiteral("A5") },
        { QPrinter::A6, QStringLiteral("A6") },
        { QPrinter::A7, QStringLiteral("A7") },
        { QPrinter::A8, QStringLiteral("A8") },
        { QPrinter::A9, QStringLiteral("A9") },
        { QPrinter::B0, QStringLiteral("B0") },
        { QPrinter::B1, QStringLiteral("B1") },
        { QPrinter::B10, QStringLiteral("B10") },
        { QPrinter::B2, QStringLiteral("B2") },
        { QPrinter::B3, QStringLiteral("B3") },
        { QPrinter::B4, QStringLiteral("B4") },
        { QPrinter::B6, QStringLiteral("B6") },
        { QPrinter::B7, QStringLiteral("B7") },
        { QPrinter::B8, QStringLiteral("B8") },
        { QPrinter::B9, QStringLiteral("B9") },
        { QPrinter::C5E, QStringLiteral("C5E") },
        { QPrinter::Comm10E, QStringLiteral("Comm10E") },
        { QPrinter::DLE, QStringLiteral("DLE") },
        { QPrinter::Folio, QStringLiteral("Folio") },
        { QPrinter::Ledger, QStringLiteral("Ledger") },
        { QPrinter::Tabloid, QStringLiteral("Tabloid") },
        { QPrinter::Custom, QStringLiteral("Custom") },
    };
    // Keys are QPrinter::PaperSource values; custom source numbers are not listed, so they fall
    // through to customIdName.
    m_paperSourceNames = {
        { QPrinter::OnlyOne, QStringLiteral("OnlyOne") },
        { QPrinter::Lower, QStringLiteral("Lower") },
        { QPrinter::Middle, QStringLiteral("Middle") },
        { QPrinter::Manual, QStringLiteral("Manual") },
        { QPrinter::Envelope, QStringLiteral("Envelope") },
        { QPrinter::EnvelopeManual, QStringLiteral("EnvelopeManual") },
        { QPrinter::Auto, QStringLiteral("Auto") },
        { QPrinter::Tractor, QStringLiteral("Tractor") },
        { QPrinter::SmallFormat, QStringLiteral("SmallFormat") },
        { QPrinter::LargeFormat, QStringLiteral("LargeFormat") },
        { QPrinter::LargeCapacity, QStringLiteral("LargeCapacity") },
        { QPrinter::Cassette, QStringLiteral("Cassette") },
        { QPrinter::FormSource, QStringLiteral("FormSource") },
        { QPrinter::MaxPageSource, QStringLiteral("MaxPageSource") },
    };
    // Windows DMPAPER_* numbers: 0 is no paper chosen (custom), 1 Letter, 3 Tabloid, 4 Ledger,
    // 5 Legal, 7 Executive, 8 A3, 9 A4, 10 A4 small, 11 A5, 12 B4 (JIS), 13 B5 (JIS), 14 Folio.
    m_devicePaperToPageSize = {
        { 0, QPrinter::Custom },
        { 1, QPrinter::Letter },
        { 3, QPrinter::Tabloid },
        { 4, QPrinter::Ledger },
        { 5, QPrinter::Legal },
        { 7, QPrinter::Executive },
        { 8, QPrinter::A3 },
        { 9, QPrinter::A4 },
        { 10, QPrinter::A4 },
        { 11, QPrinter::A5 },
        { 12, QPrinter::B4 },
        { 13, QPrinter::B5 },
        { 14, QPrinter::Folio },
    };
}

QString PrinterSetting_DataDriver::GetPaperSizeName(int paperSize) const
{
    // Example: QPrinter::A4 gives "A4"; a number the table lacks, such as a driver's own size,
    // gives "CustomID:" followed by that number.
    return m_pageSizeNames.value(paperSize, customIdName(paperSize));
}

QString PrinterSetting_DataDriver::GetPaperSourceName(int paperSource) const
{
    return m_paperSourceNames.value(paperSource, customIdName(paperSource));
}

int PrinterSetting_DataDriver::ToQtPaperSize(int devicePaper) const
{
    // -1 marks a device number with no page size, and both saved-source readers test for it before
    // asking the store. Device numbers 9 and 10 both map to A4, so the translation cannot be
    // reversed.
    return m_devicePaperToPageSize.value(devicePaper, -1);
}

QMap<int, QString> PrinterSetting_DataDriver::PaperSizeNames() const
{
    // Returns a copy, so callers cannot change the table that other threads read without a lock.
    return m_pageSizeNames;
}

QMap<int, QString> PrinterSetting_DataDriver::PaperSourceNames() const
{
    return m_paperSourceNames;
}

int PrinterSetting_DataDriver::GetSavedPaperSource(const QString& code, int devicePaper)
{
    // Rows are looked up by the device paper number itself; a number without a page size has
    // no saved source, whatever rows exist.
    if (ToQtPaperSize(devicePaper) < 0) {
        return -1;
    }
    int source = -1;
    // Only the store's result decides the outcome: when the load fails, -1 is returned whatever
    // was written into source.
    if (!LocalStoreDataDriver::instance()->LoadPaperSource(code, devicePaper, &source)) {
        return -1;
    }
    return source;
}

int PrinterSetting_DataDriver::GetSavedPaperSourceForDevicePaper(const QString& code, int devicePaper)
{
    // Example: device number 9 translates to QPrinter::A4, and the row stored under that page-size
    // number is looked up.
    const int pageSize = ToQtPaperSize(devicePaper);
    int source = -1;
    // The short circuit keeps the store from being asked for numbers that have no page size.
    if (pageSize < 0 || !LocalStoreDataDriver::instance()->LoadPaperSource(code, pageSize, &source)) {
        return -1;
    }
    return source;
}

bool PrinterSetting_DataDriver::SavePaperSource(int paperType, int paperSource, const QString& code)
{
    // The store takes the code first and then the paper type, unlike this method's own argument
    // order.
    return LocalStoreDataDriver::instance()->SavePaperSource(code, paperType, paperSource);
}

bool PrinterSetting_DataDriver::DeletePaperSource(int paperType, const QString& code)
{
    return LocalStoreDataDriver::instance()->DeletePaperSource(code, paperType);
}

void PrinterSetting_DataDriver::FillPaperKeyMaps(const QString& code, Json::Value* list)
{
    // Only a null value or an array may receive entries; appending to a null Json::Value turns it
    // into an array.
    if (list == nullptr || !(list->isNull() || list->isArray())) {
        return;
    }
    QMap<int, int> sources;
    // The load's result is not checked; the loop appends whatever sources holds afterwards.
    LocalStoreDataDriver::instance()->LoadPaperSources(code, &sources);
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
        Json::Value entry(Json::objectValue);
        // Both numbers go out as decimal texts, e.g. key 9 with source 7 gives
        // {"paperSizeKey":"9","paperSourceKey":"7"}.
        entry["paperSizeKey"] = QString::number(it.key()).toStdString();
        entry["paperSourceKey"] = QString::number(it.value()).toStdString();
        list->append(entry);
    }
}

void PrinterSetting_DataDriver::GetPaperSourceMap(QMap<int, int>* map)
{
    if (map == nullptr) {
        return;
    }
    // The copy is taken under the lock, so the caller's map does not change along with later
    // updates of the relations.
    std::lock_guard<std::mutex> locker(m_relationsLock);
    *map = m_paperSourceRelations;
}

bool PrinterSetting_DataDriver::SyncPrinterSetting(QMap<QString, QString>* args, bool load)
{
    // A null map and an empty code both fail before the store is asked.
    if (args == nullptr) {
        return false;
    }
    const QString code = args->value(CODE_KEY);
    if (code.isEmpty()) {
        return false;
    }
    LocalStoreDataDriver* store = LocalStoreDataDriver::instance();
    Json::Value rows;
    // The row is loaded in both modes: saving needs the existing array so that its later elements
    // and the record's other members survive.
    const bool read = store->LoadPrinterSetting(code, &rows);

    // The record is the first element of the stored array. A row stored by other means may
    // hold something else; it then counts as no record, and saving replaces it.
    const Json::Value& first = JsonReader::Element(rows, 0);
    const bool hasRecord = JsonReader::IsObject(first);
    Json::Value record = hasRecord ? first : Json::Value(Json::objectValue);

    if (load) {
        if (hasRecord) {
            // Each of the seven members is inserted, overwriting what args held under that key;
            // other keys of args, such as the code, stay.
            for (const QString* member : RECORD_MEMBERS) {
                args->insert(*member, JsonReader::Text(record, member->toUtf8().constData()));
            }
        }
        // Returns the read result even when no record was found, so a readable row whose first
        // element is not an object gives true and leaves the seven members unset.
        return read;
    }

    for (const QString* member : RECORD_MEMBERS) {
        // Absent arguments become empty texts. The record starts as a copy of the stored object,
        // so members other than the seven are kept.
        record[member->toStdString()] = args->value(*member).toStdString();
    }
    // A stored value that is not an array is dropped and replaced by a fresh array holding only
    // the record.
    if (!rows.isArray()) {
        rows = Json::Value(Json::arrayValue);
    }
    if (rows.empty()) {
        rows.append(record);
    } else {
        // Only the first element is replaced; the elements after it stay as they were stored.
        rows[0] = record;
    }
    return store->SavePrinterSetting(code, rows);
}

bool PrinterSetting_DataDriver::LoadRecordMap(const QString& code, QMap<QString, QString>* record)
{
    // Adds the code to the caller's map and loads into that same map; each reader passes a fresh
    // one.
    record->insert(CODE_KEY, code);
    return SyncPrinterSetting(record, true);
}

void PrinterSetting_DataDriver::GetCustomPaperSize(const QString& code, int* width, int* height)
{
    QMap<QString, QString> record;
    if (!LoadRecordMap(code, &record)) {
        return;
    }
    // Example: state "2" with width "210" and height "297" writes 210 and 297; state "1" leaves
    // *width and *height as the caller preset them.
    if (recordInt(record, PAPER_SIZE_STATE) == CUSTOM_PAPER_SIZE_STATE) {
        if (width != nullptr) {
            *width = recordInt(record, PAPER_SIZE_W);
        }
        if (height != nullptr) {
            *height = recordInt(record, PAPER_SIZE_H);
        }
    }
}

void PrinterSetting_DataDriver::GetPaperLayout(const QString& code,
    int* width,
    int* height,
    int* orientation,
    int* autoOrientation)
{
    QMap<QString, QString> record;
    if (!LoadRecordMap(code, &record)) {
        return;
    }
    if (recordInt(record, PAPER_SIZE_STATE) == CUSTOM_PAPER_SIZE_STATE) {
        if (width != nullptr) {
            *width = recordInt(record, PAPER_SIZE_W);
        }
        if (height != nullptr) {
            *height = recordInt(record, PAPER_SIZE_H);
        }
    }
    // The orientation members are written whatever the paper size state is. When the row is
    // readable but holds no record, they read as 0.
    if (orientation != nullptr) {
        *orientation = recordInt(record, ORIENTATION_STATE);
    }
    if (autoOrientation != nullptr) {
        *autoOrientation = recordInt(record, ORIENTATION_AI_STATE);
    }
}

void PrinterSetting_DataDriver::GetPrinterCoreState(const QString& code, int* state)
{
    QMap<QString, QString> record;
    // A readable row without a record also writes 0 here, because the absent member reads as "0".
    if (LoadRecordMap(code, &record) && state != nullptr) {
        *state = recordInt(record, CORE_STATE);
    }
}

void PrinterSetting_DataDriver::GetPrinterSoundState(const QString& code, int* state)
{
    QMap<QString, QString> record;
    if (LoadRecordMap(code, &record) && state != nullptr) {
        *state = recordInt(record, SOUND_STATE);
    }
}

bool PrinterSetting_DataDriver::LoadPrinterSettingJson(const QString& code, Json::Value* record)
{
    if (record == nullptr) {
        return false;
    }
    // Hands back the whole stored array, not only the record in its first element.
    return LocalStoreDataDriver::instance()->LoadPrinterSetting(code, record);
}

bool PrinterSetting_DataDriver::SavePrinterSettingJson(const QString& code, const Json::Value& record)
{
    // Stores the value as given, without checking that it is an array whose first element is a
    // record.
    return LocalStoreDataDriver::instance()->SavePrinterSetting(code, record);
}

void PrinterSetting_DataDriver::GetDefaultCustomPaperSize(int* width, int* height) const
{
    // The fixed defaults, the same for every printer; nothing stored is consulted.
    if (width != nullptr) {
        *width = m_defaultCustomWidth;
    }
    if (height != nullptr) {
        *height = m_defaultCustomHeight;
    }
}

void PrinterSetting_DataDriver::SavePaperSourceSettings(int paperSize, int paperSource)
{
    Q_UNUSED(paperSize)
    Q_UNUSED(paperSource)
}

void PrinterSetting_DataDriver::DeleteSavedPaperSource(int paperSize)
{
    Q_UNUSED(paperSize)
}
