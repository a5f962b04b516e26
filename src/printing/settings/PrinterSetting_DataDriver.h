#pragma once

#include <mutex>

#include <QMap>
#include <QString>

#include "DataDriver.h"
#include "MMSCMibSingleton.h"

namespace Json {
class Value;
}

// A printer's local settings on this computer, kept in the local store under the printer code
// (the local printer's driver name, or a job's "printer_code"): the printer settings record
// (custom paper size, orientation, core and sound states) and the paper source chosen per paper
// size. It also owns the name tables of the page sizes and paper sources (the numbers of
// QPrinter's PageSize and PaperSource) and the translation of a Windows device-mode paper
// number into a page size.
//
// The tables are filled by the constructor and never change, so they are read without a lock
// from any thread. Every reader of the settings record asks the local store again (no cache).
// A printer code only ever reaches the store as a bound value.
class PrinterSetting_DataDriver : public DataDriver, public MMSCMibSingleton<PrinterSetting_DataDriver>
{
public:
    // The name of a page-size number, or "CustomID:<number>" when the table has none.
    QString GetPaperSizeName(int paperSize) const;
    // The name of a paper-source number, or "CustomID:<number>" when the table has none.
    QString GetPaperSourceName(int paperSource) const;
    // The page-size number of a device-mode paper number (dmPaperSize), or -1 when it has none.
    int ToQtPaperSize(int devicePaper) const;
    // Copies of the two name tables, in ascending number order when walked.
    QMap<int, QString> PaperSizeNames() const;
    QMap<int, QString> PaperSourceNames() const;

    // The paper source saved for the code and the device paper number as paper type, or -1 when
    // the number has no page size or no row exists.
    int GetSavedPaperSource(const QString& code, int devicePaper);
    // The paper source saved for the code and the paper a device-mode paper number stands for.
    // Rows are saved under page-size numbers (the pages list the papers by them), so the device
    // number is translated first; -1 when it has no page size or no row exists.
    int GetSavedPaperSourceForDevicePaper(const QString& code, int devicePaper);
    // Replaces, or deletes, the paper-source row of the code and paper type; false when the
    // local store refused the change (the older row then stays).
    bool SavePaperSource(int paperType, int paperSource, const QString& code);
    bool DeletePaperSource(int paperType, const QString& code);
    // Appends {"paperSizeKey", "paperSourceKey"} (decimal texts) per row of the code, in
    // ascending paper type, to *list, which is not emptied first and stays as it was when the
    // code has no rows. A list that is neither null nor an array is left alone.
    void FillPaperKeyMaps(const QString& code, Json::Value* list);
    // Replaces *map by a copy of the in-memory paper-source relations.
    void GetPaperSourceMap(QMap<int, int>* map);

    // Loads (load true) or saves the settings record of (*args)["code"]. Loading sets the seven
    // members in *args when a record is stored and returns whether the row could be read;
    // saving stores the seven members of *args (absent ones as empty texts) and returns the
    // store's result. False at once for an empty code.
    bool SyncPrinterSetting(QMap<QString, QString>* args, bool load);

    // Readers of the settings record. When the code's row cannot be read they write nothing, so
    // the caller's presets stay. The custom size is written only when "paper_size_state" is 2.
    void GetCustomPaperSize(const QString& code, int* width, int* height);
    void GetPaperLayout(const QString& code, int* width, int* height, int* orientation, int* autoOrientation);
    void GetPrinterCoreState(const QString& code, int* state);
    void GetPrinterSoundState(const QString& code, int* state);

    // The stored record as the local store holds it, and its replacement.
    bool LoadPrinterSettingJson(const QString& code, Json::Value* record);
    bool SavePrinterSettingJson(const QString& code, const Json::Value& record);

    // 241 and 91 (millimetres).
    void GetDefaultCustomPaperSize(int* width, int* height) const;

    // Actions of the paper-source dialog; they store and remove nothing.
    void SavePaperSourceSettings(int paperSize, int paperSource);
    void DeleteSavedPaperSource(int paperSize);

protected:
    PrinterSetting_DataDriver();

private:
    friend class MMSCMibSingleton<PrinterSetting_DataDriver>;

    // Loads the record of the code into a fresh map; false when the row could not be read.
    bool LoadRecordMap(const QString& code, QMap<QString, QString>* record);

    const int m_defaultCustomWidth = 241;
    const int m_defaultCustomHeight = 91;
    QMap<int, int> m_paperSourceRelations; // paper size -> paper source; nothing fills it yet
    std::mutex m_relationsLock; // guards m_paperSourceRelations only
    QMap<int, QString> m_pageSizeNames;
    QMap<int, QString> m_paperSourceNames;
    QMap<int, int> m_devicePaperToPageSize;
};
