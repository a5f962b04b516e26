#pragma once

#include <QMap>
#include <QString>

#include "BaseLocalStoreData.h"
#include "MMSCMibSingleton.h"

namespace Json {
class Value;
}

// The one object that runs SQL on the local database "u": the settings map of the settings
// record, the numbered user settings, the per-printer settings and paper sources, and the
// LAN-printer and print-task tables. Created on the first instance() call (g_dataDir must be
// set before) and never destroyed.
//
// Every operation may be called from any thread: each thread works on its own connection
// (LocalStore). Every value reaches SQLite as a bound parameter, so texts are stored exactly as
// given. Out-parameters keep their content when an operation fails, unless said otherwise.
//
// Numbered rows of user_setting: 2 printer auto-install ("2" on, "1" off), 1000 client id,
// 3000 default printer (JSON), 3002 popup and sound settings (JSON).
class LocalStoreDataDriver : public BaseLocalStoreData, public MMSCMibSingleton<LocalStoreDataDriver>
{
public:
    // Adds the printer tables and then creates all missing tables (CreatePrinterTables).
    bool CreateBaseTables() override;
    bool CreatePrinterTables();

    // Row id of user_setting holds text, replacing an older row in one statement: when the
    // write fails, the older row stays.
    bool SaveUserSetting(int id, const QString& text);
    // True when the query ran; *text is set only when the row exists (callers preset a default).
    bool LoadUserSetting(int id, QString* text);
    // A JSON row: the Base64 text of the UTF-8 bytes of the styled JSON text.
    bool SaveUserSettingJson(int id, const Json::Value& value);
    // True only when the row exists and holds JSON; *value is set only then.
    bool LoadUserSettingJson(int id, Json::Value* value);

    // The settings map of the settings record. *map is emptied first; a stored
    // "s_lastpassword" is unmixed. An empty map means no settings were ever saved.
    bool LoadKvUserSettings(QMap<QString, QString>* map);
    // Stores every entry (a new key is added, an existing one updated). A non-empty
    // "s_lastpassword" is mixed first, in *map itself. True for an empty map; otherwise true
    // only when every entry was stored.
    bool SaveKvUserSettings(QMap<QString, QString>* map);

    // A printer's settings under its code, as styled JSON with every '"' written as '\"'.
    // True without writing when the stored text is already equal.
    bool SavePrinterSetting(const QString& code, const Json::Value& settings);
    // True when a row exists (also when its text is not JSON); *settings is set only when it
    // parsed.
    bool LoadPrinterSetting(const QString& code, Json::Value* settings);

    // Paper source chosen for one paper size (paperType) of a printer code; at most one row
    // per code and type.
    bool DeletePaperSource(const QString& code, int paperType);
    // True only when a row exists; *paperSource is set only then.
    bool LoadPaperSource(const QString& code, int paperType, int* paperSource);
    // Replaces the code's row for the type; when the write fails the older row stays.
    bool SavePaperSource(const QString& code, int paperType, int paperSource);
    // Adds every row of the code to *sources (not emptied first); true when a row exists.
    bool LoadPaperSources(const QString& code, QMap<int, int>* sources);

    // Deletes every row of one of the store's own tables; false for any other name.
    bool ClearTable(const QString& tableName);

    // LAN printers. printer: {"id", "print_name", "print_code", "print_mid",
    // "user": {"email", "nick"}}; saving replaces the rows of the same id and of the same
    // machine id and code, as one unit.
    bool DeleteLanPrinters(int pid);
    bool SaveLanPrinter(const Json::Value& printer);
    // *list is emptied first, then gets one object per row (without "id").
    bool LoadLanPrinters(Json::Value* list);

    // Print-task records; times are seconds since 1970-01-01 UTC, taken at the call.
    bool AddPrintTaskRecord(const QString& callEmail,
        const QString& calledEmail,
        const QString& printerName,
        const QString& printerUuid,
        const QString& fileName,
        const QString& filePath,
        int pageNum,
        int status);
    bool UpdatePrintTaskRecord(const QString& printerUuid,
        int status,
        const QString& lastErrorCode,
        const QString& lastErrorDetail);
    bool DeletePrintTaskRecord(int id);
    // One page (from 1; a lower page counts as 1) of the account's records, newest first,
    // filtered by statusName ("Doing", "Fail", "Success"; anything else: all). *result gets the
    // styled JSON {"data": [...] or null, "totalItem", "totalPage", "currentPage"}; the totals
    // are left out when they could not be counted. False for a page size below 1.
    bool
    LoadPrintTaskRecords(const QString& account, int page, int pageSize, const QString& statusName, QString* result);

protected:
    // A driver on a database file of the caller's choosing; creates the missing tables.
    explicit LocalStoreDataDriver(const QString& databasePath);

private:
    friend class MMSCMibSingleton<LocalStoreDataDriver>;
    // The data folder's "u".
    LocalStoreDataDriver();
};
